// The FAQ page over the FAQ of testing/backend (real HTTPS): which questions
// a route opens, the app filter, link buttons and their launch, opening and
// closing a question, the forced refresh of an empty FAQ and when the "more"
// button shows; and the help page's groups.
#include "backend/widgets/content_pages.h"

#include "backend/faq_service.h"
#include "backend/widgets/html_body_view.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/link_launcher.h"
#include "foundation/locale_model.h"
#include "foundation/menu_lists.h"
#include "foundation/theme.h"
#include "foundation/widgets/menu_row.h"

#include "backend/backend_fixture.h"
#include "harness/fake_navigation.h"

#include <QApplication>
#include <QPushButton>

namespace app::testing {
namespace {

// Tests first mark questions in plain JSON, then drive whole FAQ pages against the test backend,
// and last build a help page from menu lists without it. A page is opened through one helper that
// waits for loading to end and lets queued work and deletions run, so its rows can then be looked
// up by object name and question text. Pages within one test share the fixture's FAQ service, so a
// second page can reuse what the first fetched, and the backend's request log shows whether it
// did. Links go to a fake launcher that records them.
const std::string contentsPath = "/api/v3/web-contents";

// Matching ignores case and takes either the whole title or, with contain set, any title that
// holds the text. "refund" thus opens one question or two.
TEST(MarkExpandedFaqEntries, TheRouteTitleOpensItsQuestions)
{
    const Json faq = {{"Billing", {{{"title", "Refund"}}, {{"title", "Refund of gift cards"}}, {{"title", "Plans"}}}}};
    const struct {
        const char* name;
        // A missing title and an empty one both open nothing. The empty one needs its own case,
        // because an empty text is contained in every title.
        std::optional<QString> title;
        bool contain;
        std::vector<bool> expanded;
    } cases[] = {
        {"exact title, any case", QStringLiteral("rEfUnD"), false, {true, false, false}},
        {"containing the title", QStringLiteral("refund"), true, {true, true, false}},
        {"no such title", QStringLiteral("shipping"), true, {false, false, false}},
        {"no title", std::nullopt, true, {false, false, false}},
        {"an empty title", QString(), true, {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function changes its argument, so each case works on a fresh copy.
        Json marked = faq;
        // Plants a mark on a question that no case should open. Reading with a default cannot tell
        // a false mark from a missing one, hence the separate check that the key is gone.
        marked["Billing"][2]["expanded"] = true;
        markExpandedFaqEntries(marked, c.title, c.contain);
        std::vector<bool> expanded;
        for (const Json& entry : marked["Billing"])
            expanded.push_back(entry.value("expanded", false));
        EXPECT_EQ(expanded, c.expanded);
        EXPECT_FALSE(marked["Billing"][2].contains("expanded")) << "a mark that no longer holds is removed";
    }
}

class ContentPagesTest : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        AppModels::instance().reset();
        resetTheme();
        FaqHooks hooks;
        // The entry meant for another app is filtered out against this identifier.
        hooks.appId = [] { return QStringLiteral("brask"); };
        // Two different bases let the tests tell them apart: the answer's image must come from the
        // backend's address, the launched link from the site's.
        hooks.linkBases = [] {
            return ContentLinkBases{sharedBackend().base(), QStringLiteral("https://www.example.org/"),
                                    QStringLiteral("en")};
        };
        // The service takes its locale from the shared models, so it is made after they are reset.
        faq = std::make_shared<FaqService>(client, AppModels::instance().locale(), hooks);
        navigation->launcher = launcher;
    }
    void TearDown() override
    {
        // Released before the models whose locale it was given are reset.
        faq.reset();
        AppModels::instance().reset();
        BackendFixture::TearDown();
    }

    // The page once its load and link check have ended.
    std::unique_ptr<FaqPage> openFaq(std::optional<QString> title = std::nullopt, bool contain = false)
    {
        auto page =
            std::make_unique<FaqPage>(FaqPageServices{.faq = [this] { return faq; },
                                                      .images = {},
                                                      .hostActions = {},
                                                      .context = context,
                                                      .configValue = [this](const QString& key) -> std::optional<Json> {
                                                          // A key that is not configured gives no value at
                                                          // all. The configuration is read at the time of the
                                                          // call, so a test sets it before opening the page.
                                                          if (!config.contains(key.toStdString()))
                                                              return std::nullopt;
                                                          return config[key.toStdString()];
                                                      }},
                                      std::move(title), contain);
        page->resize(420, 720);
        page->show();
        // The helper returns a value, so the fatal assertions, which need a void function, cannot
        // be used; after a timeout the test goes on with the page as it is.
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        settle();
        return page;
    }
    // Runs queued work first and the scheduled deletions after it; otherwise widgets already
    // replaced could still be found by name.
    static void settle()
    {
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The questions shown open, by their text.
    static QStringList openQuestions(QWidget& page)
    {
        QStringList open;
        for (QWidget* row : page.findChildren<QWidget*>(QStringLiteral("faq_entry")))
            if (row->property("expanded").toBool() && row->findChild<HtmlBodyView*>(QStringLiteral("faq_answer")))
                open.append(row->findChild<QPushButton*>(QStringLiteral("faq_question"))->text());
        return open;
    }
    // Gives null when no row has exactly this text. Most callers use the result directly, so they
    // must ask for a question that is shown.
    static QWidget* rowOf(QWidget& page, const QString& question)
    {
        for (QWidget* row : page.findChildren<QWidget*>(QStringLiteral("faq_entry")))
            if (row->findChild<QPushButton*>(QStringLiteral("faq_question"))->text() == question)
                return row;
        return nullptr;
    }

    Json config = Json::object();
    std::shared_ptr<FakeLinkLauncher> launcher = std::make_shared<FakeLinkLauncher>();
    // The page's context, whose navigation services launch links with the launcher.
    std::shared_ptr<FakeNavigationServices> navigation = std::make_shared<FakeNavigationServices>();
    // Built from the navigation services, which therefore have to be declared first.
    std::shared_ptr<FakeNavigationContext> context = std::make_shared<FakeNavigationContext>(navigation);
    std::shared_ptr<FaqService> faq;
};

TEST_F(ContentPagesTest, TheRouteOpensTheQuestionsOfItsTitle)
{
    const auto exact = openFaq(QStringLiteral("REFUND"), false);
    EXPECT_EQ(openQuestions(*exact), QStringList{QStringLiteral("Refund")});
    // Two categories; the entry for another app is not among the questions.
    EXPECT_EQ(exact->findChildren<HtmlBodyView*>(QStringLiteral("faq_category")).size(), 2);
    // The total over both categories.
    EXPECT_EQ(exact->findChildren<QWidget*>(QStringLiteral("faq_entry")).size(), 4);
    EXPECT_FALSE(rowOf(*exact, QStringLiteral("Only for the other app")));
    // The answer is shown as its text, its image from the backend's content proxy.
    const auto* answer =
        rowOf(*exact, QStringLiteral("Refund"))->findChild<HtmlBodyView*>(QStringLiteral("faq_answer"));
    EXPECT_EQ(answer->plainText(), QStringLiteral("Ask for a refund within 7 days."));
    EXPECT_TRUE(answer->html().contains(sharedBackend().base() + QStringLiteral("/proxy/web-content/en/refund.png")));

    const auto containing = openFaq(QStringLiteral("refund"), true);
    // The extra parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(openQuestions(*containing),
              (QStringList{QStringLiteral("Refund"), QStringLiteral("Refund of gift cards")}));
}

TEST_F(ContentPagesTest, ALinkButtonPerDecodableLinkLaunchesTheRewrittenLink)
{
    const auto page = openFaq(QStringLiteral("refund"), true);
    const QList<QPushButton*> refundLinks =
        rowOf(*page, QStringLiteral("Refund"))->findChildren<QPushButton*>(QStringLiteral("faq_link"));
    // Fatal, because the lines below take the first button of the list.
    ASSERT_EQ(refundLinks.size(), 1);
    EXPECT_EQ(refundLinks.front()->text(), QStringLiteral("Refund policy"));
    // The gift-card entry's links do not decode: no button.
    EXPECT_TRUE(rowOf(*page, QStringLiteral("Refund of gift cards"))
                    ->findChildren<QPushButton*>(QStringLiteral("faq_link"))
                    .isEmpty());

    refundLinks.front()->click();
    // The launch does not have to happen within the click, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return !launcher->launched.isEmpty(); }));
    EXPECT_EQ(launcher->launched, QList<QUrl>{QUrl(QStringLiteral("https://www.example.org/refund"))});
    EXPECT_EQ(events(QStringLiteral("launch_url_faq")).size(), 1u);
}

TEST_F(ContentPagesTest, TappingAQuestionOpensAndClosesIt)
{
    const auto page = openFaq();
    EXPECT_TRUE(openQuestions(*page).isEmpty());
    const QString question = QStringLiteral("How do I connect?");
    // The row is looked up again for every click instead of being kept, so the test also holds if
    // toggling rebuilds the rows.
    rowOf(*page, question)->findChild<QPushButton*>(QStringLiteral("faq_question"))->click();
    settle();
    EXPECT_EQ(openQuestions(*page), QStringList{question});
    rowOf(*page, question)->findChild<QPushButton*>(QStringLiteral("faq_question"))->click();
    settle();
    EXPECT_TRUE(openQuestions(*page).isEmpty());
}

TEST_F(ContentPagesTest, AnEmptyFaqOffersARefreshThatFetchesAgain)
{
    // Has to be in place before the page opens. It answers a single request: the refresh further
    // down already receives the normal FAQ.
    backend().server->pushOverride(contentsPath,
                                   overrideWith(200, std::string(R"({"data": {"status": "ok", "content": []}})")));
    const auto page = openFaq();
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("faq_empty")));
    EXPECT_TRUE(page->findChildren<QWidget*>(QStringLiteral("faq_entry")).isEmpty());
    ASSERT_EQ(backend().logOf(contentsPath).size(), 1u);

    // Opened again, the page finds the FAQ fetched and asks nothing.
    openFaq();
    // An empty answer counts as fetched too; otherwise each visit would ask the backend again.
    EXPECT_EQ(backend().logOf(contentsPath).size(), 1u);

    // The button bypasses what the service already holds, hence the second request.
    page->findChild<QPushButton*>(QStringLiteral("faq_refresh"))->click();
    EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    settle();
    EXPECT_EQ(backend().logOf(contentsPath).size(), 2u);
    EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("faq_entry")).size(), 4);
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("faq_empty")));
}

TEST_F(ContentPagesTest, TheMoreButtonNeedsAnOpenableLinkAndItsText)
{
    const struct {
        const char* name;
        std::optional<std::string> link;
        // No value stands for the usual "More"; an empty string is a real, empty label and hides
        // the button.
        std::optional<QString> label;
        bool shown;
    } cases[] = {
        {"an openable link", "https://www.example.org/faq", std::nullopt, true},
        {"no link", std::nullopt, std::nullopt, false},
        {"a link the system cannot open", "ftp://files.example.org/faq", std::nullopt, false},
        {"an empty text", "https://www.example.org/faq", QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts over so that the link of the case before does not remain.
        config = Json::object();
        if (c.link)
            config["faq_link"] = *c.link;
        AppModels::instance().locale().mergeTable(
            QStringLiteral("en"), {{QStringLiteral("faq_more"), c.label.value_or(QStringLiteral("More"))}});
        const auto page = openFaq();
        auto* more = page->findChild<QPushButton*>(QStringLiteral("faq_more"));
        // The button exists in every case; only its visibility depends on the link and the text.
        ASSERT_TRUE(more);
        EXPECT_EQ(more->isVisibleTo(page.get()), c.shown);
        // Only one case is shown. The launcher and the recorded events are not cleared between
        // cases, so a second shown case would find the list already filled and the event count
        // above one.
        if (c.shown) {
            more->click();
            ASSERT_TRUE(waitUntil([&] { return !launcher->launched.isEmpty(); }));
            EXPECT_EQ(launcher->launched.back(), QUrl(QString::fromStdString(*c.link)));
            EXPECT_EQ(events(QStringLiteral("launch_url_faq_more")).size(), 1u);
        }
    }
}

TEST_F(ContentPagesTest, TheHelpPageShowsTheNonEmptyGroupsAndDisablesUnopenableItems)
{
    const auto menus = std::make_shared<MenuLists>();
    // Three groups: one with a usable and an unusable item, one whose only item is excluded, and
    // one with a single item. Two sections should remain.
    menus->set(MenuList::Help, Json::parse(R"([
        [{"route": "faq", "title": "menu_faq"}, {"route": "ftp://files.example.org", "title": "Files",
          "external": true, "valid_route": false}],
        [{"route": "about", "title": "About", "is_excluded": true}],
        [{"route": "website", "title": "Site", "external": true}]
    ])"));
    const std::unique_ptr<QWidget> page(makeHelpPage(nullptr, menus));
    settle();
    EXPECT_EQ(page->findChildren<MenuSection*>().size(), 2) << "the all-excluded group is left out";
    // Rows are named "help_" followed by the item's route.
    auto* files = page->findChild<MenuRow*>(QStringLiteral("help_ftp://files.example.org"));
    ASSERT_TRUE(files);
    // An item whose route is marked invalid stays in the list but cannot be chosen.
    EXPECT_FALSE(files->isEnabled());
    auto* faq = page->findChild<MenuRow*>(QStringLiteral("help_faq"));
    ASSERT_TRUE(faq);
    EXPECT_TRUE(faq->isEnabled());
}

}  // namespace
}  // namespace app::testing
