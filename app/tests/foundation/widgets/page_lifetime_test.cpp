// A page lives as long as its stack entry: its typed text and selected tab
// survive a page pushed over it, an applied configuration and a switch of
// language, which re-translates it in place; a step that resumes after its
// page has left the stack leaves the page alone.
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/menu_lists.h"
#include "foundation/page_guard.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_page.h"
#include "foundation/widgets/app_root.h"

#include "harness/fake_platform.h"
#include "widget_test_support.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace app::testing {
namespace {

// What a page waits on: the reply of a request the test answers.
class PendingReply final : public QObject {
    Q_OBJECT

public:
    void answer() { Q_EMIT answered(); }

Q_SIGNALS:
    void answered();
};

// A page with state of its own (typed text, a selected tab) and one step
// that resumes after a reply; it counts what reached it of `changes`.
class StatefulPage final : public AppPage {
public:
    StatefulPage(PendingReply& reply, int& resumed, ConfigChanges& changes) : resumed_(resumed)
    {
        auto* column = new QVBoxLayout(this);
        title_ = new QLabel;
        title_->setObjectName(QStringLiteral("stateful_title"));
        column->addWidget(title_);
        field_ = new QLineEdit;
        field_->setObjectName(QStringLiteral("stateful_field"));
        column->addWidget(field_);
        tabs_ = new QTabBar;
        tabs_->addTab(QStringLiteral("one"));
        tabs_->addTab(QStringLiteral("two"));
        column->addWidget(tabs_);
        connect(&changes, &ConfigChanges::changed, this, [this] { ++configChanges; });
        retranslate();
        waitForReply(reply);
    }

    void retranslate() override { title_->setText(translated(QStringLiteral("languages_title"))); }

    QLabel* title_;
    QLineEdit* field_;
    QTabBar* tabs_;
    int configChanges = 0;

private:
    QCoro::Task<> waitForReply(PendingReply& reply)
    {
        const auto page = guardPage(this);
        co_await qCoro(&reply, &PendingReply::answered);
        if (!page)
            co_return;
        ++page->resumed_;
        page->field_->setText(QStringLiteral("answered"));
    }

    int& resumed_;
};

class PageLifetimeTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        readySettings();
        LocaleModel& model = AppModels::instance().locale();
        for (const QString& code : LocaleModel::supportedLanguages())
            model.loadBuiltInTable(QStringLiteral(BRASK_ASSET_SOURCE_DIR "/lib/l10n"), code);
        model.setLanguageCode(QStringLiteral("en"));
        completeStartup();
        AppRootServices services;
        const ConfigValueSource values = [this](const QString& key) { return configValue(values_, key); };
        services.menus = [lists = std::make_shared<MenuLists>(TargetingSources{}, changes_, values)] { return lists; };
        services.configChanges = changes_;
        services.configValue = values;
        root_ = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>(),
                                          std::move(services));
        for (const char* name : {"setting", "about"}) {
            root_->setPageBuilder(QLatin1String(name),
                                  [this](const PageRequest&) { return new StatefulPage(reply_, resumed_, *changes_); });
        }
        root_->resize(420, 720);
        root_->show();
    }
    void TearDown() override
    {
        root_.reset();
        resetStartupCompletion();
        WidgetTest::TearDown();
    }

    // Runs the loop's work and the deletions it left, as the running loop would.
    static void settleAndDelete()
    {
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    StatefulPage* current() const { return dynamic_cast<StatefulPage*>(root_->currentPage()); }

    const std::shared_ptr<ConfigChanges> changes_ = std::make_shared<ConfigChanges>();
    // The configuration's values the root and its menus read when asked.
    ConfigValueSource values_;
    std::unique_ptr<AppRoot> root_;
    PendingReply reply_;
    int resumed_ = 0;
};

TEST_F(PageLifetimeTest, APageKeepsItsStateThroughPushPopConfigurationAndLanguage)
{
    root_->router().go(QStringLiteral("setting"));
    StatefulPage* page = current();
    ASSERT_TRUE(page);
    const QPointer<StatefulPage> alive(page);
    page->field_->setText(QStringLiteral("typed by hand"));
    page->tabs_->setCurrentIndex(1);
    const QString english = page->title_->text();

    // A page pushed over it and popped again.
    root_->router().push(QStringLiteral("faq"));
    EXPECT_EQ(root_->currentPage()->objectName(), QStringLiteral("faq"));
    root_->router().pop();
    settle();
    EXPECT_EQ(root_->currentPage(), page);

    // An applied configuration: new values told, a replaced menu, and the
    // locale's listeners told, as the configuration service does.
    const int changesBefore = page->configChanges;
    values_ = [](const QString& key) -> std::optional<Json> {
        return key == QLatin1String("menu_font_scale") ? std::optional<Json>(Json(1.5)) : std::nullopt;
    };
    changes_->notify();
    root_->menuLists()->set(MenuList::Side,
                            defaultSideMenus(root_->menuLists()->targeting(), root_->menuLists()->configValue()));
    Q_EMIT AppModels::instance().locale().changed();
    settle();
    EXPECT_EQ(root_->currentPage(), page);
    EXPECT_EQ(page->configChanges, changesBefore + 1) << "changes within one turn are told once";

    // A switch of language re-translates in place.
    AppModels::instance().locale().applyLanguage(QStringLiteral("zh_hans"));
    settle();
    ASSERT_TRUE(alive);
    EXPECT_EQ(root_->currentPage(), page);
    EXPECT_NE(page->title_->text(), english);
    EXPECT_EQ(page->title_->text(), translateKey(AppModels::instance().locale(), QStringLiteral("languages_title")));

    EXPECT_EQ(page->field_->text(), QStringLiteral("typed by hand"));
    EXPECT_EQ(page->tabs_->currentIndex(), 1);
    EXPECT_EQ(resumed_, 0);
    EXPECT_TRUE(guardPage(page));
    reply_.answer();
    settle();
    EXPECT_EQ(resumed_, 1) << "a step of a page on the stack resumes";
}

TEST_F(PageLifetimeTest, AStepResumedAfterItsPageWasPoppedDoesNothing)
{
    root_->router().go(QStringLiteral("setting"));
    StatefulPage* below = current();
    root_->router().push(QStringLiteral("about"));
    const QPointer<StatefulPage> popped(current());
    ASSERT_TRUE(popped);
    ASSERT_NE(popped.data(), below);

    root_->router().pop();
    // The reply lands before the popped page is deleted: its guard already
    // answers null, so only the step of the page still on the stack goes on.
    ASSERT_TRUE(popped);
    EXPECT_FALSE(guardPage(popped.data()));
    EXPECT_FALSE(guardPage(popped->field_));
    reply_.answer();
    settle();
    ASSERT_TRUE(popped);
    EXPECT_EQ(resumed_, 1);
    EXPECT_EQ(popped->field_->text(), QString());
    EXPECT_EQ(below->field_->text(), QStringLiteral("answered"));

    settleAndDelete();
    EXPECT_FALSE(popped) << "the popped page is deleted once the loop is back";
    EXPECT_EQ(root_->pageFor(root_->router().top().key), below);
}

// Going elsewhere replaces the whole stack: every page of it leaves, and a
// page built for the new branch starts empty.
TEST_F(PageLifetimeTest, GoingElsewhereDropsThePagesOfTheOldStack)
{
    root_->router().go(QStringLiteral("setting"));
    const QPointer<StatefulPage> old(current());
    old->field_->setText(QStringLiteral("left behind"));
    root_->router().go(QStringLiteral("setting"));
    settleAndDelete();
    EXPECT_FALSE(old);
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->field_->text(), QString());
}

}  // namespace
}  // namespace app::testing

#include "page_lifetime_test.moc"
