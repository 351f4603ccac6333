/*
 * Asks the backend for a web site's logo and turns the returned text into an image. The calls are
 * layered: `post` sends the request and checks the reply, `request` turns its exceptions into
 * callbacks, and `fetchAnswer` runs that request detached against a timer. Both sides of the race
 * meet in `LogoFetch`, where the first to answer wins. `fetch` is the same call without the
 * timeout flag. Decoding the text is a separate step left to the caller.
 */
#include "backend/web_logo.h"

#include "backend/api_client.h"
#include "backend/api_exception.h"
#include "backend/config_service.h"
#include "backend/message_exception.h"
#include "foundation/locale_model.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorosignal.h>

namespace app {

namespace {

// The state of one `WebLogo::fetch`: whichever of the request and the time
// limit comes first answers; the other finds it answered. The fetch owns it
// alone and deletes it on a later turn once it has answered; the limit is a
// child timer, so nothing outlives it, and the request sees it through a
// guarded pointer, so a reply after the limit finds nothing to write to.
class LogoFetch final : public QObject {
    Q_OBJECT

public:
    // The limit starts running here, before the request is sent. When it fires first, the answer
    // carries an empty logo with `timedOut` set.
    LogoFetch(int index, std::function<void(const WebLogoAnswer&, int)> callback, std::chrono::milliseconds limit)
        : index_(index), callback_(std::move(callback))
    {
        limit_.setSingleShot(true);
        limit_.setInterval(limit);
        connect(&limit_, &QTimer::timeout, this, [this] {
            timedOut_ = true;
            answer();
        });
        limit_.start();
    }

    // Only stores the logo, so it has to come before `answer()`, which reads `logo_`.
    void take(const QString& logo)
    {
        if (!answered_)
            logo_ = logo;
    }
    void answer()
    {
        if (answered_)
            return;
        // Set before the callback runs, so a second `answer()` made from inside it returns at once
        // and the callback is not repeated.
        answered_ = true;
        limit_.stop();
        if (callback_)
            callback_(WebLogoAnswer{logo_, timedOut_}, index_);
        // Comes after the callback, so whoever waits in `fetchAnswer` goes on only once the caller
        // has its logo.
        Q_EMIT answeredNow();
    }
    bool answered() const { return answered_; }

Q_SIGNALS:
    void answeredNow();

private:
    int index_;
    std::function<void(const WebLogoAnswer&, int)> callback_;
    QTimer limit_{this};
    QString logo_;
    bool answered_ = false;
    bool timedOut_ = false;
};

// Every failure ends here as an empty logo: the error callback does nothing and `logo` keeps its
// initial value.
QCoro::Task<> requestInto(ApiClient& client, const LocaleModel& model, SessionEndSource session, QString url,
                          QPointer<LogoFetch> fetch)
{
    QString logo;
    co_await WebLogo::request(
        client, model, std::move(session), [](std::exception_ptr) {}, [&logo](const QString& found) { logo = found; },
        std::move(url));
    // The limit may have answered during the await and the state may be deleted by now, so the
    // pointer is checked again.
    if (fetch) {
        fetch->take(logo);
        fetch->answer();
    }
}

}  // namespace

QString webLogoSite(const QString& url)
{
    QUrl parsed(url.trimmed());
    if (parsed.host().isEmpty())
        parsed = QUrl(QStringLiteral("https://") + url.trimmed());
    if (!parsed.isValid() || parsed.host().isEmpty())
        return {};
    const QString scheme = parsed.scheme().isEmpty() ? QStringLiteral("https") : parsed.scheme().toLower();
    return scheme + QStringLiteral("://") + parsed.host();
}

QCoro::Task<QString> WebLogo::post(ApiClient& client, QString url)
{
    RequestOptions options;
    options.params = Json{{"url", webLogoSite(url).toStdString()}};
    options.method = QStringLiteral("post");
    const ApiResult result = co_await client.request(QStringLiteral("/api/v3/web-logo"), std::move(options));
    const Json data = result.dataOrThrow(client.requestLocale());
    // A reply that is no object is refused with an empty reason, one whose status is not "ok" with
    // the backend's own "reason" if present.
    if (!data.is_object() || textOf(data.value("status", Json())) != QLatin1String("ok"))
        throw MessageException(data.is_object() && data.contains("reason") ? textOf(data["reason"]) : QString());
    const QString logo =
        data.contains("base64_logo") && data["base64_logo"].is_string() ? textOf(data["base64_logo"]) : QString();
    // The limit counts base64 characters, not image bytes: 65536 still pass, 65537 give the empty
    // text.
    co_return logo.size() > maxWebLogoSize ? QString() : logo;
}

QCoro::Task<> WebLogo::request(ApiClient& client, const LocaleModel& model, SessionEndSource session,
                               ErrorCallback onError, std::function<void(const QString&)> onSuccess, QString url)
{
    std::exception_ptr failure;
    try {
        const QString logo = co_await post(client, std::move(url));
        // An empty logo is no failure, so neither callback is called for it. An exception from
        // `onSuccess` is caught below like one from the request.
        if (!logo.isEmpty() && onSuccess)
            onSuccess(logo);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        handleError(model, failure, onError, session);
}

QCoro::Task<> WebLogo::fetch(std::shared_ptr<ApiClient> client, const LocaleModel& model, SessionEndSource session,
                             int index, QString url, std::function<void(const QString&, int)> callback,
                             std::chrono::milliseconds limit)
{
    return fetchAnswer(
        std::move(client), model, std::move(session), index, std::move(url),
        [callback = std::move(callback)](const WebLogoAnswer& answer, int at) {
            if (callback)
                callback(answer.logo, at);
        },
        limit);
}

// `model` is held by reference and the detached request may still use it after this task has
// finished, so it must outlive the request, not just the task.
QCoro::Task<> WebLogo::fetchAnswer(std::shared_ptr<ApiClient> client, const LocaleModel& model,
                                   SessionEndSource session, int index, QString url,
                                   std::function<void(const WebLogoAnswer&, int)> callback,
                                   std::chrono::milliseconds limit)
{
    QPointer<LogoFetch> state = new LogoFetch(index, std::move(callback), limit);
    // The request keeps the client alive until it ends, also past the limit.
    startDetached(
        [](std::shared_ptr<ApiClient> owner, const LocaleModel& locale, SessionEndSource ending, QString site,
           QPointer<LogoFetch> into) -> QCoro::Task<> {
            co_await requestInto(*owner, locale, std::move(ending), std::move(site), into);
        }(std::move(client), model, std::move(session), std::move(url), state),
        QStringLiteral("[web logo]"));
    // A request that ends without suspending has already emitted the signal, and waiting for it
    // now would never end.
    if (state && !state->answered())
        co_await qCoro(state.data(), &LogoFetch::answeredNow);
    // The emission inside `answer()` can resume this coroutine directly, so the object may still
    // be executing and must not be deleted on the spot.
    if (state)
        state->deleteLater();
}

QImage logoImageFromText(const QString& text)
{
    // Base64 has no comma, so the first one can only end a data URL's prefix:
    // "data:image/png;base64,AAAA" leaves "AAAA".
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    const QByteArray base64 = (comma >= 0 ? text.mid(comma + 1) : text).trimmed().toLatin1();
    // Strict decoding makes a stray character fail the whole text instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    return QImage::fromData(decoded.decoded);
}

}  // namespace app

#include "web_logo.moc"
