// Network repair from the route action "repairNetwork" on the real app root:
// the confirmation, the loading overlay and the success dialog as overlays,
// the controller over the fake host channel on the fake clock, and the host
// checks of the registered host discovery against testing/backend on
// loopback.
#include "backend/backend_services.h"
#include "connection/widgets/page_repair_view.h"

#include "vpn_controller_fixture.h"
#include "../backend/loopback_backend.h"

#include "backend/api_client.h"
#include "backend/api_host_discovery.h"
#include "backend/decode_semaphore.h"
#include "backend/tcp_message_transport.h"
#include "connection/discovery_repair_hosts.h"
#include "foundation/app_models.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_services.h"
#include "foundation/route_opener.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/root_navigation_context.h"
#include "harness/fake_navigation.h"
#include "harness/fake_platform.h"
#include "harness/shown_app_root.h"

#include <QLabel>
#include <QPushButton>

namespace app::testing {
namespace {

using std::chrono::milliseconds;

// The order of the members counts: server is built from certificates, so certificates has to be
// declared first and is destroyed last.
struct RepairBackend {
    TestCertificates certificates;
    LoopbackBackend server{certificates, 1};
    QString refusing = refusingHost();

    QString good() const { return server.https(); }
};

RepairBackend& repairBackend()
{
    // Built on first use and shared by the tests of this program, which is why SetUp resets the
    // server before each of them.
    static RepairBackend backend;
    return backend;
}

class PageRepairViewTest : public VpnControllerFixture {
protected:
    void SetUp() override
    {
        VpnControllerFixture::SetUp();
        repairBackend().server.reset();
        AppModels::instance().reset();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        AppRootServices services;
        services.navigation = [this] { return navigation_; };
        root_ = shownAppRoot(std::move(services));
        // The page the repair is started from; a test that pops it closes the page under a running
        // repair.
        root_->router().push(text("nodes"));

        // The built-in hosts hold only the good one, so a discovery finds it.
        ApiHostDiscovery::Dependencies dependencies;
        dependencies.clock = clock_.get();
        addRegisteredFoundation(dependencies);
        dependencies.builtIn = BuiltInHosts{{}, {repairBackend().good()}, {}};
        dependencies.configValue = [](const QString&) { return std::nullopt; };
        discovery_ = std::make_shared<ApiHostDiscovery>(std::move(dependencies));
        ApiClient::Dependencies client;
        client.clock = clock_.get();
        addRegisteredFoundation(client);
        client.hosts = discovery_;
        client.messageTransport = std::make_shared<TcpMessageTransport>(std::make_shared<DecodeSemaphore>());
        client_ = std::make_unique<ApiClient>(std::move(client));
        client_->addTrustedRoots(repairBackend().certificates.ca());
        // Discovery and client need each other: the client takes the discovery when it is built,
        // and this call closes the circle afterwards with a plain pointer.
        discovery_->setClient(client_.get());
        registerReady(discovery_);

        repairHosts_ = std::make_shared<DiscoveryRepairHosts>([this] { return discovery_; });
        make(true);
        navigation_->repair = networkRepair(controller_);
    }

    void TearDown() override
    {
        // Discovery holds client_ as a plain pointer, so its background work has to end before the
        // members go.
        run(discovery_->backgroundWorkDone());
        root_.reset();
        AppModels::instance().reset();
        VpnControllerFixture::TearDown();
    }

    // Opens the route action and confirms its dialog; the repair starts.
    void confirmRepair()
    {
        // The task cannot be awaited here: it waits for the dialog that the click below answers,
        // so it is kept in a member and polled instead.
        routing_.emplace(openRoute(text("repairNetwork"), root_->context()));
        ASSERT_EQ(topTitle(), translateKey(AppModels::instance().locale(), text("repair_network_title")));
        // The confirming button bears the same object name as the one that closes the success
        // dialog.
        topPanel()->findChild<QPushButton*>(text("popup_dismiss_button"))->click();
        ASSERT_TRUE(pumpUntil([this] { return routing_->isReady() && topPanelName() == text("loading_overlay"); }));
    }

    // Turns the event loop while the fake clock moves on by itself, until
    // `done` holds.
    bool driveUntil(const std::function<bool()>& done)
    {
        // Each tick, one millisecond of real time apart, moves the fake clock by 500 ms, so a
        // pause of 1000 ms takes two ticks. The ticker is local: the clock stands still again once
        // this returns.
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [this] { timer_->advance(500); });
        ticker.start(1);
        return pumpUntil(done);
    }

    QWidget* topPanel() const
    {
        // The last overlay in the list is taken as the top one. Callers get null when none is
        // open, and topPanelName() and topTitle() turn that into an empty string.
        const QList<ModalOverlay*> open = ModalOverlay::openOn(root_.get());
        return open.isEmpty() ? nullptr : open.last()->panel();
    }
    QString topPanelName() const { return topPanel() ? topPanel()->objectName() : QString(); }
    QString topTitle() const
    {
        const QLabel* title = topPanel() ? topPanel()->findChild<QLabel*>(text("popup_title")) : nullptr;
        return title ? title->text() : QString();
    }
    QString successTitle() const
    {
        return translateKey(AppModels::instance().locale(), text("repair_network_success_title"));
    }

    // Closes the success dialog, so that nothing waits on it any more.
    void dismissSuccess()
    {
        topPanel()->findChild<QPushButton*>(text("popup_dismiss_button"))->click();
        pumpUntil([this] { return topPanel() == nullptr; });
    }

    std::unique_ptr<AppRoot> root_;
    std::shared_ptr<ApiHostDiscovery> discovery_;
    std::unique_ptr<ApiClient> client_;
    // Empty in a test that does not open the route.
    std::optional<QCoro::Task<>> routing_;
    std::shared_ptr<FakeNavigationServices> navigation_ = std::make_shared<FakeNavigationServices>();
};

TEST_F(PageRepairViewTest, ConfirmedRepairShowsLoadingThenReconnectsAndShowsSuccess)
{
    // The host is known and healthy before the repair, so a single ping settles the host check, as
    // the log shows below.
    discovery_->setCurrentHost(repairBackend().good());
    discovery_->setHostHealthy(true);
    connectTunnel();
    // Marks the end of the calls made by connecting, so methodsFrom(before) lists what the repair
    // itself did.
    const qsizetype before = channel_->calls().size();

    confirmRepair();
    ASSERT_TRUE(driveUntil([this] { return topTitle() == successTitle(); }));

    // The loading overlay has gone; the success dialog is the only overlay.
    EXPECT_EQ(ModalOverlay::openOn(root_.get()).size(), 1);
    const QLabel* icon = topPanel()->findChild<QLabel*>(text("repair_success_icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->text(), iconGlyphText(0xE159));
    EXPECT_TRUE(icon->styleSheet().contains(text("font-size: 60px"))) << icon->styleSheet().toStdString();
    EXPECT_EQ(topPanel()->findChildren<QLabel*>(text("popup_line")).size(), 0);
    // The repair switches the tunnel off, sends token, hive and routing again, and then switches
    // it on; the order is compared too.
    EXPECT_EQ(methodsFrom(before),
              (QStringList{text("off"), text("set_token"), text("set_hive"), text("set_force_routing"), text("on")}));
    EXPECT_TRUE(controller_->isTunneled());
    EXPECT_EQ(repairBackend().server.log("/api/v3/ping").size(), 1u);
    dismissSuccess();
}

TEST_F(PageRepairViewTest, APageClosedDuringTheCheckGetsNoDialog)
{
    discovery_->setCurrentHost(repairBackend().good());
    discovery_->setHostHealthy(true);
    // The check's answer comes late enough for the page to close first.
    backend::Override slow;
    // The delay is real time, while driveUntil() hurries the fake clock alone, so the answer still
    // arrives after the pop.
    slow.delayMs = 300;
    repairBackend().server.server().pushOverride("/api/v3/ping", slow);

    confirmRepair();
    root_->router().pop();
    ASSERT_TRUE(driveUntil([this] { return topPanel() == nullptr; }));
    // No dialog is expected, so there is nothing to wait for; twenty turns of the loop give a late
    // one the chance to show up.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(topPanel(), nullptr);
    // One check: the step found the page gone and the host available.
    EXPECT_EQ(repairBackend().server.log("/api/v3/ping").size(), 1u);
    EXPECT_EQ(discovery_->currentHost(), repairBackend().good());
}

TEST_F(PageRepairViewTest, TenFailedChecksRunDiscoveryAndTheCheckAfterItSucceeds)
{
    // Checks against this host fail. Ten checks have nine pauses of one second between them; then
    // discovery picks the one built-in host and the next check succeeds.
    discovery_->setCurrentHost(repairBackend().refusing);

    confirmRepair();
    ASSERT_TRUE(driveUntil([this] { return topTitle() == successTitle(); }));

    EXPECT_EQ(sleepsOf(milliseconds(1000)), 9);
    EXPECT_EQ(discovery_->currentHost(), repairBackend().good());
    EXPECT_TRUE(discovery_->hostHealthy());
    EXPECT_EQ(ModalOverlay::openOn(root_.get()).size(), 1);
    dismissSuccess();
}

TEST_F(PageRepairViewTest, TheViewFollowsItsPageAndShowsOneSuccessDialog)
{
    // Bound to the page on top at this moment, nodes, and not to the one pushed next.
    PageRepairView view(root_.get());
    root_->router().push(text("about"));
    EXPECT_TRUE(view.isShown()) << "a covered page is still there";

    // A step re-run after discovery reports success a second time.
    view.showRepairSuccess();
    // The second call must add no dialog to the first, whether that one is already open or not;
    // the turns of the loop below would bring out another.
    view.showRepairSuccess();
    ASSERT_TRUE(pumpUntil([this] { return topTitle() == successTitle(); }));
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(ModalOverlay::openOn(root_.get()).size(), 1);
    dismissSuccess();

    // The first pop takes away about, the second the view's own page, and with that isShown()
    // turns false.
    root_->router().pop();
    root_->router().pop();
    EXPECT_FALSE(view.isShown());
}

}  // namespace
}  // namespace app::testing
