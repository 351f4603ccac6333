/*
 * Fetches lists of web content and prepares them for display: links are rewritten to the API host
 * or the official site, advertisement fields get fixed types, and bookmarks are read from the
 * settings. On the main path loadAds has loadDueContents check whether a list is due and fetch it,
 * passes each item through normaliseAdItem and keeps the result by language and placement.
 * prepareContentItem later takes one picked item, waits for its picture and shows the banner. An
 * unreadable item is skipped alone, while a failed request leaves the earlier store in place.
 */
#include "backend/web_contents.h"

#include "backend/api_exception.h"
#include "backend/api_host_discovery.h"
#include "backend/config_service.h"
#include "backend/fallback_document.h"
#include "backend/feature_switches.h"
#include "foundation/app_models.h"
#include "foundation/content_counters.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/navigation_context.h"
#include "foundation/settings_store.h"

#include <QRegularExpression>

namespace app {

using namespace std::chrono_literals;

namespace {

// Serves both as the content type sent to the server and as the key of the fetch bookkeeping.
const QString adsKey = QStringLiteral("ads");

// A value that an item's field cannot be read as.
struct MalformedField : std::runtime_error {
    explicit MalformedField(const char* key) : std::runtime_error(std::string("malformed ") + key) {}
};

// Takes its argument by value because replace works in place: "zh_CN" becomes "zh-CN" and the
// caller's text stays unchanged.
QString dashed(QString language)
{
    return language.replace(QLatin1Char('_'), QLatin1Char('-'));
}

bool isNotFound(const ApiError& error)
{
    return error.serverCode == QLatin1String("404");
}

// The list of a successful answer: a JSON list text in "data" over HTTP,
// else the "content" entry.
Json contentList(const Json& data, bool overHttp)
{
    // A text is parsed only when it starts with "[", ends with "]" and has no line break. Any
    // other shape, and a parse error too, ends as an empty list and not as a failure, so callers
    // see a successful answer without items.
    try {
        if (overHttp && data.is_string()) {
            const QString text = textOf(data);
            if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))
                && !text.contains(QLatin1Char('\n'))) {
                Json list = Json::parse(text.toStdString());
                return list.is_array() ? list : Json::array();
            }
        }
        if (data.is_object() && data.contains("content") && data["content"].is_array())
            return data["content"];
    } catch (const std::exception&) {}
    return Json::array();
}

// The link prefixes for one rewrite. Each ends in "/", so what follows is appended without a
// leading slash.
struct ResolvedBases {
    QString proxy;
    QString lang;
    QString root;
    QString internal;
};

// scheme "://" authority "/" of the official web domain; empty when it does not parse.
QString officialBaseOf(const QString& domain)
{
    if (domain.trimmed().isEmpty())
        return {};
    // Without a scheme the domain is parsed again with https in front, since QUrl would otherwise
    // read a bare host name as a path. Only scheme and authority survive; a configured path or
    // query is dropped.
    QUrl url(domain.trimmed());
    if (url.scheme().isEmpty())
        url = QUrl(QStringLiteral("https://") + domain.trimmed());
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url.scheme() + QStringLiteral("://") + url.authority() + QLatin1Char('/');
}

// The official site is considered when the caller prefers it or when there is no API base. With
// API base H, language "zh_CN" and no official site, proxy and root are H/proxy/web-content/ while
// lang and internal are H/proxy/web-content/zh-CN/. With an official site O preferred as well,
// root and internal move to O, but proxy and lang stay on H, so pictures in HTML still come
// through the API host.
ResolvedBases resolve(const ContentLinkBases& bases, bool preferOfficialSite)
{
    const QString apiBase = bases.apiBase;
    QString official;
    if (preferOfficialSite || apiBase.isEmpty())
        official = officialBaseOf(bases.officialWebDomain);
    const QString lang = dashed(bases.language);
    ResolvedBases out;
    out.proxy = (!apiBase.isEmpty() || official.isEmpty()) ? apiBase + QStringLiteral("/proxy/web-content/") : official;
    out.lang = out.proxy + lang + QLatin1Char('/');
    out.root = official.isEmpty() ? out.proxy : official;
    out.internal = official.isEmpty() ? out.lang : QString(official).replace(QStringLiteral("{{lang}}"), lang);
    return out;
}

// Every `attribute="` followed by `prefix` gets `replacement` for the prefix.
// A root-relative prefix ("/") leaves protocol-relative links ("//") alone.
void replaceAttributePrefix(QString& html, const QString& attribute, const QString& prefix, const QString& replacement)
{
    QString pattern = QRegularExpression::escape(attribute + QStringLiteral("=\"") + prefix);
    if (prefix == QLatin1String("/"))
        pattern += QStringLiteral("(?!/)");
    // The prefix is escaped, so it matches literally, and the output is assembled by hand from the
    // gaps between matches. The replacement is thus inserted as it is, with no backslash sequences
    // interpreted, and is not searched again. With the replacement "R/", href="/a" becomes
    // href="R/a", while href="//a" stays.
    const QRegularExpression expression(pattern);
    QString out;
    qsizetype at = 0;
    for (auto match = expression.globalMatch(html); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        out += QStringView(html).mid(at, found.capturedStart() - at);
        out += attribute + QStringLiteral("=\"") + replacement;
        at = found.capturedEnd();
    }
    out += QStringView(html).mid(at);
    html = out;
}

// A field read as an integer of at least `minimum`: nothing gives the
// default; a value that is no integer makes the item unreadable.
qint64 boundedInteger(const ContentItem& item, const char* key, qint64 fallback, qint64 minimum)
{
    // The default is returned without applying the minimum, so callers pass one that already
    // satisfies it.
    if (!item.contains(key) || item[key].is_null())
        return fallback;
    const Json& value = item[key];
    qint64 number = 0;
    if (value.is_number_integer()) {
        number = value.get<qint64>();
    } else if (value.is_string()) {
        bool parsed = false;
        // Text such as " 5 " reads as 5, while an empty or fractional text is malformed.
        number = textOf(value).trimmed().toLongLong(&parsed);
        if (!parsed)
            throw MalformedField(key);
    } else {
        throw MalformedField(key);
    }
    // Numbers that are too small are raised, not rejected: a field_frequency of 0 becomes 1.
    return std::max(number, minimum);
}

Json setField(const ContentItem& item, const char* key)
{
    // A list or object cannot be split at "|", so it makes the item unreadable; a single value
    // goes on as text.
    if (item.contains(key) && item[key].is_structured())
        throw MalformedField(key);
    return toJson(contentSet(item, key));
}

}  // namespace

// Splits a field at "|": "home|exit" gives two entries. A missing, null or empty field gives a
// list holding one empty text, not an empty list, because split keeps empty parts.
QStringList contentSet(const ContentItem& item, const char* key)
{
    const QString text = item.contains(key) && !item[key].is_null() ? textOf(item[key]) : QString();
    return text.split(QLatin1Char('|'));
}

// Accepts an object directly, or a text tried first as it stands and then as htmlTextContent
// returns it. A candidate that parses to something other than an object is passed over too, and
// when neither fits the result is an empty object, so callers can rely on getting one.
Json decodeExtraConfig(const Json& value)
{
    if (value.is_object())
        return value;
    if (!value.is_string())
        return Json::object();
    const QString text = textOf(value);
    for (const QString& candidate : {text, htmlTextContent(text)}) {
        try {
            Json decoded = Json::parse(candidate.toStdString());
            if (decoded.is_object())
                return decoded;
        } catch (const std::exception&) {}
    }
    return Json::object();
}

QCoro::Task<Json> fetchWebContents(ApiClient& client, QString language, QString type, bool normaliseLanguage,
                                   std::optional<std::chrono::milliseconds> timeout)
{
    // Read before the request, so the answer is interpreted by the transport the request was built
    // for even if the current host changes during the wait.
    const bool overMessages = client.hosts().currentTransport() == QLatin1String("kiv");
    RequestOptions options;
    options.params = Json{{"content_type", type.toStdString()},
                          {"content_language", (normaliseLanguage ? dashed(language) : language).toStdString()}};
    options.method = overMessages ? QStringLiteral("kiv") : QStringLiteral("post");
    options.timeout = timeout.value_or(defaultRequestTimeout);
    const ApiResult result = co_await client.request(QStringLiteral("/api/v3/web-contents"), std::move(options));
    if (result.ok())
        co_return contentList(result.data(), !overMessages);
    // Some content may be filed under the underscore form. For "zh_CN" the first request asks for
    // "zh-CN"; after a 404 the second asks for "zh_CN". The retry passes false for
    // normaliseLanguage, which limits it to one, and a language without an underscore is not
    // retried because the request would be the same.
    if (normaliseLanguage && isNotFound(*result.error()) && language.contains(QLatin1Char('_'))) {
        Json retried = co_await fetchWebContents(client, language, type, false, timeout);
        co_return retried;
    }
    throw ApiException(result.error()->map, client.requestLocale());
}

QString contentApiBase(const QString& currentTransport, const QString& currentHost,
                       const std::function<std::optional<QString>()>& fastestHttpHost)
{
    // On the "kiv" transport the current host is not used as a link base; the fastest HTTP host
    // takes its place. The result is empty when none is known, and resolve then turns to the
    // official site.
    if (currentTransport != QLatin1String("kiv"))
        return currentHost;
    return fastestHttpHost ? fastestHttpHost().value_or(QString()) : QString();
}

// Gives nothing only for a null value. With html set, the text is markup and just its href and src
// attributes change; otherwise the whole text is taken as a single link.
std::optional<QString> rewriteContentLinks(const Json& value, const ContentLinkBases& bases, bool html,
                                           bool preferOfficialSite)
{
    if (value.is_null())
        return std::nullopt;
    QString text = textOf(value);
    if (!html)
        text = htmlTextContent(text);
    const ResolvedBases resolved = resolve(bases, preferOfficialSite);
    if (html) {
        replaceAttributePrefix(text, QStringLiteral("href"), QStringLiteral("/"), resolved.root);
        replaceAttributePrefix(text, QStringLiteral("href"), QStringLiteral("internal:"), resolved.internal);
        replaceAttributePrefix(text, QStringLiteral("src"), QStringLiteral("/"), resolved.proxy);
        replaceAttributePrefix(text, QStringLiteral("src"), QStringLiteral("internal:"), resolved.lang);
        return text;
    }
    // The base already ends in "/", so the link's own slash is cut off. A link starting with "//"
    // names its own host and is kept.
    if (text.startsWith(QLatin1Char('/')) && !text.startsWith(QStringLiteral("//")))
        text = resolved.root + text.mid(1);
    // 9 is the length of "internal:". With the internal base H/proxy/web-content/zh-CN/,
    // "internal:node/5" becomes H/proxy/web-content/zh-CN/node/5.
    if (text.startsWith(QStringLiteral("internal:")))
        text = resolved.internal + text.mid(9);
    return text;
}

std::optional<QString> rewriteContentLinks(const Json& value, bool html, bool preferOfficialSite)
{
    return rewriteContentLinks(value, ContentLinkBases::current(), html, preferOfficialSite);
}

std::optional<ContentItem> normaliseAdItem(const ContentItem& item, const ContentLinkBases& bases)
{
    static const QStringList types = {QStringLiteral("image_media"), QStringLiteral("image"), QStringLiteral("text"),
                                      QStringLiteral("admob")};
    // The object test has to come first, because value() throws on other JSON types.
    if (!item.is_object() || !types.contains(textOf(item.value("field_type", Json()))))
        return std::nullopt;
    try {
        ContentItem out = item;
        out["title"] =
            htmlTextContent(item.contains("title") && !item["title"].is_null() ? textOf(item["title"]) : QString())
                .toStdString();
        // Missing and null fields are left as they are. The dereference relies on that test, since
        // rewriteContentLinks gives nothing for null alone.
        const auto rewrite = [&](const char* key, bool html, bool preferOfficial) {
            if (item.contains(key) && !item[key].is_null())
                out[key] = rewriteContentLinks(item[key], bases, html, preferOfficial)->toStdString();
        };
        rewrite("body", true, true);
        // The picture does not prefer the official site: in plain mode a "/" link uses the root
        // base, which is the API proxy as long as an API base is known.
        rewrite("field_remote_media", false, false);
        rewrite("field_link", false, true);
        for (const char* key : {"field_region", "field_target", "field_behavior"})
            out[key] = setField(item, key);
        out["field_frequency"] = boundedInteger(item, "field_frequency", 1, 1);
        out["field_display_time"] = boundedInteger(item, "field_display_time", 0, 0);
        out["field_auto_dismiss_time"] = boundedInteger(item, "field_auto_dismiss_time", 0, 0);
        out["field_extra_config"] = decodeExtraConfig(item.value("field_extra_config", Json()));
        return out;
    } catch (const MalformedField& failure) {
        // Only malformed fields are caught, so one such advertisement is dropped and the rest of
        // the list still loads. Other exceptions go on to the caller.
        appLog(QStringLiteral("[content] advertisement ") + textOf(item.value("nid", Json()))
               + QStringLiteral(" skipped: ") + QString::fromUtf8(failure.what()));
        return std::nullopt;
    }
}

WebContents::WebContents(std::shared_ptr<ApiClient> client, WebContentsHooks hooks)
    : client_(std::move(client)), hooks_(std::move(hooks))
{}

QString WebContents::currentLanguage() const
{
    return hooks_.currentLanguage ? hooks_.currentLanguage() : QStringLiteral("en");
}

// Returns true only after a list was fetched and stored; both "not due" and "failed" give false.
// The client is held by reference across the wait, so it has to outlive the task.
QCoro::Task<bool> loadDueContents(ApiClient& client, QString type, QString language,
                                  std::chrono::milliseconds minInterval,
                                  std::optional<std::chrono::milliseconds> timeout,
                                  std::function<void(const Json& items)> store)
{
    RefreshQuery query;
    // Due times are kept per language, so a fresh English list does not hold back the first load
    // of another language.
    query.group = language;
    query.minInterval = minInterval;
    query.skipWithoutServerStamp = false;
    if (!client.needsRefresh(type, query))
        co_return false;
    FetchRegistry& registry = client.registry();
    registry.loading.insert(type, true);
    try {
        const Json items = co_await fetchWebContents(client, language, type, true, timeout);
        // Only a complete list replaces the store and counts as fetched.
        store(items);
        // Comes after store: if store throws, the type is not marked and stays due.
        client.markFetched(type, false, QString(), language);
    } catch (const std::exception& failure) {
        // The loading mark is cleared on this path as well as after success; otherwise the type
        // would keep counting as loading.
        registry.loading.insert(type, false);
        appLog(QStringLiteral("[content] ") + type + QStringLiteral(" not loaded: ")
               + QString::fromUtf8(failure.what()));
        co_return false;
    }
    registry.loading.insert(type, false);
    co_return true;
}

QCoro::Task<bool> WebContents::loadAds(std::optional<std::chrono::milliseconds> timeout,
                                       std::optional<QString> language)
{
    // Fixed before the wait, so the list is stored under the language it was requested in even if
    // the user switches meanwhile.
    const QString code = language.value_or(currentLanguage());
    // Named before the await: GCC 12 destroys a lambda temporary inside a co_await twice.
    const std::function<void(const Json&)> keep = [this, code](const Json& items) {
        // Read once the answer has arrived, so links use the host that is current then.
        const ContentLinkBases bases = hooks_.linkBases ? hooks_.linkBases() : ContentLinkBases{};
        AdPlacementStore store;
        for (const Json& item : items) {
            if (!isContentAvailable(item, BuildIdentity::of(*hooks_.appContext)))
                continue;
            const std::optional<ContentItem> normalised = normaliseAdItem(item, bases);
            // The "admob" type is recognised by normaliseAdItem but not kept for display here.
            if (!normalised || textOf((*normalised)["field_type"]) == QLatin1String("admob"))
                continue;
            // An item is filed once per listed placement: "home|exit" adds a copy to both.
            for (const Json& placement : (*normalised)["field_region"])
                store[textOf(placement)].append(*normalised);
        }
        // Replaces the language's whole store, so placements missing from the new list disappear.
        adsByLanguage_.insert(code, std::move(store));
    };
    const bool loaded = co_await loadDueContents(*client_, adsKey, code, 6h, timeout, keep);
    if (!loaded)
        co_return false;
    // If the loaded language is no longer the current one, the current one is loaded next and its
    // result is returned. That is false when its list is not due. The recursion ends once the
    // language stays the same during a load or nothing is due.
    if (code == currentLanguage()) {
        prefetchLanguageContents();
        co_return true;
    }
    const bool current = co_await loadAds(timeout, std::nullopt);
    co_return current;
}

void WebContents::prefetchLanguageContents()
{
    AdPlacements* placements = hooks_.placements ? hooks_.placements() : nullptr;
    if (!placements)
        return;
    // keys() returns a separate list, so the loop is not disturbed if a pick leads to a change in
    // adsByLanguage_.
    for (const QString& placement : adsByLanguage_.value(currentLanguage()).keys())
        placements->pickAdForPlacement(placement, false, true);
}

void WebContents::precacheContentImage(const ContentItem& item)
{
    const QString type = textOf(item.value("field_type", Json()));
    if (type != QLatin1String("image_media") && type != QLatin1String("image"))
        return;
    const QString url = item.contains("field_remote_media") ? textOf(item["field_remote_media"]) : QString();
    RemoteImages* images = hooks_.images ? hooks_.images() : nullptr;
    // An image is requested only with an address, an image cache and a usable context; lacking one
    // of them, the call does nothing.
    if (url.isEmpty() || !images || !isUsable(hooks_.context ? hooks_.context() : nullptr))
        return;
    images->precache(QUrl(url));
}

QCoro::Task<> WebContents::prepareContentItem(QString placement)
{
    const ContextPointer context = hooks_.context ? hooks_.context() : nullptr;
    AdPlacements* placements = hooks_.placements ? hooks_.placements() : nullptr;
    if (!isUsable(context) || !placements)
        co_return;
    // The item is a copy, so it stays valid through the waits below even if a new list replaces
    // the store.
    const std::optional<ContentItem> item = placements->pickAdForPlacement(placement, true, false);
    if (!item)
        co_return;
    const QString type = textOf(item->value("field_type", Json()));
    if (type == QLatin1String("image_media") || type == QLatin1String("image")) {
        const QUrl url(textOf(item->value("field_remote_media", Json(""))));
        // At least one check is made. With the default of 4 and a timer, the cache is checked at
        // about 0, 1, 2 and 3 seconds; there is no sleep after the last check, and without a timer
        // the checks follow one another directly.
        const int attempts = std::max(1, hooks_.adsCacheAttempts ? hooks_.adsCacheAttempts() : 4);
        bool found = false;
        for (int attempt = 0; attempt < attempts && !found; ++attempt) {
            RemoteImages* images = hooks_.images ? hooks_.images() : nullptr;
            found = images && images->isCached(url);
            if (!found && attempt + 1 < attempts && hooks_.timer)
                co_await hooks_.timer->sleep(1s);
        }
        // A picture that never reached the cache ends the call without a banner and without
        // counting a display here.
        if (!found)
            co_return;
    } else if (type != QLatin1String("text")) {
        // Nothing this client can show: the display still counts, so the rotation moves on.
        dialogShownOnce(placement);
        co_return;
    }
    // The page that asked may have closed during the waits.
    if (!isUsable(context))
        co_return;
    // The placements are asked for again because the pointer taken before the waits may no longer
    // be valid.
    if (AdPlacements* shown = hooks_.placements ? hooks_.placements() : nullptr)
        shown->showBanner(placement, *item);
}

Json loadBookmarks(SettingsStore& settings, const Json& configuredDefaults)
{
    Json bookmarks = Json::array();
    // Reduces a configured default to title, link and logo, each a text; a missing or null one
    // becomes "".
    const auto bookmarkOf = [](const Json& element) {
        Json bookmark = Json::object();
        for (const char* key : {"title", "link", "logo"})
            bookmark[key] = element.contains(key) && !element[key].is_null() ? toJson(textOf(element[key])) : Json("");
        return bookmark;
    };
    const std::optional<QStringList> stored = settings.getStringList(QStringLiteral("bookmarks"));
    // The defaults apply only while nothing has been stored. A stored empty list counts as the
    // user's choice and gives no bookmarks.
    if (!stored) {
        if (configuredDefaults.is_array())
            for (const Json& element : configuredDefaults)
                if (element.is_object())
                    bookmarks.push_back(bookmarkOf(element));
        return bookmarks;
    }
    // Stored entries are JSON texts and are passed on with all their fields. One that does not
    // parse, or is no object, is left out without affecting the others or their order.
    for (const QString& text : *stored) {
        try {
            const Json element = Json::parse(text.toStdString());
            if (element.is_object())
                bookmarks.push_back(element);
        } catch (const std::exception&) {}
    }
    return bookmarks;
}

}  // namespace app
