// The home screen offscreen on a real app root: the connect ring's
// drawing and turn, the entitlement check of the saved selection, and what
// a press does when its page has gone before the answer came.
#include "connection/widgets/home_screen.h"
#include "vpn_controller_test_peer.h"

#include "connection/node_store.h"
#include "connection/registered_controller_services.h"
#include "connection/vpn_controller.h"
#include "connection/widgets/connect_ring.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/menu_lists.h"
#include "foundation/startup.h"
#include "foundation/startup_loads.h"
#include "foundation/vpn_channel.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/root_navigation_context.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_platform.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace app::testing {
namespace {

constexpr double pi = std::numbers::pi;

// A user whose record, admin right and plan are plain members, set by a test before it shows the
// page.
class FakeHomeUser final : public HomeUser {
public:
    bool hasRecord() const override { return record; }
    bool isSignedIn() const override { return record; }
    std::chrono::seconds remainingPlanTime() const override { return std::chrono::hours(1); }
    QString remainingDataText() const override { return QStringLiteral("1 GB"); }
    // Without a record there is no plan at all, which is different from the free plan: the
    // selection check must then leave the selection alone.
    std::optional<QString> planType() const override { return record ? std::optional<QString>(plan) : std::nullopt; }
    bool isAdmin() const override { return admin; }
    // Ends at once, so a press goes straight on to the connection.
    QCoro::Task<> refreshBeforeConnect(QString) override { co_return; }

    bool record = true;
    bool admin = false;
    QString plan = QStringLiteral("free");
};

// Bounded by turns, 3000 with a wait of 1 ms each, and the result says whether the condition was
// met. qWait() also delivers deferred deletions, which processEvents() alone does not do here, and
// tests that wait for a page to be deleted depend on it.
template <typename Predicate>
bool spinUntil(Predicate done)
{
    for (int turn = 0; turn < 3000 && !done(); ++turn) {
        QCoreApplication::processEvents();
        if (!done())
            QTest::qWait(1);
    }
    return done();
}

// The runs of ring colour met walking once around the circle of the stroke.
int colourRuns(const QImage& image, double radius)
{
    const QPointF centre(image.width() / 2.0, image.height() / 2.0);
    int runs = 0;
    bool inside = false;
    // Remembers whether the walk began on colour. Twelve arcs with one lying across angle 0 are
    // counted as 13 and corrected to 12, while a closed ring is counted once and must stay at 1.
    bool first = false;
    // At the radius of 65 used below the circle is about 408 pixels long, so a step is about 0.2
    // pixels and no gap can be stepped over.
    const int steps = 2000;
    for (int step = 0; step < steps; ++step) {
        const double angle = 2 * pi * step / steps;
        const QPoint at((centre + QPointF(std::cos(angle), std::sin(angle)) * radius).toPoint());
        // Smoothed edge pixels that are no more than half opaque count as gap, which keeps the
        // ends of an arc from joining the next one.
        const bool coloured = qAlpha(image.pixel(at)) > 128;
        if (step == 0)
            first = coloured;
        if (coloured && !inside)
            ++runs;
        inside = coloured;
    }
    // A run that crosses the starting angle was counted twice.
    return first && inside && runs > 1 ? runs - 1 : runs;
}

QImage rendered(ConnectRing& ring)
{
    QImage image(ring.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined content, and the gaps are recognised by their transparency.
    image.fill(Qt::transparent);
    // DrawChildren without the window background is needed: a painted background would fill the
    // gaps and make any ring look closed.
    ring.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(ConnectRingTest, TwelveArcsLeaveGapsAndThirtyCloseTheRing)
{
    ConnectRing ring;
    for (const auto& [arcs, runs] : {std::pair{12, 12}, std::pair{30, 1}}) {
        // A ring of 140 with a stroke of 10 has the middle of its stroke at (140 - 10) / 2 = 65,
        // the radius walked below.
        ring.setLook(Qt::red, 140, 10, arcs);
        EXPECT_EQ(colourRuns(rendered(ring), 65), runs) << arcs << " arcs";
    }
}

TEST(ConnectRingTest, AReversalMidTurnKeepsTheAngleAndTurnsTheOtherWay)
{
    ConnectRing ring;
    EXPECT_DOUBLE_EQ(ring.rotation(), -pi);
    ring.setMotion(true, false);
    // A quarter of the turn is pi/2, so the ring goes from -pi to -pi/2.
    ring.setProgress(0.25);
    EXPECT_NEAR(ring.rotation(), -pi / 2, 1e-9);

    // The reversal takes the present angle as its new start, and progress counts from zero again.
    // Without that the ring would jump when a connection is broken off.
    ring.setMotion(true, true);
    EXPECT_NEAR(ring.rotation(), -pi / 2, 1e-9);
    // An eighth of a turn backwards is pi/4: -pi/2 - pi/4 = -3pi/4.
    ring.setProgress(0.125);
    EXPECT_NEAR(ring.rotation(), -3 * pi / 4, 1e-9);
    ring.setProgress(0.5);
    // A half turn on from -pi/2 passes -pi and comes out at pi/2, never outside the range.
    EXPECT_NEAR(ring.rotation(), pi / 2, 1e-9);

    // The same motion again changes nothing; a stop leaves the ring where it is.
    ring.setMotion(true, true);
    EXPECT_NEAR(ring.rotation(), pi / 2, 1e-9);
    ring.setMotion(false, false);
    EXPECT_NEAR(ring.rotation(), pi / 2, 1e-9);
    EXPECT_FALSE(ring.spinning());
}

// Puts the home page on a real AppRoot with a real controller and node store, while the host
// channel, the clock and the user are fakes. A test sets up the user and the selection first and
// then calls showHome().
class HomeScreenTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        // The models are shared by the whole process, so they are reset before the test as well as
        // after it.
        AppModels::instance().reset();
        settings_ = readySettings();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        VpnControllerServices vpn;
        addRegisteredFoundation(vpn);
        vpn.now = [this] { return clock_->now(); };
        vpn.channel = channel_;
        vpn.rootViewExists = [] { return true; };
        // Reads nodes_ at the time of the call. The member is still null here and is filled a few
        // lines below, so the controller must not ask for a node while it is being built.
        vpn.selectedNode = [this] { return nodes_->selectedNode(); };
        vpn_ = std::make_shared<VpnController>(true, std::move(vpn));
        NodeStoreServices stores;
        stores.hostAvailable = [] { return true; };
        stores.secure = secure_;
        nodes_ = std::make_shared<NodeStore>(std::move(stores));
        completeStartup();
        root_ = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>());
        root_->setPageBuilder(QStringLiteral("home"), [this](const PageRequest&) -> QWidget* {
            // Runs for each page that is built. The pages share the controller, the store and the
            // user by pointer, so that state outlives any single page.
            HomeScreenServices services;
            services.vpn = vpn_;
            services.nodes = nodes_;
            services.user = user_;
            services.settings = settings_;
            services.road.hostAvailable = [] { return true; };
            services.road.now = [this] { return clock_->now(); };
            services.road.logEvent = [this](const QString& name, const Json&) { events_.append(name); };
            // Reads the member anew on each call, so a changed count shows at the next refresh
            // without a new page.
            services.unreadMessages = [this] { return unread_; };
            services.menus = menus_;
            services.context = root_->context();
            return new HomeScreen(std::move(services));
        });
        root_->resize(420, 720);
        root_->show();
    }
    void TearDown() override
    {
        // The root goes first, because its pages use the models that are reset after it.
        root_.reset();
        resetStartupCompletion();
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }

    HomeScreen* home() const { return qobject_cast<HomeScreen*>(root_->currentPage()); }
    bool showHome()
    {
        root_->router().go(QStringLiteral("home"));
        // Navigation may need several turns of the event loop; until then home() is null, as the
        // cast fails for any other page.
        return spinUntil([this] { return home() != nullptr; });
    }
    void select(const char* type)
    {
        // The node carries the same type as the selection around it, so the two cannot contradict
        // each other in the plan check.
        NodeRecord node = NodeRecord::fromJson(Json{{"id", "1"}, {"name", "n"}, {"type", type}, {"ip", "198.18.0.1"}});
        nodes_->setSelection(NodeSelection{QString::fromLatin1(type), QStringLiteral("SG"), node});
    }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<FakeHostChannel> channel_ = std::make_shared<FakeHostChannel>();
    std::shared_ptr<VpnController> vpn_;
    std::shared_ptr<NodeStore> nodes_;
    std::shared_ptr<FakeHomeUser> user_ = std::make_shared<FakeHomeUser>();
    std::unique_ptr<AppRoot> root_;
    QStringList events_;
    int unread_ = 0;
    std::shared_ptr<MenuLists> menus_ = std::make_shared<MenuLists>();
};

TEST_F(HomeScreenTest, ASelectionTheUsersPlanDoesNotCoverIsDroppedAfterTheFirstFrame)
{
    struct Row {
        bool record;
        bool admin;
        const char* plan;
        const char* selection;
        bool kept;
    };
    // A selection stays when the plan reaches at least as high as the node, in the order free,
    // regular, vip: a vip user keeps a regular node, a regular user loses a vip one. An admin
    // keeps any node, and without a user record nothing is dropped.
    const Row rows[] = {
        {true, false, "free", "regular", false},   {true, false, "free", "vip", false},
        {true, false, "regular", "vip", false},    {true, false, "free", "free", true},
        {true, false, "regular", "regular", true}, {true, false, "vip", "vip", true},
        {true, false, "vip", "regular", true},     {true, true, "free", "vip", true},
        {false, false, "free", "vip", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.plan) + " user, " + row.selection + " node, admin " + std::to_string(row.admin));
        user_->record = row.record;
        user_->admin = row.admin;
        user_->plan = QString::fromLatin1(row.plan);
        // Selected afresh for each row, since the row before may have dropped it.
        select(row.selection);
        ASSERT_TRUE(showHome());
        // Still there while the page is built; gone (or not) once the
        // page's turn after its first frame has run, before this one.
        EXPECT_TRUE(nodes_->selection().has_value());
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        ASSERT_TRUE(spinUntil([&turned] { return turned; }));
        EXPECT_EQ(nodes_->selection().has_value(), row.kept);
    }
}

TEST_F(HomeScreenTest, APressWhosePageHasGoneEndsWithoutTouchingIt)
{
    user_->record = true;
    select("free");
    channel_->queueReply(QStringLiteral("on"), HostReply::success("1000"));
    ASSERT_TRUE(showHome());
    // The QPointer turns null when the page is deleted, which is how the test notices it further
    // down.
    QPointer<HomeScreen> page = home();
    // Past the press gap after the page was made.
    clock_->advance(200);
    page->pressConnect();
    ASSERT_TRUE(page->road().busy());
    // Holds the road beyond the life of its page, so that busy() can still be read after the page
    // has been deleted.
    const std::shared_ptr<ConnectRoad> road = page->road().shared_from_this();
    // The user leaves: a new stack, the old page is retired and deleted.
    root_->router().go(QStringLiteral("nodes"));
    ASSERT_TRUE(spinUntil([&] { return !page; }));
    ASSERT_TRUE(spinUntil([&] { return !road->busy(); }));
    // An answer that arrives after the page has gone must not open a dialog over the page the user
    // went to.
    EXPECT_TRUE(ModalOverlay::openOn(root_.get()).isEmpty());
    // The answer did reach the controller, which kept its code 1000; the page's departure does not
    // cancel the command.
    EXPECT_EQ(VpnControllerTestPeer(*vpn_).lastErrorCode(), std::optional<QString>(QStringLiteral("1000")));
    EXPECT_EQ(events_, QStringList{QStringLiteral("connection_click")});
}

TEST_F(HomeScreenTest, TheButtonFollowsTheLabelStateOfTheController)
{
    select("free");
    ASSERT_TRUE(showHome());
    HomeScreen* page = home();
    ConnectButton* button = page->connectButton();
    EXPECT_EQ(page->labelState(), QStringLiteral("disconnected"));
    EXPECT_FALSE(button->filled());
    EXPECT_EQ(button->ring()->arcCount(), 12);
    EXPECT_DOUBLE_EQ(button->strength(), 0.5);

    // Presses that follow the making of the page or one another too closely do not count, so the
    // fake clock moves on before each press.
    clock_->advance(200);
    page->pressConnect();
    // Checked before the event loop runs again: the press itself sets the ring turning, without
    // waiting for an answer.
    EXPECT_TRUE(button->ring()->spinning());
    EXPECT_FALSE(button->ring()->reversed());
    ASSERT_TRUE(spinUntil([&] { return !page->road().busy(); }));
    EXPECT_EQ(page->labelState(), QStringLiteral("connected"));
    EXPECT_TRUE(button->filled());
    // Thirty arcs close into an unbroken ring, as the ring's own test shows, and stand for
    // connected; twelve with gaps stand for disconnected.
    EXPECT_EQ(button->ring()->arcCount(), 30);
    EXPECT_FALSE(button->ring()->spinning());
    EXPECT_DOUBLE_EQ(button->strength(), 1.0);
    EXPECT_EQ(button->glow()->targetBlur(), 20);
    EXPECT_TRUE(page->minuteTimerActive());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("home_connect_label"))->text(), QStringLiteral("Connected"));

    clock_->advance(200);
    page->pressConnect();
    // Disconnecting turns the ring the other way, so the direction tells the user which change is
    // running.
    EXPECT_TRUE(button->ring()->reversed());
    ASSERT_TRUE(spinUntil([&] { return !page->road().busy(); }));
    EXPECT_EQ(page->labelState(), QStringLiteral("disconnected"));
    EXPECT_FALSE(page->minuteTimerActive());
    EXPECT_EQ(button->glow()->targetBlur(), 0);
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

// The top bar's actions come from the configured list; only the inbox's
// carries the unread count, and only while there is one.
TEST_F(HomeScreenTest, TheInboxActionCarriesTheUnreadCount)
{
    menus_->set(
        MenuList::HomeBarActions,
        Json::array({Json{{"route", "store"}, {"icon", 0xE8CC}}, Json{{"route", "inAppMessage"}, {"icon", 0xE7F4}}}));
    ASSERT_TRUE(showHome());
    HomeScreen* page = home();
    struct Row {
        int unread;
        QString badge;  // empty: none
    };
    // The rows run 0, 7, 1, 0 on one page, so the badge has to appear, change its number and
    // disappear again.
    for (const Row& row : {Row{0, {}}, Row{7, QStringLiteral("7")}, Row{1, QStringLiteral("1")}, Row{0, {}}}) {
        SCOPED_TRACE(row.unread);
        unread_ = row.unread;
        page->refreshScreen();
        // A widget given to deleteLater() remains a child until this event is delivered. Without
        // it findChildren() could also return the buttons of the row before.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList routes;
        QStringList badges;
        for (QPushButton* action : page->findChildren<QPushButton*>(QStringLiteral("home_bar_action"))) {
            // The route is recorded with each badge below, so a count on the wrong action would
            // read "store 7" and fail the comparison.
            routes << action->property("route").toString();
            for (QLabel* badge : action->findChildren<QLabel*>(QStringLiteral("home_unread_badge")))
                badges << action->property("route").toString() + QLatin1Char(' ') + badge->text();
        }
        EXPECT_EQ(routes, (QStringList{QStringLiteral("store"), QStringLiteral("inAppMessage")}));
        EXPECT_EQ(badges,
                  row.badge.isEmpty() ? QStringList() : QStringList{QStringLiteral("inAppMessage ") + row.badge});
    }
}

}  // namespace
}  // namespace app::testing
