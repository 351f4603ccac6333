#pragma once

#include "backend/api_client.h"
#include "backend/session_end.h"
#include "foundation/locale_model.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

// What a translation load touches outside the locale model. Every hook is
// optional.
struct TranslationHooks {
    // Sets the window title to the app's display name and rebuilds the tray menu.
    std::function<void()> refreshWindowTitleAndTray;
    std::function<bool()> hasNavigatorContext;
    // A configuration value (the poster images precached after the first load).
    std::function<std::optional<QString>(const QString& key)> configValue;
    // Puts the image at the URL into the remote-image cache; errors are the cache's.
    std::function<void(const QString& url)> precacheImage;
    // The session that a load refused for an invalid session ends.
    SessionEndSource session;
};

// The translation tables fetched from the backend, laid over the locale
// model's built-in ones (a fetched entry wins over the built-in text of its
// key, whichever arrived first; languages never mix). UI thread only.
class LocaleTranslations final : public QObject {
    Q_OBJECT

public:
    LocaleTranslations(LocaleModel& model, std::shared_ptr<ApiClient> client, TranslationHooks hooks = {},
                       QObject* parent = nullptr);

    // Fetches the table of `language` (default the model's) when it was never
    // fetched in this run or the server announces a newer one; returns when
    // done and never throws. Failures go to `handleError` without a callback.
    QCoro::Task<> loadTranslations(std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                   std::optional<QString> language = std::nullopt);

    const TranslationTables& fetchedTranslations() const { return fetched_; }

    // Completed once, after the first load has been tried.
    bool translationsReady() const { return ready_; }
    QCoro::Task<> waitForTranslationsReady();

Q_SIGNALS:
    void translationsReadyChanged();

private:
    void completeReady();

    LocaleModel& model_;
    std::shared_ptr<ApiClient> client_;
    TranslationHooks hooks_;
    TranslationTables fetched_;
    bool ready_ = false;
};

// The backend's table of `language`; throws ApiException for an error result.
QCoro::Task<TranslationTable> fetchTranslations(ApiClient& client, QString language,
                                                std::optional<std::chrono::milliseconds> timeout);

}  // namespace app
