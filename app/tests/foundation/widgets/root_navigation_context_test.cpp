#include "foundation/widgets/root_navigation_context.h"

#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/clipboard_writer.h"
#include "foundation/locale_model.h"
#include "foundation/route_names.h"
#include "foundation/route_opener.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_root.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_navigation.h"
#include "harness/fake_platform.h"
#include "harness/recording_analytics.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

namespace app::testing {
namespace {

// A context that names no navigation services of its own and changes
// nothing itself.
class StandInContext final : public NavigationContext {
public:
    bool isMounted() const override { return true; }
    void go(const QString&, const QVariant&) override {}
    void goLocation(const QString&, const QVariant&) override {}
    void push(const QString&, const QVariant&) override {}
    void replace(const QString&, const QVariant&) override {}
    bool canPop() const override { return false; }
    void pop() override {}
    QString currentPath() const override { return QStringLiteral("/"); }
    QCoro::Task<std::optional<bool>> showDialog(DialogRequest) override { co_return std::nullopt; }
    void showMessage(const QString&, std::chrono::milliseconds) override {}
};

// Route and link opening on the real app root: pages on its router, the
// dialogs as overlays over it and the transient message at its bottom.
class RootNavigationContextTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        AppModels::instance().reset();
        settings_ = readySettings();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        completeStartup();
        AppRootServices services;
        services.navigation = [this] { return navigation_; };
        root_ = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>(),
                                          std::move(services));
        root_->resize(420, 720);
        root_->show();
        navigation_->clipboard = clipboard_;
    }
    void TearDown() override
    {
        root_.reset();
        resetStartupCompletion();
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }

    template <typename T>
    T* find(const char* name) const
    {
        return root_->findChild<T*>(QString::fromLatin1(name));
    }
    template <typename Predicate>
    static bool spinUntil(Predicate done)
    {
        for (int turn = 0; turn < 1000 && !done(); ++turn)
            QCoreApplication::processEvents();
        return done();
    }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<FakeClipboardWriter> clipboard_ = std::make_shared<FakeClipboardWriter>();
    std::shared_ptr<FakeNavigationServices> navigation_ = std::make_shared<FakeNavigationServices>();
    std::unique_ptr<AppRoot> root_;
};

TEST_F(RootNavigationContextTest, RoutesAndActionsReachTheRootsRouterAndOverlays)
{
    openRoute(QStringLiteral("nodes-vip"), root_->context());
    EXPECT_EQ(root_->router().top().name, QStringLiteral("nodes"));
    EXPECT_EQ(root_->currentPage()->objectName(), QStringLiteral("nodes"));

    auto notices = openRoute(QStringLiteral("notice"), root_->context());
    auto* line = find<QLabel>("popup_line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("There are no notices right now."));
    find<QPushButton>("popup_dismiss_button")->click();
    EXPECT_TRUE(spinUntil([&] { return notices.isReady(); }));

    settings_->setString(QStringLiteral("tours"), QStringLiteral("{}"));
    auto tours = openRoute(QStringLiteral("toursReset"), root_->context());
    auto* confirm = find<QPushButton>("confirm_delete_button");
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    EXPECT_TRUE(spinUntil([&] { return tours.isReady(); }));
    EXPECT_FALSE(settings_->containsKey(QStringLiteral("tours")));
    EXPECT_EQ(root_->router().currentLocation(), QStringLiteral("/"));
}

// The root's context opens every target and link as route opening does: a
// shortcut, which names no page, and a link of a scheme other than web or
// mail, which goes to the system without an analytics event.
TEST_F(RootNavigationContextTest, TheRootsContextOpensShortcutsAndLinksQuietly)
{
    auto analytics = std::make_shared<RecordingAnalytics>();
    registerReady(std::make_shared<AnalyticsService>(analytics));
    auto launcher = std::make_shared<FakeLinkLauncher>();
    navigation_->launcher = launcher;
    const ContextPointer context = root_->context();

    openNamedRoute(context, QStringLiteral("nodes-vip"));
    EXPECT_EQ(root_->router().top().name, QStringLiteral("nodes"));
    // The page opened above logs its screen view; the launch logs nothing.
    const std::size_t logged = analytics->events.size();
    openLinkQuietly(context, QStringLiteral("tg://resolve?domain=brask"));
    EXPECT_TRUE(spinUntil([&] { return !launcher->launched.isEmpty(); }));
    EXPECT_EQ(launcher->launched, QList<QUrl>{QUrl(QStringLiteral("tg://resolve?domain=brask"))});
    EXPECT_EQ(analytics->events.size(), logged) << analytics->names().join(u' ').toStdString();
}

// Route openings on the root's context use the navigation services the root
// was given; a context that names none reaches no one's.
TEST_F(RootNavigationContextTest, RouteOpeningsUseTheRootsNavigationServices)
{
    run(openRoute(QStringLiteral("logout"), root_->context()));
    EXPECT_EQ(navigation_->signOuts, 1);
    run(openRoute(QStringLiteral("deleteAccount"), root_->context()));
    EXPECT_EQ(navigation_->deletions, 1);
    run(openRoute(QStringLiteral("logout"), std::make_shared<StandInContext>()));
    run(openRoute(QStringLiteral("deleteAccount"), std::make_shared<StandInContext>()));
    EXPECT_EQ(navigation_->signOuts, 1);
    EXPECT_EQ(navigation_->deletions, 1);
}

// A dialog asked of the context answers the action chosen; the server text
// it carries (a configured notice) is shown as it is.
TEST_F(RootNavigationContextTest, ADialogOfTheContextAnswersTheActionChosen)
{
    DialogRequest request;
    request.key = QStringLiteral("signInFirst");
    request.lines = {QStringLiteral("<b>Sign in</b> to share")};
    request.actions = {{QStringLiteral("login"), QStringLiteral("Sign in")},
                       {QStringLiteral("guest"), QStringLiteral("Later")}};
    std::optional<DialogAnswer> answer;
    auto ask = [&](DialogRequest asked) -> QCoro::Task<> {
        const ContextPointer context = root_->context();
        QCoro::Task<DialogAnswer> showing = context->showDialogAnswer(std::move(asked));
        answer = co_await std::move(showing);
    };
    QCoro::Task<> asking = ask(request);
    auto* line = find<QLabel>("popup_line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    find<QPushButton>("popup_action_login")->click();
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, DialogAnswer(QStringLiteral("login")));
}

TEST_F(RootNavigationContextTest, CopyingShowsTheMessageAtTheBottomAndAGoneRootIsUnmounted)
{
    run(copyToClipboard(root_->context(), QStringLiteral("ABC"), QStringLiteral("Code")));
    EXPECT_EQ(clipboard_->text, QStringLiteral("ABC"));
    auto* message = find<QLabel>("snack_bar");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Code copied"));
    EXPECT_EQ(message->geometry().bottom(), root_->height() - 1);

    const ContextPointer context = root_->context();
    root_.reset();
    EXPECT_FALSE(context->isMounted());
}

}  // namespace
}  // namespace app::testing
