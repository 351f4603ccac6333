#pragma once

// The frequently asked questions of each language: web contents of type
// "faq", prepared for the FAQ page (plain titles and categories, answers with
// rewritten links, decoded link buttons) and grouped by category. Listeners
// of the locale model hear of every completed load. UI thread only.

#include "backend/session_end.h"
#include "backend/web_contents.h"

#include <QHash>

#include <functional>
#include <memory>

namespace app {

class LocaleModel;

struct FaqHooks {
    // The app id ("brask") that "field_apps" lists are compared with.
    std::function<QString()> appId;
    std::function<ContentLinkBases()> linkBases;
    // The session that a load refused for an invalid session ends.
    SessionEndSource session;
};

class FaqService {
public:
    FaqService(std::shared_ptr<ApiClient> client, LocaleModel& model, FaqHooks hooks);

    // Fetches the FAQ of the model's language when it is due (never fetched,
    // or announced newer by the server; `force` skips that check). Never
    // fails: errors go to the common error handling.
    QCoro::Task<> loadFaq(bool force = false);

    // Category title to its entries, in delivery order; an empty object when
    // the language has none. The page marks entries "expanded" in place.
    Json& faqOf(const QString& language);
    bool hasFaq(const QString& language) const;

private:
    std::shared_ptr<ApiClient> client_;
    LocaleModel& model_;
    FaqHooks hooks_;
    QHash<QString, Json> faqByLanguage_;
};

// The FAQ entry of an item: see `FaqService`. A "field_links" text that does
// not decode stays as it is.
Json prepareFaqEntry(const ContentItem& item, const ContentLinkBases& bases);

// Whether an item's "field_apps" (ids separated by "|", any case) lets the app see it.
bool isFaqForApp(const ContentItem& item, const QString& appId);

}  // namespace app
