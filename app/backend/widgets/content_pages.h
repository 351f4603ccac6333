#pragma once

// The content pages of the help area: the FAQ (route "faq"), the help menu
// (route "helpMenu") and the contact page (route "contact"), which starts
// its guided tour when it opens.

#include "foundation/api_host_status.h"
#include "foundation/config_values.h"
#include "foundation/json.h"
#include "foundation/menu_lists.h"
#include "foundation/navigation_context.h"
#include "foundation/widgets/app_page.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QScrollArea;

namespace app {

class AppRoot;
class FaqService;
class PageFrame;
class RemoteImages;

// Marks the entries of `faq` (category title to entries) "expanded" whose
// title is `title` (any case), or contains it when `contain` is set, and
// removes the mark from the others; without a title none is expanded.
void markExpandedFaqEntries(Json& faq, const std::optional<QString>& title, bool contain);

// What the FAQ page reaches: the FAQ, asked whenever the page loads, draws
// or opens a question (none: the page shows its empty state), and the cache
// of the answers' images, asked whenever the page draws (none: they fail).
struct FaqPageServices {
    std::function<std::shared_ptr<FaqService>()> faq;
    std::function<RemoteImages*()> images;
    // What the page's frame shows of the API host and starts.
    ApiHostActions hostActions;
    // The context the "more" link, the answers' link buttons and the links
    // in answers open on; none opens none.
    ContextPointer context;
    // The configuration's values: "faq_link" is the "more" button's link.
    ConfigValueSource configValue;
};

// The FAQ of the current language, by category, each question a row that
// opens to its HTML answer and link buttons. Objects: "faq_progress",
// "faq_more", "faq_empty", "faq_refresh", "faq_category", "faq_entry",
// "faq_question", "faq_answer", "faq_link".
class FaqPage final : public AppPage {
    Q_OBJECT

public:
    FaqPage(FaqPageServices services, std::optional<QString> title, bool contain, QWidget* parent = nullptr);

    void retranslate() override;
    bool isLoading() const { return loading_; }

private:
    QCoro::Task<> load(bool force);
    QCoro::Task<> checkMoreLink();
    void rebuild();
    QWidget* content();
    QWidget* entryRow(const std::string& category, size_t index, const Json& entry);
    void toggle(const std::string& category, size_t index);
    void updateMoreButton();

    std::shared_ptr<FaqService> faqService() const;
    RemoteImages* images() const;

    FaqPageServices services_;
    std::optional<QString> title_;
    bool contain_;
    bool loading_ = false;
    bool moreLinkOpens_ = false;
    PageFrame* frame_;
    QPushButton* more_;
    QScrollArea* scroll_;
};

// The help page: one section per group of the help menu of `menus`, whose
// rows open their routes on `context`. Its frame, like the contact page's,
// gets `hostActions`; both are made afresh as `changes` tells of a new
// configuration.
QWidget* makeHelpPage(ContextPointer context, std::shared_ptr<MenuLists> menus, ApiHostActions hostActions = {},
                      std::shared_ptr<ConfigChanges> changes = nullptr, ConfigValueSource configValue = {});
// The contact page of `menus` over `context`, with the "contact" tour started.
QWidget* makeContactPageWithTour(ContextPointer context, std::shared_ptr<MenuLists> menus,
                                 ApiHostActions hostActions = {}, std::shared_ptr<ConfigChanges> changes = nullptr,
                                 ConfigValueSource configValue = {});

// Installs the three pages' builders on `root`, the FAQ page's over the
// registered FAQ, the menu pages' over the root's menu lists, each frame
// with the root's host actions.
void registerContentPages(AppRoot& root);

}  // namespace app
