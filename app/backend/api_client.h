#pragma once

#include "backend/api_hosts.h"
#include "backend/api_result.h"
#include "backend/fetch_rules.h"
#include "backend/message_transport.h"
#include "foundation/clock.h"
#include "foundation/fetch_registry.h"
#include "foundation/json.h"
#include "foundation/launch_params.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QThread>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkReply;

namespace app {

class AnalyticsService;
class AppContext;
class SettingsStore;

inline constexpr std::chrono::milliseconds defaultRequestTimeout{30'000};

// Why a request ended without a response: the failure code, the failure's
// full text and the name of its kind, as the analytics events report them.
struct RequestFailure {
    QString code;
    QString text;
    QString typeName;
};

// Raised by `normaliseResult` when the reply's base host is no longer one the
// client accepts; the request forms turn it into a failure result.
class HostChanged : public std::runtime_error {
public:
    HostChanged() : std::runtime_error("Host changed") {}
};

// A proxy directive for a URL: "DIRECT", or "PROXY host:port".
using ProxyRule = std::function<QString(const QUrl&)>;

struct RequestOptions {
    std::optional<Json> params;
    // The transport word: "get" or "1" for a GET, "kiv" for a message, any
    // other word for a POST; absent, the current host's API mode decides.
    std::optional<QString> method;
    bool sign = true;
    bool commonFields = true;
    bool absoluteUrl = false;
    QString hostUrl;
    std::chrono::milliseconds timeout = defaultRequestTimeout;
    std::optional<QString> lang;
};

struct GetOptions {
    // Parameters appended to the path's query ahead of the common fields,
    // each value encoded on its own (`queryValue`).
    QList<QPair<QString, QString>> query;
    bool commonFields = true;
    bool sign = true;
    bool absoluteUrl = false;
    QString hostUrl;
    int retries = 3;
    ProxyRule proxyRule;
    std::chrono::milliseconds timeout = defaultRequestTimeout;
    std::optional<QString> lang;
};

// The one client through which the app reaches the backend. A request always
// answers with an `ApiResult`: the data on success, else an error of a
// failure kind with the server's text (and the HTTP response after an error
// status); no network failure escapes as an exception. Runs on the UI thread;
// every call is a coroutine and any number may be in flight.
class ApiClient {
public:
    struct Dependencies {
        std::shared_ptr<ApiHosts> hosts;
        std::shared_ptr<MessageTransport> messageTransport;
        std::shared_ptr<FetchRegistry> registry = std::make_shared<FetchRegistry>();
        // A value of the remote configuration, nothing when absent.
        std::function<std::optional<Json>(const QString&)> configValue;
        // Starts the configuration refresh that a newer server stamp asks for.
        std::function<void()> refreshConfigByServerStamp;
        // The settings store (its pinned "host") and the analytics service
        // once they are ready; nothing before, or when left empty.
        std::function<std::shared_ptr<SettingsStore>()> settings;
        std::function<std::shared_ptr<AnalyticsService>()> analytics;
        // The installation's identity and language, read at each request:
        // the common fields and the language group of the configuration's
        // server stamp. Without one no request carries the common fields.
        const AppContext* context = nullptr;
        // The launch parameters as they stand when a request is made (the
        // clipboard's arrive after the start); none when left empty.
        std::function<LaunchParams()> launchParams;
        // The locale model the failure texts of requests are told in.
        RequestLocale locale;
        // The time of request signatures and of the fetch registry's loads.
        const Clock* clock = &systemClock();
    };

    explicit ApiClient(Dependencies dependencies);

    // Where the failure texts of this client's requests find their locale
    // model; the request forms and models over the client tell theirs there too.
    const RequestLocale& requestLocale() const { return locale_; }
    // The clock this client signs and records its loads by; what reads the
    // client's registry compares against the same time.
    const Clock& clock() const { return *clock_; }
    // The configuration values this client was made with (empty when it was
    // given none): the request forms over the client pick their paths by
    // them ("api_version") and check their input by their patterns.
    const std::function<std::optional<Json>(const QString&)>& configValues() const { return configValue_; }
    // The installation this client was made with (null when it was given
    // none), which the sign-in, sign-up and guest requests describe the
    // device by.
    const AppContext* context() const { return context_; }

    // Roots trusted besides the system's (the test CA, the legacy root);
    // every request verifies the server's certificate against both.
    void addTrustedRoots(const QList<QSslCertificate>& roots);
    const QList<QSslCertificate>& trustedRoots() const { return addedRoots_; }

    // The wait before repetition n of a 503 answer is base x 1.5^n; 500 ms
    // unless a test shortens it.
    void setRetryBaseDelay(std::chrono::milliseconds base) { retryBaseDelay_ = base; }
    static std::chrono::milliseconds retryDelay(std::chrono::milliseconds base, int repetition);

    // Called on the decoding thread for every body decoded off the UI thread.
    void setBackgroundDecodeObserver(std::function<void(QThread*)> observer)
    {
        backgroundDecodeObserver_ = std::move(observer);
    }

    QCoro::Task<ApiResult> request(QString path, RequestOptions options = {});
    QCoro::Task<ApiResult> post(QString path, RequestOptions options = {});
    QCoro::Task<ApiResult> get(QString path, GetOptions options = {});
    QCoro::Task<ApiResult> sendMessage(QString path, RequestOptions options = {});

    // The ping's data map of one host; raises ApiException for an error
    // result or a data map whose "ok" is "fail".
    QCoro::Task<Json> ping(QString hostUrl, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // A complete URL fetched unsigned, optionally through the engine's local
    // HTTP proxy; the data, or the HTTP response of an error status. Raises
    // ApiException when the result holds neither.
    QCoro::Task<Json> requestWrapped(QString url, bool viaLocalProxy);

    // The launch parameters that "req_append_clipboard_data" names, in its order.
    Json clipboardRequestParams() const;

    // The decoded body and the response shaped into a result map; throws
    // HostChanged when the reply's base host is no longer acceptable.
    Json normaliseResult(std::optional<Json> decoded, const QString& prefix, bool absoluteUrl,
                         const std::optional<Json>& response);

    // The fetch registry (the bookkeeping of remote loads).
    bool needsRefresh(const QString& key, const RefreshQuery& query = {}) const;
    void markFetched(const QString& key, bool clearAll = false, const QString& suffix = QString(),
                     const std::optional<QString>& group = std::nullopt);
    void updateServerStamps(const Json& value, bool replaceAll = false);
    FetchRegistry& registry() { return *registry_; }

    ApiHosts& hosts() { return *hosts_; }

private:
    // The group of a load that names none: the context's language.
    QString currentGroup() const;
    struct Attempt;

    QString transportWord(const QString& path, const RequestOptions& options) const;
    QString urlPrefix(bool absoluteUrl) const;
    QUrl buildUrl(QString path, const RequestOptions& options, QString* prefix) const;
    std::optional<Json> parameterMap(const RequestOptions& options, bool alwaysMap) const;
    Json commonFields(const std::optional<QString>& lang) const;

    QCoro::Task<Attempt> send(QUrl url, QByteArray verb, std::optional<QByteArray> body, int retries,
                              ProxyRule proxyRule, std::chrono::milliseconds timeout) const;
    QCoro::Task<ApiResult> readResponse(Attempt attempt, QString prefix, bool absoluteUrl, QUrl url, QString method);
    QCoro::Task<std::optional<Json>> decodeBody(QString text) const;
    Json errorFromFailure(const RequestFailure& failure, const QUrl& url);
    Json malformedUrlResult(const QUrl& url) const;
    void takeLastModified(const Json& decoded);
    void switchOnFirstTimeout();
    void logEvent(const QString& name, Json parameters) const;

    std::shared_ptr<ApiHosts> hosts_;
    std::shared_ptr<MessageTransport> messageTransport_;
    std::shared_ptr<FetchRegistry> registry_;
    std::function<std::optional<Json>(const QString&)> configValue_;
    std::function<void()> refreshConfigByServerStamp_;
    std::function<std::shared_ptr<SettingsStore>()> settings_;
    std::function<std::shared_ptr<AnalyticsService>()> analytics_;
    const AppContext* context_;
    std::function<LaunchParams()> launchParams_;
    RequestLocale locale_;
    const Clock* clock_;
    QList<QSslCertificate> addedRoots_;
    std::chrono::milliseconds retryBaseDelay_{500};
    std::function<void(QThread*)> backgroundDecodeObserver_;
    bool timeoutSwitchDone_ = false;
};

// Full-URL percent-encoding: keeps ASCII letters, digits and
// ! # $ & ' ( ) * + , - . / : ; = ? @ _ ~ and writes every other character
// (the "%" too) as its UTF-8 bytes in "%XX" form.
QString encodeFullUrl(const QString& text);

// A query value made safe for a query: percent-encoded when it holds "&",
// "#", "=", "?" or "%", so that it can neither add parameters nor end the
// query; unchanged otherwise.
QString queryValue(const QString& value);

// "" for the ports 443, 80 and 0, else ":" and the port.
QString portSuffix(const QUrl& url);

// The body text of a response: decoded with the charset its Content-Type
// names; a JSON type without a charset as UTF-8, any other as Latin-1.
// Nothing when the charset is unknown or the bytes do not decode.
std::optional<QString> bodyText(const QByteArray& bytes, const QString& contentType);

// An empty text gives nothing; a JSON object text its map; anything else
// {"data": the text}.
std::optional<Json> decodeResponseBody(const QString& text);

}  // namespace app
