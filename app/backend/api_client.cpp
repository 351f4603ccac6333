/*
 * Sends the app's API requests and turns each outcome into a result map that carries "data" on
 * success and "error" otherwise. `request` picks a transport word and hands over to `post`, `get`
 * or `sendMessage`; the two HTTP paths share `send`, which keeps the deadline and the repeats, and
 * `readResponse`, which decodes the body. Unless the URL is malformed, all three end in
 * `normaliseResult` or `errorFromFailure`, which also touch shared state: server stamps, the host
 * switch after a time-out, and analytics events. `ping` and `requestWrapped` sit on top and can
 * throw.
 */
#include "backend/api_client.h"

#include "backend/api_exception.h"
#include "backend/legacy_root_certificate.h"
#include "foundation/log_redaction.h"
#include "backend/request_signing.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/logging.h"
#include "foundation/settings_store.h"

#include <QDeadlineTimer>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <cmath>
#include <stdexcept>

namespace app {

namespace {

// The engine's local HTTP proxy as a proxy directive.
constexpr auto localProxyRule = "PROXY 127.0.0.1:9876";

using std::chrono::milliseconds;

// Bodies longer than this that begin with "{" are decoded off the UI thread.
constexpr qsizetype largeBodyCharacters = 65'536;

const QString hostChangedText = QStringLiteral("Host changed");

// Keeps letters, digits and the separators that give a URL its structure. "%" is not among them,
// so text has to arrive unencoded: "a b" becomes "a%20b", but "a%20b" would become "a%2520b".
bool isKeptInFullUrl(char16_t ch)
{
    if ((ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9'))
        return true;
    return QStringView(u"!#$&'()*+,-./:;=?_~@").contains(QChar(ch));
}

QString percentEncoded(const QString& text, const std::function<bool(char16_t)>& keep)
{
    // Characters outside ASCII are written as their UTF-8 bytes, so the text
    // is walked as bytes.
    QString out;
    const QByteArray bytes = text.toUtf8();
    static const char hex[] = "0123456789ABCDEF";
    for (const char byte : bytes) {
        // A plain char may be signed, and a negative value would index outside the hex table,
        // hence the cast. "é" is the bytes C3 A9 and gives "%C3%A9".
        const auto unit = static_cast<unsigned char>(byte);
        if (unit < 0x80 && keep(unit)) {
            out += QLatin1Char(byte);
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[unit >> 4]);
            out += QLatin1Char(hex[unit & 15]);
        }
    }
    return out;
}

bool isJsonType(const QString& mimeType)
{
    return mimeType == QLatin1String("application/json") || mimeType.endsWith(QLatin1String("+json"));
}

// Returns the charset and writes the bare media type to `mimeType`: `Text/HTML; charset="UTF-8"`
// gives "UTF-8" and "text/html". A header without a charset gives an empty text, which `bodyText`
// replaces by a default.
QString headerCharset(const QString& contentType, QString* mimeType)
{
    const QStringList parts = contentType.split(QLatin1Char(';'));
    *mimeType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString part = parts[i].trimmed();
        if (part.startsWith(QLatin1String("charset="), Qt::CaseInsensitive))
            return part.mid(8).remove(QLatin1Char('"')).trimmed();
    }
    return QString();
}

QNetworkProxy proxyOf(const QString& directive)
{
    const QString trimmed = directive.trimmed();
    if (!trimmed.startsWith(QLatin1String("PROXY "), Qt::CaseInsensitive))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QString address = trimmed.mid(6).trimmed();
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    return QNetworkProxy(QNetworkProxy::HttpProxy, address.left(colon), quint16(address.mid(colon + 1).toUInt()));
}

// The text of `text` from the first ": " on, with the part before it.
std::pair<QString, QString> splitAtColon(const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1String(": "));
    if (at <= 0)
        return {QString(), text};
    return {text.left(at), text.mid(at + 2)};
}

// True when the prefix names a second exception. "ClientException" loses its one "exception" and
// leaves "client", which gives false; "ClientException with SocketException" leaves "client with
// socketexception", which gives true. `errorFromFailure` then adds the prefix to the event's type.
bool namesWrappedException(QString prefix)
{
    prefix = prefix.toLower();
    const qsizetype first = prefix.indexOf(QLatin1String("exception"));
    if (first >= 0)
        prefix.remove(first, 9);
    return prefix.contains(QLatin1String("exception"));
}

// A time-out reported by the network layer gets 7408, apart from the 9408 of this client's own
// deadline in `send`; only the latter makes `errorFromFailure` switch hosts.
QString clientFailureCode(const QString& text)
{
    return text.toLower().contains(QLatin1String("timed out")) ? QStringLiteral("7408") : QStringLiteral("7400");
}

bool isTlsFailure(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::SslHandshakeFailedError;
}

// Values are encoded more strictly than keys: the pair "a" and "x&y=1" gives "a=x%26y%3D1", one
// parameter. A key keeps "&" and "=" as they are, so keys have to be plain names.
QString joinedPairs(const QList<QPair<QString, QString>>& pairs)
{
    QStringList joined;
    for (const auto& [key, value] : pairs)
        joined.append(encodeFullUrl(key) + QLatin1Char('=') + queryValue(value));
    return joined.join(QLatin1Char('&'));
}

QList<QPair<QString, QString>> pairsOf(const Json& map)
{
    QList<QPair<QString, QString>> pairs;
    for (const auto& [key, value] : map.items())
        pairs.append({toQString(key), textOf(value)});
    return pairs;
}

RequestFailure hostChangedFailure()
{
    return {.code = QStringLiteral("9500"),
            .text = QStringLiteral("Exception: ") + hostChangedText,
            .typeName = QStringLiteral("Exception")};
}

QString secondsText(milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0, 'f', 3);
}

}  // namespace

// One HTTP exchange as the request layer sees it: the last response, or the
// failure that ended the exchange without one.
struct ApiClient::Attempt {
    // `send` sets either `response` or `failure`, not both. `response` holds status, reason and
    // headers, while the bytes wait undecoded in `body` until `readResponse` knows the charset
    // from `contentType`.
    std::optional<Json> response{};
    QByteArray body{};
    QString contentType{};
    std::optional<RequestFailure> failure{};
};

QString encodeFullUrl(const QString& text)
{
    return percentEncoded(text, isKeptInFullUrl);
}

QString queryValue(const QString& value)
{
    return percentEncoded(
        value, [](char16_t ch) { return isKeptInFullUrl(ch) && ch != u'&' && ch != u'#' && ch != u'=' && ch != u'?'; });
}

// Gives ":8080" for port 8080 and nothing for 80 or 443, whichever scheme the URL has. `url.port`
// returns its argument when the URL names no port; 0 stands for a scheme other than http and https
// and also gives nothing.
QString portSuffix(const QUrl& url)
{
    const int port = url.port(url.scheme() == QLatin1String("http")        ? 80
                                  : url.scheme() == QLatin1String("https") ? 443
                                                                           : 0);
    if (port == 443 || port == 80 || port == 0)
        return QString();
    return QLatin1Char(':') + QString::number(port);
}

// The charset of the header wins; without one, JSON is read as UTF-8 and other types as
// ISO-8859-1. An unknown charset or bytes that are not valid in it give no text, and
// `readResponse` reports that as failure 9500 instead of passing on damaged characters.
std::optional<QString> bodyText(const QByteArray& bytes, const QString& contentType)
{
    QString mimeType;
    QString charset = headerCharset(contentType, &mimeType);
    if (charset.isEmpty())
        charset = isJsonType(mimeType) ? QStringLiteral("UTF-8") : QStringLiteral("ISO-8859-1");
    QStringDecoder decoder(charset.toLatin1().constData());
    if (!decoder.isValid())
        return std::nullopt;
    // The decoder's call yields a lazy proxy; assigning it to a `QString` runs the conversion, and
    // only then can `hasError` tell anything about these bytes.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// An empty body gives nothing, a JSON object gives itself, and other text is kept unparsed under
// "data". The body "ok" becomes {"data": "ok"}, and "[1,2]" stays a string there, not an array.
std::optional<Json> decodeResponseBody(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const Json body = text.toStdString();
    Json decoded = decodeJsonIfObject(body);
    if (decoded.is_object())
        return decoded;
    return Json{{"data", body}};
}

ApiClient::ApiClient(Dependencies dependencies)
    : hosts_(std::move(dependencies.hosts)), messageTransport_(std::move(dependencies.messageTransport)),
      registry_(std::move(dependencies.registry)), configValue_(std::move(dependencies.configValue)),
      refreshConfigByServerStamp_(std::move(dependencies.refreshConfigByServerStamp)),
      settings_(std::move(dependencies.settings)), analytics_(std::move(dependencies.analytics)),
      context_(dependencies.context), launchParams_(std::move(dependencies.launchParams)),
      locale_(std::move(dependencies.locale)), clock_(dependencies.clock)
{
    // `hosts_` and `registry_` are used without a test in the rest of the class, so both get a
    // default object. The clock gets none, so signing and the refresh checks need one to be given.
    if (!hosts_)
        hosts_ = std::make_shared<StaticApiHosts>();
    if (!registry_)
        registry_ = std::make_shared<FetchRegistry>();
}

void ApiClient::addTrustedRoots(const QList<QSslCertificate>& roots)
{
    addedRoots_.append(roots);
}

// Grows by half with each repetition and rounds to whole milliseconds: a base of 500 ms gives 500,
// 750, 1125 and, from 1687.5, 1688 ms for repetitions 0 to 3.
milliseconds ApiClient::retryDelay(milliseconds base, int repetition)
{
    return milliseconds(qint64(std::llround(double(base.count()) * std::pow(1.5, repetition))));
}

QCoro::Task<ApiResult> ApiClient::request(QString path, RequestOptions options)
{
    const QString word = transportWord(path, options);
    if (word == QLatin1String("kiv"))
        co_return co_await sendMessage(std::move(path), std::move(options));
    if (word != QLatin1String("get") && word != QLatin1String("1"))
        co_return co_await post(std::move(path), std::move(options));
    // The initialiser is positional, so its order has to follow the fields of `GetOptions`. The
    // parameters become query pairs, since a GET is sent without a body; 3 is the number of
    // repeats after a 503, and the empty braces leave out the proxy rule.
    GetOptions get{options.params ? pairsOf(*options.params) : QList<QPair<QString, QString>>(),
                   options.commonFields,
                   options.sign,
                   options.absoluteUrl,
                   options.hostUrl,
                   3,
                   {},
                   options.timeout,
                   options.lang};
    co_return co_await this->get(std::move(path), std::move(get));
}

// A current transport of "kiv" overrides even a given method, unless the request names its own
// host; after that the given method counts, then the transport of the named host, then the current
// one. With "kiv" current, a request with method "post" becomes a message, while the same request
// with `absoluteUrl` and a `hostUrl` stays a POST. `request` relies on the lower case.
QString ApiClient::transportWord(const QString&, const RequestOptions& options) const
{
    std::optional<QString> word = options.method;
    const bool namesOwnHost = options.absoluteUrl && !options.hostUrl.isEmpty();
    if (!namesOwnHost && hosts_->currentTransport() == QLatin1String("kiv"))
        word = QStringLiteral("kiv");
    if (namesOwnHost && !word)
        word = hosts_->transportFor(options.hostUrl);
    if (!word)
        word = hosts_->currentTransport();
    return word->toLower();
}

QString ApiClient::urlPrefix(bool absoluteUrl) const
{
    return absoluteUrl ? QString() : hosts_->currentHost();
}

QUrl ApiClient::buildUrl(QString path, const RequestOptions& options, QString* prefix) const
{
    if (!options.absoluteUrl && !path.isEmpty() && !path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    *prefix = urlPrefix(options.absoluteUrl);
    // The host is cut off by its length without comparing, so `path` has to begin with `hostUrl`:
    // a host of 9 characters moves the first 9 characters to the prefix. The caller gets the
    // prefix back because `normaliseResult` checks it against the hosts in use.
    if (!options.hostUrl.isEmpty() && path.size() >= options.hostUrl.size()) {
        path = path.mid(options.hostUrl.size());
        *prefix = options.hostUrl;
    }
    // The path is already escaped, so the URL is parsed as encoded text; strict mode leaves a
    // malformed one invalid instead of repairing it, and the callers test for that.
    return QUrl::fromEncoded((*prefix + encodeFullUrl(path)).toUtf8(), QUrl::StrictMode);
}

Json ApiClient::commonFields(const std::optional<QString>& lang) const
{
    const AppContext& context = *context_;
    return Json{
        {"app", context.appId().toStdString()},
        {"version", context.version().toStdString()},
        {"lang", (lang ? *lang : context.languageCode()).toStdString()},
        {"platform", context.platform().toStdString()},
        {"device", context.deviceId().toStdString()},
        {"channel", context.channel().toStdString()},
    };
}

// The configuration names the launch parameters to pass on, separated by "|": with "ref|src" and a
// launch that has only ref=7, the result is {"ref": "7"}. Without the configuration value or the
// launch reader the object is empty, and callers then add nothing.
Json ApiClient::clipboardRequestParams() const
{
    Json params = Json::object();
    const std::optional<Json> names =
        configValue_ ? configValue_(QStringLiteral("req_append_clipboard_data")) : std::nullopt;
    if (!names || !launchParams_)
        return params;
    const LaunchParams launch = launchParams_();
    for (const QString& name : textOf(*names).split(QLatin1Char('|'))) {
        const auto found = launch.constFind(name);
        if (found != launch.constEnd())
            params[name.toStdString()] = found->toStdString();
    }
    return params;
}

// Collects the entries in a fixed order, a later one replacing an earlier one of the same key: the
// caller's own, the common fields, the launch parameters, and the signature last, because an entry
// added after it would not be part of what was signed. No map at all means a request without a
// body; `alwaysMap` rules that out.
std::optional<Json> ApiClient::parameterMap(const RequestOptions& options, bool alwaysMap) const
{
    std::optional<Json> map = options.params;
    if (!map && alwaysMap)
        map = Json::object();
    const auto add = [&map](const Json& entries) {
        if (!map)
            map = Json::object();
        for (const auto& [key, value] : entries.items())
            (*map)[key] = value;
    };
    if (options.commonFields && context_)
        add(commonFields(options.lang));
    if (const Json launch = clipboardRequestParams(); !launch.empty())
        add(launch);
    if (options.sign) {
        // Adding nothing still makes the map, so a signed request without parameters has one to
        // dereference.
        add(Json::object());
        const QString signature = signRequest(*map, *clock_);
        (*map)["sign"] = signature.toStdString();
    }
    return map;
}

QCoro::Task<ApiResult> ApiClient::post(QString path, RequestOptions options)
{
    QString prefix;
    const QUrl url = buildUrl(std::move(path), options, &prefix);
    if (!url.isValid())
        co_return ApiResult::fromMap(malformedUrlResult(url));
    const std::optional<Json> map = parameterMap(options, false);
    std::optional<QByteArray> body;
    if (map)
        body = QByteArray::fromStdString(compactJson(*map));
    appLog(QStringLiteral("[api] POST: ") + redactedForLog(url.toString()) + QStringLiteral(" ---- ")
           + redactedForLog(body ? QString::fromUtf8(*body) : QString()));
    Attempt attempt = co_await send(url, "POST", body, 3, {}, options.timeout);
    co_return co_await readResponse(std::move(attempt), prefix, options.absoluteUrl, url, QStringLiteral("POST"));
}

QCoro::Task<ApiResult> ApiClient::get(QString path, GetOptions options)
{
    QString text = path;
    if (!options.absoluteUrl && !text.isEmpty() && !text.startsWith(QLatin1Char('/')))
        text.prepend(QLatin1Char('/'));
    QString prefix = urlPrefix(options.absoluteUrl);
    if (!options.hostUrl.isEmpty() && text.size() >= options.hostUrl.size()) {
        text = text.mid(options.hostUrl.size());
        prefix = options.hostUrl;
    }
    // The caller's text is encoded as a whole; the parameters added here are
    // encoded value by value, so that no value can add a parameter of its own.
    QString encoded = encodeFullUrl(text);
    // The separator depends on the text built so far, so it is asked for again with each group of
    // pairs. An empty group is skipped below, as it would add a separator with nothing behind it.
    const auto appendPairs = [&encoded](const QList<QPair<QString, QString>>& pairs) {
        encoded += querySeparator(encoded) + joinedPairs(pairs);
    };
    if (!options.query.isEmpty())
        appendPairs(options.query);
    if (options.commonFields && context_)
        appendPairs(pairsOf(commonFields(options.lang)));
    if (const Json launch = clipboardRequestParams(); !launch.empty())
        appendPairs(pairsOf(launch));
    // The signature is made last, from the encoded text with all the pairs but without the prefix.
    if (options.sign)
        encoded += signRequest(encoded, *clock_);
    const QUrl url = QUrl::fromEncoded((prefix + encoded).toUtf8(), QUrl::StrictMode);
    if (!url.isValid())
        co_return ApiResult::fromMap(malformedUrlResult(url));
    Attempt attempt = co_await send(url, "GET", std::nullopt, options.retries, options.proxyRule, options.timeout);
    co_return co_await readResponse(std::move(attempt), prefix, options.absoluteUrl, url, QStringLiteral("GET"));
}

QCoro::Task<ApiResult> ApiClient::sendMessage(QString path, RequestOptions options)
{
    QString prefix;
    const QUrl url = buildUrl(std::move(path), options, &prefix);
    if (!url.isValid())
        co_return ApiResult::fromMap(malformedUrlResult(url));
    Json map = *parameterMap(options, true);
    appLog(QStringLiteral("[api] KIVMessage: ") + url.toString() + QStringLiteral(" ---- ")
           + redactedForLog(toQString(compactJson(map))));
    RequestFailure failure;
    try {
        // A missing transport takes the same way as one that failed: the exception is caught below
        // and becomes an error map, with code 6000 if it has none of its own.
        if (!messageTransport_)
            throw KIVException(Json{{"message", "no message transport"}}, locale_);
        Json reply = co_await messageTransport_->exchange(url, std::move(map), options.timeout);
        appLog(QStringLiteral("[api] tcp: ") + url.toString());
        co_return ApiResult::fromMap(normaliseResult(std::move(reply), prefix, options.absoluteUrl, std::nullopt));
    } catch (const KIVException& exception) {
        failure = {.code = exception.code().value_or(QStringLiteral("6000")),
                   .text = exception.text(),
                   .typeName = QStringLiteral("KIVException")};
    } catch (const HostChanged&) {
        failure = hostChangedFailure();
    }
    co_return ApiResult::fromMap(errorFromFailure(failure, url));
}

// `retries` counts the repeats after a 503, so 3 allows four exchanges. Network failures and
// time-outs are not repeated.
QCoro::Task<ApiClient::Attempt> ApiClient::send(QUrl url, QByteArray verb, std::optional<QByteArray> body, int retries,
                                                ProxyRule proxyRule, milliseconds timeout) const
{
    // One manager per request: no connection outlives the request that opened it.
    QNetworkAccessManager manager;
    if (proxyRule)
        manager.setProxy(proxyOf(proxyRule(url)));
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // `app::` picks the free function, which the member of the same name would hide inside the
    // class.
    app::addTrustedRoots(tls, addedRoots_);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));

    // One deadline for the whole call: repeats and the pauses between them use up the same time,
    // and each wait gets only what is left.
    const QDeadlineTimer deadline(timeout);
    const RequestFailure timedOut{.code = QStringLiteral("9408"),
                                  .text = QStringLiteral("TimeoutException after ") + secondsText(timeout)
                                      + QStringLiteral(" s: request not completed"),
                                  .typeName = QStringLiteral("TimeoutException")};
    for (int repetition = 0;; ++repetition) {
        std::unique_ptr<QNetworkReply> reply(body ? manager.sendCustomRequest(request, verb, *body)
                                                  : manager.sendCustomRequest(request, verb));
        const milliseconds left(deadline.remainingTime());
        if (left.count() <= 0 || !co_await qCoro(reply.get()).waitForFinished(left)) {
            reply->abort();
            co_return Attempt{.failure = timedOut};
        }
        // Qt reports an error for statuses such as 404 too, so the presence of a status decides:
        // with one, the server answered and the exchange counts as a response; without one, it is
        // a failure.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            const QString text = reply->errorString();
            if (isTlsFailure(reply->error()))
                co_return Attempt{.failure = RequestFailure{.code = QStringLiteral("9502"),
                                                            .text = QStringLiteral("HandshakeException: ") + text,
                                                            .typeName = QStringLiteral("HandshakeException")}};
            co_return Attempt{.failure =
                                  RequestFailure{.code = clientFailureCode(text),
                                                 .text = QStringLiteral("ClientException: ") + text
                                                     + QStringLiteral(", uri=") + QString::fromUtf8(url.toEncoded()),
                                                 .typeName = QStringLiteral("ClientException")}};
        }
        if (status.toInt() == 503 && repetition < retries) {
            const milliseconds wait = retryDelay(retryBaseDelay_, repetition);
            // A pause that would reach the deadline leaves no time for another try. With 400 ms
            // left and a pause of 750 ms, the 400 ms are waited out and the time-out is returned.
            if (wait.count() >= deadline.remainingTime()) {
                co_await QCoro::sleepFor(milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
                co_return Attempt{.failure = timedOut};
            }
            co_await QCoro::sleepFor(wait);
            continue;
        }
        Json headers = Json::object();
        for (const auto& [name, value] : reply->rawHeaderPairs())
            headers[name.toLower().toStdString()] = value.toStdString();
        const QByteArray bytes = reply->readAll();
        Json response{
            {"status", status.toInt()},
            {"reason", reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString()},
            {"headers", headers},
        };
        co_return Attempt{.response = std::move(response),
                          .body = bytes,
                          .contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString()};
    }
}

QCoro::Task<ApiResult> ApiClient::readResponse(Attempt attempt, QString prefix, bool absoluteUrl, QUrl url,
                                               QString method)
{
    if (attempt.failure)
        co_return ApiResult::fromMap(errorFromFailure(*attempt.failure, url));
    appLog(QStringLiteral("[api] ") + method + QStringLiteral(": ") + redactedForLog(url.toString()));
    const std::optional<QString> text = bodyText(attempt.body, attempt.contentType);
    if (!text)
        co_return ApiResult::fromMap(errorFromFailure(
            {QStringLiteral("9500"),
             QStringLiteral("FormatException: the body does not decode with the charset of ") + attempt.contentType,
             QStringLiteral("FormatException")},
            url));
    Json response = *attempt.response;
    response["body"] = text->toStdString();
    std::optional<Json> decoded = co_await decodeBody(*text);
    std::optional<Json> result;
    try {
        result = normaliseResult(std::move(decoded), prefix, absoluteUrl, response);
    } catch (const HostChanged&) {
        result = errorFromFailure(hostChangedFailure(), url);
    }
    co_return ApiResult::fromMap(std::move(*result));
}

QCoro::Task<std::optional<Json>> ApiClient::decodeBody(QString text) const
{
    // Exactly 65,536 characters still decode here; from 65,537 on, text beginning with "{" goes to
    // the worker.
    if (text.size() <= largeBodyCharacters || !text.startsWith(QLatin1Char('{')))
        co_return decodeResponseBody(text);
    // The worker gets its own copy of the text and of the observer; the UI
    // thread waits for its map without blocking its event loop.
    auto observer = backgroundDecodeObserver_;
    QFuture<std::optional<Json>> decoding = QtConcurrent::run([text = std::move(text), observer = std::move(observer)] {
        if (observer)
            observer(QThread::currentThread());
        return decodeResponseBody(text);
    });
    std::optional<Json> decoded = co_await decoding;
    co_return decoded;
}

Json ApiClient::normaliseResult(std::optional<Json> decoded, const QString& prefix, bool absoluteUrl,
                                const std::optional<Json>& response)
{
    // An answer counts only while its host is in use: the prefix has to be one of the hub hosts or
    // equal the stored "host" setting, and an absent setting equals no prefix. The throw comes
    // before the stamps are taken, so a rejected answer leaves the registry as it was. Requests
    // with an absolute URL are exempt.
    if (!absoluteUrl && !prefix.isEmpty() && !hosts_->hubHosts().contains(prefix)) {
        const auto settings = settings_ ? settings_() : nullptr;
        const std::optional<QString> pinned = settings ? settings->getString(QStringLiteral("host")) : std::nullopt;
        if (pinned != prefix)
            throw HostChanged();
    }
    try {
        if (decoded)
            takeLastModified(*decoded);
    } catch (...) {
        // A stamp that cannot be taken never costs the caller its answer.
    }
    // An "error" in the body makes the result an error even with status 200. Without an HTTP
    // response, as for a message, having a reply at all counts as a good status.
    const bool hasError = decoded && decoded->contains("error");
    const bool statusOk = response ? (*response)["status"].get<int>() < 400 : bool(decoded);
    if (!hasError && statusOk) {
        Json map = decoded ? std::move(*decoded) : Json::object();
        // Callers find the payload under "data" in either case: {"a": 1} becomes {"data": {"a":
        // 1}}, a map that already has "data" stays as it is, and an empty body with status 204
        // gives {"data": {}}.
        if (!map.contains("data"))
            return Json{{"data", std::move(map)}};
        return map;
    }
    Json result = hasError ? std::move(*decoded) : Json::object();
    if (!hasError) {
        const int code = response ? (*response)["status"].get<int>() : 500;
        // HTTP/2 answers have no reason phrase, hence the replacement texts for an empty one.
        const std::string phrase = response ? (*response)["reason"].get<std::string>() : std::string();
        Json error{
            {"code", code},
            {"reason", phrase.empty() ? std::string("Unknown error") : phrase},
            {"message",
             translateRequestText(
                 locale_, {QStringLiteral("error_503_with_code"), QStringLiteral("error_503")},
                 Json{{"code", std::to_string(code)}, {"phrase", phrase.empty() ? std::string("N/A") : phrase}})
                 .toStdString()},
        };
        // Body fields come last and replace the defaults of the same name: status 404 with the
        // body {"message": "gone"} keeps code 404 but gets the message "gone". A plain text body
        // arrives as {"data": text} and ends up as the error's "data".
        if (decoded)
            for (const auto& [key, value] : decoded->items())
                error[key] = value;
        result["error"] = std::move(error);
    }
    result["rawResponse"] = response ? *response : Json();
    return result;
}

void ApiClient::takeLastModified(const Json& decoded)
{
    if (!decoded.contains("last_modified"))
        return;
    const Json& stamps = decoded["last_modified"];
    // Stored before `needsRefresh` is asked below, which reads the same registry. The steps after
    // this concern the stamp of "config" alone.
    updateServerStamps(stamps);
    if (!stamps.is_object() || !stamps.contains("config"))
        return;
    if (!context_)
        return;
    const QString config = QStringLiteral("config");
    const QString group = context_->languageCode();
    // A configuration not yet loaded for the current language has nothing to renew, so a stamp
    // alone does not start its first load.
    if (!registry_->fetchedByGroup.value(group).contains(config))
        return;
    if (needsRefresh(config)) {
        if (refreshConfigByServerStamp_)
            refreshConfigByServerStamp_();
        return;
    }
    // No newer stamp: the load still counts as fresh, so its time is renewed.
    RefreshQuery anyStamp;
    anyStamp.skipWithoutServerStamp = false;
    if (!needsRefresh(config, anyStamp))
        markFetched(config);
}

Json ApiClient::malformedUrlResult(const QUrl& url) const
{
    const std::string reason = "FormatException: " + url.errorString().toStdString();
    return Json{{"error",
                 {{"raw", reason},
                  {"reason", reason},
                  {"message", translateRequestText(locale_, {QStringLiteral("error_9500")}).toStdString()},
                  {"error_code", "error_9500"}}}};
}

// Builds the error map for the caller and, on the way, may switch hosts and log an analytics
// event. The shortening below is for the event; the returned "raw" and "reason" hold the failure's
// text as it came.
Json ApiClient::errorFromFailure(const RequestFailure& failure, const QUrl& url)
{
    if (failure.code == QLatin1String("9408"))
        switchOnFirstTimeout();

    // The analytics copy of the failure names neither the URL nor the host,
    // so that no token, signature or address reaches the event.
    const QString fullUrl = QString::fromUtf8(url.toEncoded());
    // The URL is replaced before the host: the other way round, the URL would no longer match, and
    // its path and query would stay in the text. "ClientException: refused, uri=" followed by the
    // URL ends as type "ClientException" and reason "refused".
    QString reason = failure.text;
    reason.replace(fullUrl, QStringLiteral("[URL]"));
    reason.replace(url.toString(), QStringLiteral("[URL]"));
    reason.remove(QStringLiteral(", uri=[URL]"));
    if (!url.host().isEmpty())
        reason.replace(url.host(), QStringLiteral("HOST"));
    QString type = failure.typeName;
    if (const auto [prefix, rest] = splitAtColon(reason); !prefix.isEmpty()) {
        reason = rest;
        if (namesWrappedException(prefix))
            type += QStringLiteral(": ") + prefix;
    }
    const QString host = url.scheme() + QStringLiteral("://") + url.host() + portSuffix(url);
    const std::string code = "error_" + failure.code.toStdString();
    if (url.path() == QLatin1String("/light/link")) {
        logEvent(QStringLiteral("invalid_domain"),
                 Json{{"host", host.toStdString()},
                      {"reason", reason.toStdString()},
                      {"type", type.toStdString()},
                      {"code", code}});
    } else {
        QString path = url.path();
        const QUrlQuery query(url);
        if (query.hasQueryItem(QStringLiteral("cmd")))
            path += QStringLiteral("?cmd=") + query.queryItemValue(QStringLiteral("cmd"));
        logEvent(QStringLiteral("error_app_api"),
                 Json{{"url", path.toStdString()},
                      {"host", host.toStdString()},
                      {"reason", reason.toStdString()},
                      {"type", type.toStdString()},
                      {"code", code}});
    }
    const QString message =
        translateRequestText(locale_, {QStringLiteral("error_") + failure.code, QStringLiteral("error_503_with_code")},
                             Json{{"code", failure.code.toStdString()}, {"phrase", failure.text.toStdString()}});
    return Json{{"error",
                 {{"raw", failure.text.toStdString()},
                  {"reason", failure.text.toStdString()},
                  {"message", message.toStdString()},
                  {"error_code", failure.code.toStdString()}}}};
}

void ApiClient::switchOnFirstTimeout()
{
    // The host state keeps the flag for the whole process, so only the very
    // first time-out of any request switches.
    if (hosts_->preferMessageTransport())
        return;
    // Set before a host is looked for, so the switch counts as used even when there is no message
    // host, and later time-outs leave the current host alone.
    hosts_->setPreferMessageTransport();
    if (const auto host = hosts_->fastestMessageHost())
        hosts_->setCurrentHost(*host);
}

void ApiClient::logEvent(const QString& name, Json parameters) const
{
    if (const auto analytics = analytics_ ? analytics_() : nullptr)
        analytics->logEvent(name, std::move(parameters));
}

QCoro::Task<Json> ApiClient::ping(QString hostUrl, std::optional<milliseconds> timeout)
{
    const QString mode = hosts_->transportFor(hostUrl);
    const QString url =
        hostUrl + (mode == QLatin1String("1") ? QStringLiteral("/light/link") : QStringLiteral("/api/v3/ping"));
    RequestOptions options;
    // `absoluteUrl` with `hostUrl` marks the host as the request's own, so `transportWord` keeps
    // the mode of the pinged host instead of the current transport.
    options.method = mode;
    options.absoluteUrl = true;
    options.hostUrl = hostUrl;
    options.commonFields = false;
    options.timeout = timeout.value_or(defaultRequestTimeout);
    const ApiResult result = co_await request(url, std::move(options));
    Json data = result.dataOrThrow(locale_);
    // `value` throws on anything but an object, hence the test before it. A "fail" that arrived as
    // a successful answer is raised too, its "reason" serving as the message when it has none.
    if (data.is_object() && data.value("ok", Json()) == "fail") {
        if (!data.contains("message") && data.contains("reason"))
            data["message"] = data["reason"];
        throw ApiException(data, locale_);
    }
    co_return data;
}

QCoro::Task<Json> ApiClient::requestWrapped(QString url, bool viaLocalProxy)
{
    GetOptions options;
    options.commonFields = false;
    options.sign = false;
    options.absoluteUrl = true;
    // With no repeats, a 503 comes back at once.
    options.retries = 0;
    if (viaLocalProxy)
        options.proxyRule = [](const QUrl&) { return QString::fromLatin1(localProxyRule); };
    const ApiResult result = co_await get(std::move(url), std::move(options));
    // A failure that ended without an answer raises; an error status answers
    // with its HTTP response, unless its body carried data.
    if (!result.hasData() && !result.hasRawResponse())
        throw ApiException(result.map(), locale_);
    co_return result.hasData() ? result.data() : result.rawResponse();
}

bool ApiClient::needsRefresh(const QString& key, const RefreshQuery& query) const
{
    // Unqualified, the name would find this member and not compile with these arguments; the same
    // holds for the two methods below.
    return app::needsRefresh(*registry_, key, clock_->now(), query);
}

void ApiClient::markFetched(const QString& key, bool clearAll, const QString& suffix,
                            const std::optional<QString>& group)
{
    app::markFetched(*registry_, hosts_->hostHealthy(), key, clock_->now(), clearAll, suffix, group);
}

void ApiClient::updateServerStamps(const Json& value, bool replaceAll)
{
    app::updateServerStamps(*registry_, value, replaceAll);
}

}  // namespace app
