/*
 * Loads the FAQ of the current language and keeps it as one JSON object per language, with
 * categories as keys and arrays of prepared entries as values. loadFaq asks the client whether a
 * refresh is due, fetches the items, drops those meant for other apps, cleans the rest with
 * prepareFaqEntry and then signals the model. Readers get the result through faqOf and hasFaq. The
 * loading flag in the client's registry is raised before the fetch and lowered on success and on
 * failure.
 */
#include "backend/faq_service.h"

#include "backend/fallback_document.h"
#include "backend/session_end.h"
#include "foundation/locale_model.h"

namespace app {

namespace {

const QString faqKey = QStringLiteral("faq");

QString plainText(const ContentItem& item, const char* key)
{
    return item.contains(key) && !item[key].is_null() ? htmlTextContent(textOf(item[key])) : QString();
}

// The link buttons: JSON objects separated by commas, without the brackets.
Json decodedLinks(const QString& text, const ContentLinkBases& bases)
{
    // The brackets make the list parseable: {"title":"A"},{"title":"B"} becomes an array of two.
    // Malformed text throws, which prepareFaqEntry catches.
    Json links = Json::parse((QLatin1Char('[') + text + QLatin1Char(']')).toStdString());
    for (Json& link : links) {
        if (!link.is_object())
            continue;
        if (link.contains("uri"))
            link["uri"] = rewriteContentLinks(link["uri"], bases).value_or(QString()).toStdString();
        if (link.contains("title"))
            link["title"] = htmlTextContent(textOf(link["title"])).toStdString();
    }
    return links;
}

}  // namespace

bool isFaqForApp(const ContentItem& item, const QString& appId)
{
    const QString text =
        item.contains("field_apps") && !item["field_apps"].is_null() ? textOf(item["field_apps"]) : QString();
    const QStringList apps = text.toLower().split(QLatin1Char('|'), Qt::SkipEmptyParts);
    // An entry that names no app is for all of them. "Abc||def" splits into "abc" and "def", so
    // the app id "ABC" matches. An empty app id matches no named app, which leaves just the
    // unrestricted entries.
    return apps.isEmpty() || apps.contains(appId.toLower());
}

Json prepareFaqEntry(const ContentItem& item, const ContentLinkBases& bases)
{
    Json entry = item;
    // Category and title are set even when the item lacks them, so loadFaq can read the category
    // as a string without checking.
    entry["field_category"] = plainText(item, "field_category").toStdString();
    entry["title"] = plainText(item, "title").toStdString();
    for (const char* key : {"body", "field_app_content"})
        if (item.contains(key) && !item[key].is_null())
            entry[key] = rewriteContentLinks(item[key], bases, true)->toStdString();
    const Json links = item.value("field_links", Json());
    if (!links.is_string() || links.get<std::string>().empty()) {
        entry.erase("field_links");
    } else {
        try {
            entry["field_links"] = decodedLinks(textOf(links), bases);
        } catch (const std::exception&) {
            // Left as delivered; the page shows no buttons for it.
        }
    }
    return entry;
}

FaqService::FaqService(std::shared_ptr<ApiClient> client, LocaleModel& model, FaqHooks hooks)
    : client_(std::move(client)), model_(model), hooks_(std::move(hooks))
{}

QCoro::Task<> FaqService::loadFaq(bool force)
{
    // The language is fixed here because the model's may change during the fetch; the answer is
    // still filed under the language it was requested for.
    const QString language = model_.language();
    RefreshQuery query;
    query.group = language;
    query.useServerStamp = !force;
    if (!client_->needsRefresh(faqKey, query))
        co_return;
    FetchRegistry& registry = client_->registry();
    registry.loading.insert(faqKey, true);
    std::exception_ptr failure;
    try {
        const Json items = co_await fetchWebContents(*client_, language, faqKey);
        client_->markFetched(faqKey, false, QString(), language);
        const ContentLinkBases bases = hooks_.linkBases ? hooks_.linkBases() : ContentLinkBases{};
        const QString appId = hooks_.appId ? hooks_.appId() : QString();
        Json& faq = faqByLanguage_[language];
        // The old entries are cleared only after the fetch has succeeded, so a failed request
        // leaves them in place. Nothing suspends from here to the end of the loop, so no other
        // coroutine on this thread sees a half-filled object.
        faq = Json::object();
        for (const Json& item : items) {
            if (!item.is_object() || !isFaqForApp(item, appId))
                continue;
            Json entry = prepareFaqEntry(item, bases);
            // Copied out before the entry is moved into its array. Entries without a category
            // gather under the empty key, and delivery order is kept within each category.
            const std::string category = entry["field_category"].get<std::string>();
            if (!faq.contains(category))
                faq[category] = Json::array();
            faq[category].push_back(std::move(entry));
        }
        // Lowered before the signal, so that a directly connected listener already sees the load
        // as finished.
        registry.loading.insert(faqKey, false);
        Q_EMIT model_.changed();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        registry.loading.insert(faqKey, false);
        handleError(model_, failure, {}, hooks_.session);
    }
}

Json& FaqService::faqOf(const QString& language)
{
    // Indexing creates a null value for a language not seen before; it is made an empty object so
    // that callers can look up categories at once.
    Json& faq = faqByLanguage_[language];
    if (!faq.is_object())
        faq = Json::object();
    return faq;
}

bool FaqService::hasFaq(const QString& language) const
{
    // Looks up without inserting, unlike faqOf. An empty object, left by faqOf or by a load that
    // kept no entry, counts as no FAQ.
    const auto found = faqByLanguage_.constFind(language);
    return found != faqByLanguage_.constEnd() && found->is_object() && !found->empty();
}

}  // namespace app
