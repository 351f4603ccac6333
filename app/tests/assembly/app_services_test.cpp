// The App's assembled services: each source the assembly installs, fed by
// one applied configuration, and the effect it has where the running App
// shows or sends it (menu pages, placeholders, the controller's rule text).
#include "assembly/app_services.h"
#include "backend/backend_services.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_host_channel.h"

#include "backend/config_service.h"
#include "backend/widgets/backup_domain_dialog.h"
#include "connection/registered_controller_services.h"
#include "connection/vpn_controller.h"
#include "foundation/config_values.h"
#include "foundation/fetch_registry.h"
#include "foundation/locale_model.h"
#include "foundation/menu_item.h"
#include "foundation/menu_lists.h"
#include "foundation/navigation_services.h"
#include "foundation/secure_settings.h"
#include "foundation/service_registration.h"
#include "foundation/service_locator.h"
#include "foundation/session_links.h"
#include "foundation/vpn_channel.h"
#include "foundation/route_opener.h"
#include "foundation/router.h"
#include "foundation/startup.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/menu_pages.h"
#include "foundation/widgets/root_navigation_context.h"
#include "harness/fake_platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <memory>

namespace app::testing {
namespace {

// The rows of the table reach the fixture's helpers, so they are public.
class AppServicesTest : public AppTestFixture {
public:
    // The steps build on one another: the registry and the account are registered before the
    // controller's services are collected, and the controller exists before registerAppServices
    // receives it. Running allReady last means a test body starts with the registered services
    // ready.
    void SetUp() override
    {
        AppTestFixture::SetUp();
        // Split routing is stored before the controller is built, so a test that finds global mode
        // knows that something other than this setting caused it.
        readySettings()->setBool(QStringLiteral("globalMode"), false);
        ServiceLocator& locator = ServiceLocator::instance();
        locator.registerInstance(std::make_shared<FetchRegistry>());
        // The account model reads the stored user under the app's keychain account.
        secure_->useOptions(SecureStorageOptions::forApp(QStringLiteral("brask")));
        locator.registerInstance(std::make_shared<AppSecureAccount>());
        VpnControllerServices services = registeredControllerServices();
        // The test clock and the recording channel replace what was collected, so time stands
        // under the test's control and sent messages can be read back through channel_.
        services.now = [this] { return clock_->now(); };
        services.channel = channel_;
        vpn_ = std::make_shared<VpnController>(true, std::move(services));
        BackendServiceOptions options;
        options.builtIn = BuiltInHosts{};
        // The root is looked up at each call, not captured here, because most tests never show
        // one. The QPointer also turns null when the root is destroyed, and the services then get
        // a null context instead of a dangling one.
        options.context = [this]() -> ContextPointer { return root_ ? root_->context() : nullptr; };
        options.configChanges = configChanges_;
        // Connected before registerAppServices so that the notice of the registration itself is
        // counted too; one test expects exactly that first count.
        QObject::connect(configChanges_.get(), &ConfigChanges::changed, [this] { ++changesTold_; });
        registerAppServices(locator, vpn_, std::move(options));
        run(locator.allReady());
    }

    void TearDown() override { AppTestFixture::TearDown(); }

    // Applies the entries as the complete configuration rather than merging them: a key left out
    // of a later call is gone afterwards, which the account deletion row relies on.
    void apply(const Json& entries)
    {
        ServiceLocator::instance().get<ConfigService>()->applyConfig(Json{{"config", entries}}, QStringLiteral("en"),
                                                                     false, std::nullopt);
        // The remote menus and the rule text are sent without being waited for.
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    }

    // The object names of the rows a page shows.
    static QStringList rowsOf(QWidget* page)
    {
        // Takes ownership of the page. findChildren searches the whole widget tree, so rows nested
        // in containers are found, and the names are copied out before the page is deleted.
        QStringList names;
        for (const QWidget* child : page->findChildren<QWidget*>())
            if (child->objectName().startsWith(QLatin1String("menu_")))
                names.append(child->objectName());
        delete page;
        return names;
    }

    QString lastRules() const
    {
        for (qsizetype i = channel_->calls().size() - 1; i >= 0; --i)
            if (channel_->calls()[i].method == QLatin1String("set_rules"))
                return textOf(channel_->calls()[i].arguments["rules"]);
        return QStringLiteral("<none>");
    }

    std::shared_ptr<FakeHostChannel> channel_ = std::make_shared<FakeHostChannel>();
    std::shared_ptr<ConfigChanges> configChanges_ = std::make_shared<ConfigChanges>();
    int changesTold_ = 0;
    std::shared_ptr<VpnController> vpn_;
    // The root a test shows, whose context the services see; none until then.
    QPointer<AppRoot> root_;
};

// One row: a source, the configuration that feeds it and its effect.
struct WiredSource {
    const char* source;
    Json entries;
    // Receives the fixture so that a row can apply a second configuration or read the controller
    // and the channel.
    std::function<void(AppServicesTest&)> effect;
};

// The rows share one fixture and one set of services. The order inside the loop is therefore part
// of the test: empty the configuration, apply the row's entries, then check the effect.
TEST_F(AppServicesTest, EachWiredSourceHasItsEffectInTheAssembledApp)
{
    const WiredSource rows[] = {
        {"config values: the source the registrations hand the pages reads the applied map",
         {{"home_popup", "hello"}, {"menu_font_scale", "2"}},
         [](AppServicesTest&) {
             EXPECT_EQ(configText(&registeredConfigValue, QStringLiteral("home_popup")),
                       std::optional<QString>(QStringLiteral("hello")));
             // The configured value is the text "2", so reading 2.0 shows that numeric text is
             // converted; the fallback 1 would show up if the key were not found or not parsed.
             EXPECT_EQ(readConfigDouble(&registeredConfigValue, QStringLiteral("menu_font_scale"), 1), 2.0);
             EXPECT_EQ(ServiceLocator::instance().get<NavigationServices>()->configText(QStringLiteral("home_popup")),
                       QStringLiteral("hello"))
                 << "the notice action reads the same map";
         }},
        {"remote menus: a configured side menu appears",
         {{"menu_regions", R"([[{"route": "faq"}, {"route": "languages"}]])"}},
         [](AppServicesTest&) {
             // The setting is JSON text holding a list of regions, each a list of items. It is
             // used as the whole menu: languages is named and appears, store is not named and does
             // not.
             const QStringList rows = rowsOf(makeSideMenuPage(nullptr, registeredMenuLists()));
             EXPECT_TRUE(rows.contains(QStringLiteral("menu_languages"))) << rows.join(u' ').toStdString();
             EXPECT_FALSE(rows.contains(QStringLiteral("menu_store")));
         }},
        {"feature switch: account deletion is offered only while it is on",
         {{"acc_deletion_status", R"({"status": "on", "macos": "all"})"},
          {"account_menus", R"([[{"route": "deleteAccount"}, {"route": "about"}]])"}},
         [](AppServicesTest& test) {
             // The menu lists deleteAccount in both configurations and only the switch differs.
             // With "on" the row is offered; after the second apply drops the switch it is
             // missing, while about still shows that the configured menu took effect.
             EXPECT_TRUE(rowsOf(makeAccountMenuPage(&registeredFeatureEnabled, nullptr, registeredMenuLists()))
                             .contains(QStringLiteral("menu_deleteAccount")));
             test.apply({{"account_menus", R"([[{"route": "deleteAccount"}, {"route": "about"}]])"}});
             const QStringList rows =
                 rowsOf(makeAccountMenuPage(&registeredFeatureEnabled, nullptr, registeredMenuLists()));
             EXPECT_FALSE(rows.contains(QStringLiteral("menu_deleteAccount")));
             EXPECT_TRUE(rows.contains(QStringLiteral("menu_about")));
         }},
        {"targeting, review mode: the coupon centre and items for others leave the side menu",
         {{"app_review_switch", R"({"status": "on", "macos": "all"})"}},
         [](AppServicesTest& test) {
             EXPECT_FALSE(rowsOf(makeSideMenuPage(nullptr, registeredMenuLists()))
                              .contains(QStringLiteral("menu_couponCenter")));
             // Review mode has to be repeated because this call replaces the configuration. Of the
             // two configured items, faq excludes "appreview" and is dropped, while about has no
             // exclusion and stays.
             test.apply({{"app_review_switch", R"({"status": "on", "macos": "all"})"},
                         {"menu_regions", R"([[{"route": "faq", "exclude": ["appreview"]}, {"route": "about"}]])"}});
             const QStringList rows = rowsOf(makeSideMenuPage(nullptr, registeredMenuLists()));
             EXPECT_FALSE(rows.contains(QStringLiteral("menu_faq")));
             EXPECT_TRUE(rows.contains(QStringLiteral("menu_about")));
         }},
        {"targeting, outside review: the coupon centre is offered", Json::object(),
         [](AppServicesTest&) {
             EXPECT_TRUE(rowsOf(makeSideMenuPage(nullptr, registeredMenuLists()))
                             .contains(QStringLiteral("menu_couponCenter")));
         }},
        {"targeting, status word: a signed-out user is offered sign-in, not sign-out", Json::object(),
         [](AppServicesTest&) {
             // No user is stored in this fixture, so the account menu is built for the signed-out
             // state and the plans row is left out together with sign-out.
             const QStringList rows =
                 rowsOf(makeAccountMenuPage(&registeredFeatureEnabled, nullptr, registeredMenuLists()));
             EXPECT_TRUE(rows.contains(QStringLiteral("menu_login")));
             EXPECT_FALSE(rows.contains(QStringLiteral("menu_logout")));
             EXPECT_FALSE(rows.contains(QStringLiteral("menu_myPlans")));
         }},
        {"session placeholders: the official web domain fills its placeholder",
         {{"official_web_domain", "https://web.example.org"}},
         [](AppServicesTest&) {
             const LocaleModel locale(&registeredSessionPlaceholders);
             EXPECT_EQ(expandPlaceholders(locale, QStringLiteral("{{officialWeb}}/help")),
                       std::optional<QString>(QStringLiteral("https://web.example.org/help")));
         }},
        {"session link hosts: the official web domain gets the token, other hosts do not",
         {{"official_web_domain", "https://web.example.org"}},
         [](AppServicesTest&) {
             const SessionLinkHosts hosts = ServiceLocator::instance().get<NavigationServices>()->sessionLinkHosts();
             // The decision depends on the host of the link and not on its path: /pay on the
             // configured domain may carry the session, an address on another host may not.
             EXPECT_TRUE(mayCarrySessionSecrets(QUrl(QStringLiteral("https://web.example.org/pay")), hosts));
             EXPECT_FALSE(mayCarrySessionSecrets(QUrl(QStringLiteral("https://ads.example.net/")), hosts));
         }},
        {"api host status: the page frames read the registered host discovery",
         {{"home_popup", "hello"}},
         [](AppServicesTest&) {
             // The expected values are read from the discovery itself, so the check holds
             // whichever host is current and fails if the page frames consult another source.
             const auto discovery = ServiceLocator::instance().get<ApiHostDiscovery>();
             const ApiHostStatus status = ServiceLocator::instance().get<NavigationServices>()->apiHostStatus();
             EXPECT_EQ(status.currentHost, discovery->currentHost());
             EXPECT_EQ(status.chosen, discovery->hostHealthy());
             EXPECT_EQ(status.official, discovery->currentIsHubHost());
         }},
        {"routing modes, fixed: the configured split rules reach the controller",
         {{"routing_modes", R"({"split_domain": "fixed"})"}, {"split_tunnel_rules", "(?:.*\\.fixed\\.test)"}},
         [](AppServicesTest& test) {
             // In fixed mode the configured pattern is sent word for word, without the wrapping
             // that the dynamic mode adds to its list.
             EXPECT_EQ(test.vpn_->routingModeKey(), QStringLiteral("split_proxy_domain_included"));
             EXPECT_EQ(test.lastRules(), QStringLiteral("(?:.*\\.fixed\\.test)"));
         }},
        {"routing modes, dynamic: the user's list becomes the rule text",
         {{"routing_modes", R"({"split_domain": "dynamic"})"}, {"split_routing_domain_included_rules", "(?:dyn)"}},
         [](AppServicesTest& test) {
             EXPECT_TRUE(test.vpn_->splitModeFlags()["split_mode_configurable"].get<bool>());
             // The dynamic text joins two parenthesised alternatives with "|": a constant first
             // one, and the configured "(?:dyn)", which becomes "((?:dyn))".
             EXPECT_EQ(test.lastRules(), QStringLiteral("((?:-^-^-))|((?:dyn))"));
         }},
        {"routing modes, off: global routing whatever is stored",
         {{"routing_modes", R"({"split_domain": "off"})"}},
         [](AppServicesTest& test) {
             // SetUp stored globalMode as false, so a true answer here can only come from the
             // configured "off" overriding the stored choice.
             EXPECT_TRUE(test.vpn_->isGlobalMode());
             EXPECT_EQ(test.vpn_->routingModeKey(), QStringLiteral("global_tun"));
         }},
    };
    for (const WiredSource& row : rows) {
        SCOPED_TRACE(row.source);
        // Each row starts from the built-in menus and an empty configuration.
        apply(Json::object());
        apply(row.entries);
        row.effect(*this);
    }
}

// A ping's country and the controller's mode are what the app context is
// set up with; the country also becomes an app value.
// The pages refresh on the notice of the changes the registration was
// given: the registration itself, an applied configuration (with the menus it
// brings), a replaced menu.
TEST_F(AppServicesTest, TheRegistrationAnAppliedConfigurationAndAReplacedMenuAreTold)
{
    // Work queued on the event loop runs only when the loop turns, and one piece can queue
    // another. Several turns let such a chain finish before the counter is read.
    const auto turns = [] {
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    };
    turns();
    EXPECT_EQ(changesTold_, 1) << "the registration";
    int before = changesTold_;
    apply({{"home_popup", "hello"}});
    // Compared with "greater" because the menus applied along with the configuration may bring
    // notices of their own; replacing a single menu below must add exactly one.
    EXPECT_GT(changesTold_, before) << "the applied configuration";
    before = changesTold_;
    registeredMenuLists()->set(MenuList::Side, Json::array());
    turns();
    EXPECT_EQ(changesTold_, before + 1) << "the replaced menu";
}

TEST_F(AppServicesTest, TheDetectedCountryAndTheGlobalModeAreTheConnectionFacts)
{
    // The call names no object of this test, so the country is cleared again in the last line
    // instead of being left for a following test. The facts take the country from there and the
    // mode from the controller passed in, which is why setGlobalMode changes only the second.
    applyDetectedCountry(QStringLiteral("SG"));
    const ConnectionFacts facts = appConnectionFacts(*vpn_);
    EXPECT_FALSE(facts.globalMode);
    EXPECT_EQ(facts.country, QStringLiteral("SG"));
    EXPECT_EQ(reportedAttributes()["country"], "SG");
    vpn_->setGlobalMode(true);
    EXPECT_TRUE(appConnectionFacts(*vpn_).globalMode);
    applyDetectedCountry(QString());
}

TEST_F(AppServicesTest, TheTrayNamesTheSelectedRegion)
{
    // A missing node and an empty region both give an empty name, so the tray has nothing to show.
    // The code "zz_9" comes back unchanged instead of being lost.
    const struct {
        std::optional<Json> node;
        QString shown;
    } cases[] = {
        {std::nullopt, QString()},
        {Json{{"region", ""}}, QString()},
        {Json{{"region", "zz_9"}}, QStringLiteral("zz_9")},
    };
    for (const auto& c : cases) {
        // An empty optional must not be dereferenced, so the trace text checks for the node first.
        SCOPED_TRACE(c.node ? c.node->dump() : "no node");
        EXPECT_EQ(trayRegionName(c.node), c.shown);
    }
}

// The help menu's backup-domain action opens the backend's dialog over the
// app root, showing the configured address; no placeholder is left.
TEST_F(AppServicesTest, TheBackupDomainActionOpensItsDialogWithTheConfiguredAddress)
{
    completeStartup();
    AppRootServices services;
    // Looked up at each use, and readyOrNull gives null instead of failing when the service is not
    // ready.
    services.navigation = [] { return ServiceLocator::instance().readyOrNull<NavigationServices>(); };
    auto root = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>(),
                                          std::move(services));
    root->resize(420, 720);
    root->show();
    // Set before the route is opened, because the context callback handed over in SetUp answers
    // null until root_ points at a root.
    root_ = root.get();
    apply({{"backup_domain", "https://backup.example.org/"}});

    // The route is started without being awaited. The loop below turns the event loop until the
    // dialog exists and gives up after ten seconds, so a dialog that never opens fails the
    // assertion instead of hanging the test.
    runGuarded(openRoute(QStringLiteral("backupDomain"), root->context()));
    QElapsedTimer waited;
    waited.start();
    while (!root->findChild<BackupDomainDialog*>() && waited.elapsed() < 10'000)
        QCoreApplication::processEvents();
    const BackupDomainDialog* dialog = root->findChild<BackupDomainDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->address(), QStringLiteral("https://backup.example.org/"));
    EXPECT_EQ(root->findChild<QWidget*>(QStringLiteral("backup_domain_panel")), nullptr);
    // The root goes away while the services it uses are still registered, since the fixture's
    // TearDown comes later; the extra turn then runs what its destruction queued.
    root.reset();
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace app::testing
