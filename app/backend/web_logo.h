#pragma once

// Site logos from the backend: the one call "/api/v3/web-logo" and its two
// wrappers, one reporting through callbacks and one that always answers once
// within a time limit. Nothing is cached here; callers keep the logos they
// receive. UI thread only.

#include "backend/session_end.h"

#include <QImage>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace app {

class ApiClient;
class LocaleModel;

// Logos above this size (of their base64 text) count as missing.
inline constexpr qsizetype maxWebLogoSize = 64 * 1024;

// What is sent of a site's address: its scheme and host only (no user
// information, port, path or query); empty when it names no host.
QString webLogoSite(const QString& url);

// How one time-limited logo request ended: the logo (empty when the backend
// gave none) and whether the time limit passed first.
struct WebLogoAnswer {
    QString logo;
    bool timedOut = false;
};

class WebLogo {
public:
    // The logo of the site at `url` as base64 text; empty when the backend
    // found none or it is too large. Throws MessageException (the backend's
    // reason) for a refusal and ApiException for an error result.
    static QCoro::Task<QString> post(ApiClient& client, QString url);

    // Calls `onSuccess` with a non-empty logo; every failure goes through the
    // common error handling to `onError` (an invalid session ends the one of
    // `session`). Never throws.
    static QCoro::Task<> request(ApiClient& client, const LocaleModel& model, SessionEndSource session,
                                 ErrorCallback onError, std::function<void(const QString& logo)> onSuccess,
                                 QString url);

    // Calls `callback` exactly once with the logo (or the empty text) and
    // `index`, at the latest after `limit`; a request still running then
    // has its result dropped.
    static QCoro::Task<> fetch(std::shared_ptr<ApiClient> client, const LocaleModel& model, SessionEndSource session,
                               int index, QString url, std::function<void(const QString& logo, int index)> callback,
                               std::chrono::milliseconds limit = std::chrono::seconds(3));
    // The same, telling a passed time limit apart from a logo the backend did not give.
    static QCoro::Task<> fetchAnswer(std::shared_ptr<ApiClient> client, const LocaleModel& model,
                                     SessionEndSource session, int index, QString url,
                                     std::function<void(const WebLogoAnswer& answer, int index)> callback,
                                     std::chrono::milliseconds limit = std::chrono::seconds(3));
};

// The image of a logo text: the base64 after the first ",", else the whole
// text (a data URL or the bare base64); a null image when it does not decode.
QImage logoImageFromText(const QString& text);

}  // namespace app
