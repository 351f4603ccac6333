/*
 * Drives a TrayMenu over a fake tray, a fake window manager and a VPN controller whose fields the
 * test sets, then reads back labels, icon and window operations. The menu gets locale, VPN state
 * and region through callbacks, so a test can change vpn_ after makeMenu and the next call sees
 * the change. Those callbacks point into the fixture, so the menu must not outlive it; the tests
 * keep it as a local variable.
 */
#include "foundation/tray_menu.h"

#include "foundation/asset_paths.h"
#include "foundation/locale_model.h"
#include "foundation/vpn_control.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_platform.h"

namespace app::testing {
namespace {

// A controller whose state the test sets.
class StateVpn final : public VpnControl {
public:
    QCoro::Task<> requestAccess() override { co_return; }
    QCoro::Task<> readEngineProperties() override { co_return; }
    QCoro::Task<> refreshStatus(bool, std::optional<bool>, bool) override { co_return; }
    // The only coroutine here that leaves a trace. It does not clear tunneled or connected, so
    // code under test cannot rely on those flags falling after the call.
    QCoro::Task<> turnOff() override
    {
        turnedOff = true;
        co_return;
    }
    bool isTunneled() const override { return tunneled; }
    bool isConnected() const override { return connected; }
    int internetState() const override { return internet; }
    int internetTestsRunning() const override { return tests; }
    bool usesHelperBackEnd() const override { return false; }

    bool tunneled = false;
    bool connected = false;
    // The tests set 1 for a tunnel whose internet access has been verified.
    int internet = 0;
    int tests = 0;
    bool turnedOff = false;
};

class TrayMenuTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        locale_.setLanguageCode(QStringLiteral("en"));
        // The region placeholder in the connected text is filled from the region callback in
        // makeMenu, which gives "Connected Tokyo".
        locale_.mergeTable(QStringLiteral("en"),
                           {{"tray_show", "Show"},
                            {"tray_hide", "Hide"},
                            {"tray_quit", "Quit"},
                            {"tray_status_disconnected", "Disconnected"},
                            {"tray_status_connected", "Connected {{region}}"},
                            {"tray_status_internet_unverified", "Unverified"}});
    }

    TrayMenu makeMenu()
    {
        return TrayMenu({tray_,
                         window_,
                         [this] { return &locale_; },
                         [this] { return &vpn_; },
                         [] { return QStringLiteral("Tokyo"); },
                         [this](const QString& path) {
                             // Records the path before answering with fixed bytes, so a test can
                             // check which icons were loaded and in what order.
                             loaded_.append(path);
                             return QByteArray("png");
                         },
                         [] { return true; },
                         {},
                         assets_});
    }

    LocaleModel locale_;
    StateVpn vpn_;
    std::shared_ptr<FakeTray> tray_ = std::make_shared<FakeTray>();
    std::shared_ptr<FakeWindowManager> window_ = std::make_shared<FakeWindowManager>();
    QStringList loaded_;
    // A bundle of the paths in `present_`, for the brask source alias.
    QStringList present_;
    // The exists callback looks at present_ when it is called, not when the resolver is built, so
    // a test can fill the list afterwards.
    std::shared_ptr<AssetResolver> assets_ = std::make_shared<AssetResolver>(AssetSources{
        .exists = [this](const QString& path) { return present_.contains(path); },
        .root = std::nullopt,
        .sourceAlias = [] { return QStringLiteral("brask"); },
        .themeName = {},
        .languageCode = {},
    });
};

TEST_F(TrayMenuTest, TheStatusLineFollowsTheConnection)
{
    TrayMenu menu = makeMenu();
    EXPECT_EQ(menu.statusText(), QStringLiteral("Disconnected"));
    vpn_.connected = true;
    vpn_.tests = 1;  // no "validating" text in the table: the next key answers
    EXPECT_EQ(menu.statusText(), QStringLiteral("Unverified"));
    // The test count is still 1 here, so a verified tunnel takes precedence over a check that is
    // still running.
    vpn_.tunneled = true;
    vpn_.internet = 1;
    EXPECT_EQ(menu.statusText(), QStringLiteral("Connected Tokyo"));
}

TEST_F(TrayMenuTest, AHiddenWindowHasNoHideEntryAndItemsKeepTheirIds)
{
    TrayMenu menu = makeMenu();
    menu.setUpTray();
    // Noted before the rebuild and the hide below, to prove that an entry keeps its id even when
    // the entries around it change.
    const int showId = tray_->idOf(QStringLiteral("Show"));
    menu.rebuildTrayMenu();
    EXPECT_EQ(tray_->labels(), (QStringList{"Disconnected", "-", "Show", "Hide", "-", "Quit"}));
    // The click goes through the tray's listener, and the menu is rebuilt by that alone: the Hide
    // entry is gone without another call to rebuildTrayMenu.
    tray_->listener.menuItemClicked(tray_->idOf(QStringLiteral("Hide")));
    EXPECT_EQ(tray_->labels(), (QStringList{"Disconnected", "-", "Show", "-", "Quit"}));
    EXPECT_EQ(tray_->idOf(QStringLiteral("Show")), showId);
    EXPECT_TRUE(tray_->toolTip.contains(QStringLiteral("Disconnected")));
    tray_->listener.menuItemClicked(99999);  // unknown: nothing
    // A minimised window has to be restored as well as shown. The operations must end with show,
    // so the restore comes before it.
    window_->setMinimized(true);
    tray_->listener.leftMouseDown();
    EXPECT_TRUE(window_->operations().endsWith(QStringLiteral("show")));
    EXPECT_TRUE(window_->operations().contains(QStringLiteral("restore")));
}

TEST_F(TrayMenuTest, QuittingTurnsTheTunnelOffThenClosesTheWindow)
{
    TrayMenu menu = makeMenu();
    vpn_.connected = vpn_.tunneled = true;
    run(menu.quitApp());
    EXPECT_TRUE(vpn_.turnedOff);
    // The whole list is compared, so the window is hidden before it is destroyed and nothing else
    // is done to it.
    EXPECT_EQ(window_->operations(), (QStringList{"hide", "destroy"}));
}

TEST_F(TrayMenuTest, TheIconShowsAVerifiedTunnelAndFallsBackToTheGenericIcon)
{
    // Only the plain alias icon exists in the bundle. The first refresh, without a tunnel, loads
    // it; the second, with a verified tunnel, finds no alias icon for that state and loads
    // assets/images/icon.png.
    present_ = {QStringLiteral("assets/images/alias/brask/app_icon.png")};
    TrayMenu menu = makeMenu();
    menu.refreshTrayIcon();
    vpn_.tunneled = true;
    vpn_.internet = 1;
    menu.refreshTrayIcon();
    EXPECT_EQ(loaded_, (QStringList{"assets/images/alias/brask/app_icon.png", "assets/images/icon.png"}));
    EXPECT_EQ(tray_->icon, QByteArray("png"));
}

}  // namespace
}  // namespace app::testing
