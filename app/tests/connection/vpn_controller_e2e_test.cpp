// The system end to end, as root in network namespaces: the App's VPN
// controller calls the real channel plug-in `VPNPlugin` over the embedding
// layer's method channel, the plug-in drives the installed helper (running in
// the client namespace), the helper runs `core` with a TUN device there, and
// hive with a web target runs in the server namespace. The target exists
// only behind the tunnel, so the internet test passing proves the traffic
// went through it.
#include "connection/registered_controller_services.h"
#include "connection/vpn_controller.h"

#include "harness/app_test_fixture.h"

#include "foundation/app_context.h"
#include "foundation/embedding_host_channel.h"
#include "foundation/secure_settings.h"
#include "foundation/vpn_channel.h"

#include "bundle/bundle.h"
#include "child_process.h"
#include "dispatch/qt_scheduler.h"
#include "embedding/binary_messenger.h"
#include "embedding/plugin_registrar.h"
#include "helper_backend_vpn_manager.h"
#include "installed_helper.h"
#include "installer/linux_service_management.h"
#include "notifications/fake_user_notification_center.h"
#include "vpn_plugin.h"

#include <QProcess>
#include <qcoro/qcoroprocess.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace app::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* corePath = BRASK_BUNDLE_DIR "/Frameworks/libcore.so";
constexpr const char* page = "behind tunnel\n";

// What keeps this test from running with the engine of this build.
std::string missingEngineParts()
{
    void* core = ::dlopen(corePath, RTLD_NOW | RTLD_LOCAL);
    if (!core)
        return "libcore.so cannot be loaded";
    std::string missing;
    for (const char* name : {"TunnelOn", "TunnelOff", "TunnelAndProxyNewLoopWithoutStatus"})
        if (!::dlsym(core, name))
            missing += std::string(missing.empty() ? "" : ", ") + name;
    ::dlclose(core);
    return missing;
}

// The standard output of a program run to its end (argument vector).
QString output(const QStringList& words)
{
    QProcess process;
    process.start(words.first(), words.mid(1));
    process.waitForFinished(30'000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

class VpnControllerEndToEnd : public AppTestFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for network namespaces and the helper";
        if (const std::string missing = missingEngineParts(); !missing.empty())
            GTEST_SKIP() << "libcore has no tunnel run modes yet (missing " << missing
                         << "); this test runs once the engine exports them";
        AppTestFixture::SetUp();
        name_ = "vc" + std::to_string(::getpid() % 100000);
        ASSERT_EQ(netns({QStringLiteral("up"), QString::fromStdString(name_)}), 0);
        up_ = true;
        // The engine switches the host only when it knows a default gateway.
        ASSERT_EQ(netns(in("c",
                           {QStringLiteral("ip"), QStringLiteral("route"), QStringLiteral("add"),
                            QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("198.18.0.1")})
                            .mid(1)),
                  0);
        netnsEtc_ = "/etc/netns/" + name_ + "-c";
        fs::create_directories(netnsEtc_);
        std::ofstream(netnsEtc_ + "/resolv.conf") << "nameserver 198.18.0.1\n";
        startServers();
        startHelperInClient();
        connectPlugin();
    }

    void TearDown() override
    {
        if (controller_)
            run(controller_->turnOff());
        controller_.reset();
        channel_.reset();
        plugin_.reset();
        registrar_.reset();
        messengers_ = {};
        for (QProcess* process : {&helperProcess_, &hive_, &web_})
            stop(*process);
        helper_.reset();
        if (!pki_.empty())
            fs::remove_all(pki_);
        if (!etcOverlay_.empty())
            fs::remove_all(etcOverlay_);
        ::unsetenv("SSL_CERT_FILE");
        if (up_) {
            netns({QStringLiteral("down"), QString::fromStdString(name_)});
            fs::remove_all(netnsEtc_);
        }
        AppTestFixture::TearDown();
    }

    static int netns(const QStringList& words) { return QProcess::execute(QStringLiteral(BRASK_NETNS_PAIR), words); }
    QStringList in(const char* side, QStringList words) const
    {
        words.prepend(QString::fromStdString(name_));
        words.prepend(QLatin1String(side));
        words.prepend(QStringLiteral(BRASK_NETNS_PAIR));
        return words;
    }
    // The words that run a command in one side's namespace.
    std::vector<std::string> inNamespace(const char* side) const { return {BRASK_NETNS_PAIR, side, name_}; }
    QString routes() const { return output(in("c", {QStringLiteral("ip"), QStringLiteral("route")})); }
    static void start(QProcess& process, const QStringList& words)
    {
        process.start(words.first(), words.mid(1));
        process.waitForStarted();
    }
    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    // hive and one fixed web page in the server namespace.
    void startServers()
    {
        pki_ = "/tmp/brask-vc-e2e-pki-" + std::to_string(::getpid());
        ASSERT_EQ(std::system(("MAKE_CERTS_KEY=ec " BRASK_MAKE_CERTS " " + pki_ + " hive.test 198.18.0.1").c_str()), 0);
        // The engine in the helper trusts hive's certificate through the
        // test CA; the helper started later inherits this.
        ::setenv("SSL_CERT_FILE", (pki_ + "/ca.crt").c_str(), 1);
        const QString pki = QString::fromStdString(pki_);
        start(hive_,
              in("s",
                 {QStringLiteral(HIVE_PROGRAM), QStringLiteral("--name"), QStringLiteral("hive.test"),
                  QStringLiteral("--cert"), pki + QStringLiteral("/server.crt"), QStringLiteral("--key"),
                  pki + QStringLiteral("/server.key"), QStringLiteral("--listen"), QStringLiteral("198.18.0.1:8443"),
                  QStringLiteral("--resolver"), QStringLiteral("203.0.113.1:53"), QStringLiteral("--ready-file"),
                  pki + QStringLiteral("/hive.ready")}));
        std::ofstream(pki_ + "/page.http") << "HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\n" << page;
        start(web_,
              in("s",
                 {QStringLiteral("socat"), QStringLiteral("-U"),
                  QStringLiteral("TCP-LISTEN:8080,bind=203.0.113.1,reuseaddr,fork"),
                  QStringLiteral("OPEN:") + pki + QStringLiteral("/page.http")}));
        // Both serve from the background: the tunnel goes up only once they
        // listen, so that a slow start is never taken for a dead tunnel.
        ASSERT_TRUE(helper_test::waitUntil([&] { return fs::exists(pki_ + "/hive.ready"); })) << "hive did not start";
        ASSERT_TRUE(helper_test::waitUntil([&] { return helper_test::listensOnTcp(inNamespace("s"), 8080); }))
            << "the web target did not start";
    }

    // Installs the helper, stops it and runs it again inside the client
    // namespace, where it makes its TUN device and routes, with an /etc of
    // its own for the engine's resolver work.
    void startHelperInClient()
    {
        helper_ = std::make_unique<helper_test::InstalledHelper>("vpnctl");
        ASSERT_EQ(helper_->install(), std::nullopt);
        helper_->stop();
        const auto& paths = helper_->installation.paths;
        etcOverlay_ = "/tmp/brask-vc-etc-" + std::to_string(::getpid());
        QStringList words;
        for (const std::string& word :
             helper_test::withEtcOverlay(etcOverlay_, {paths.toolPath, "--state-dir", paths.stateDir}))
            words << QString::fromStdString(word);
        start(helperProcess_, in("c", words));
        // The socket's file exists from the helper's bind on, a moment
        // before it listens.
        ASSERT_TRUE(helper_test::waitUntil([&] {
            return helper_test::listensOnUnix(inNamespace("c"), paths.socketPath);
        })) << helper_->log();
    }

    // The plug-in on the host end of a messenger pair, the App's channel on
    // the other end, as the embedding view joins them.
    void connectPlugin()
    {
        installer::LinuxServiceManagement::Options install;
        install.installation = helper_->installation;
        brask::HelperClient::Options client;
        client.paths = helper_->installation.paths;
        client.serviceManagement = std::make_shared<installer::LinuxServiceManagement>(install);
        client.writeLine = [](const std::string&) {};
        brask::VPNPlugin::Options options;
        options.main = &scheduler_;
        options.vpn = std::make_shared<brask::HelperBackendVPNManager>(corePath);
        options.dylib = corePath;
        options.xpcService = brask::KIVXPC(bundle::Bundle(BRASK_BUNDLE_DIR));
        options.helperClient = std::make_shared<brask::HelperClient>(scheduler_, client);
        options.notifications = std::make_shared<notifications::FakeUserNotificationCenter>();
        options.writeLine = [](const std::string&) {};
        plugin_ = brask::VPNPlugin::make(std::move(options));
        messengers_ = embedding::BinaryMessenger::makePair();
        registrar_ = std::make_unique<embedding::PluginRegistrar>(vpnChannelName, *messengers_.first);
        brask::VPNPlugin::registerWithRegistrar(plugin_, *registrar_);
        channel_ = makeEmbeddingHostChannel(messengers_.second.get(), QString::fromLatin1(vpnChannelName));
    }

    // The controller with one node (hive) and an internet test whose only
    // address is the web target behind the tunnel, fetched from inside the
    // client namespace.
    VpnController& makeController()
    {
        VpnControllerServices services;
        addRegisteredFoundation(services);
        services.now = [this] { return clock_->now(); };
        services.channel = channel_;
        services.rootViewExists = [] { return true; };
        services.selectedNode = [] {
            return std::optional<Json>(Json{{"ip", "198.18.0.1"},
                                            {"port", "8443"},
                                            {"host", "hive.test"},
                                            {"dns_protocol", "udp"},
                                            {"linkup_limit", 0}});
        };
        services.configValue = [](const QString& key) -> std::optional<Json> {
            if (key != QLatin1String("internet_test_status"))
                return std::nullopt;
            return Json{{"status", "on"}, {"domains", {"http://203.0.113.1:8080/"}}, {"on_fail_action", "disconnect"}}
                .dump();
        };
        services.fetch = [this](QString url, bool) -> QCoro::Task<Json> {
            QProcess curl;
            const QStringList words = in("c",
                                         {QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                          QStringLiteral("10"), url});
            curl.start(words.first(), words.mid(1));
            co_await qCoro(curl).waitForFinished(std::chrono::seconds(15));
            if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
                throw std::runtime_error("curl failed");
            co_return Json(curl.readAllStandardOutput().toStdString());
        };
        controller_ = std::make_shared<VpnController>(true, std::move(services));
        controller_->listenToHost();
        controller_->applyInternetTestConfig();
        return *controller_;
    }

    std::string name_;
    std::string netnsEtc_;
    std::string pki_;
    std::string etcOverlay_;
    bool up_ = false;
    QProcess hive_;
    QProcess web_;
    QProcess helperProcess_;
    std::unique_ptr<helper_test::InstalledHelper> helper_;
    dispatch::QtScheduler scheduler_;
    std::shared_ptr<brask::VPNPlugin> plugin_;
    std::pair<std::unique_ptr<embedding::BinaryMessenger>, std::unique_ptr<embedding::BinaryMessenger>> messengers_;
    std::unique_ptr<embedding::PluginRegistrar> registrar_;
    // The VPN channel over the plug-in's messenger pair.
    std::shared_ptr<HostChannel> channel_;
    std::shared_ptr<VpnController> controller_;
};

TEST_F(VpnControllerEndToEnd, OnCarriesTheInternetTestThroughTheTunnelAndOffRestoresTheHost)
{
    readySettings();
    setUpAppContext(*secure_, testDevice());
    VpnController& vpn = makeController();
    const QString routesBefore = routes();

    // Start-up's share: access, init (which makes the helper ready), the
    // engine's properties.
    run(vpn.requestAccess());
    EXPECT_EQ(vpn.accessCode(), std::optional<QString>(QStringLiteral("0")));
    run(sendInitToHost(channel_));
    EXPECT_TRUE(plugin_->helperReady());
    run(vpn.readEngineProperties());

    // The connect road.
    QCoro::Task<> token = vpn.pushToken();
    QCoro::Task<> hive = vpn.setHive();
    QCoro::Task<> routing = vpn.applyGlobalModeLocked();
    run(std::move(token));
    run(std::move(hive));
    run(std::move(routing));
    EXPECT_EQ(run(vpn.turnOn()), std::optional<QString>(QStringLiteral("0")));
    EXPECT_TRUE(vpn.isTunneled());
    EXPECT_TRUE(plugin_->vpnOn());

    const QString routesOn = routes();
    EXPECT_TRUE(routesOn.contains(QStringLiteral("0.0.0.0/1"))) << routesOn.toStdString();
    // The internet test started by "on" reaches the page behind the tunnel.
    QEventLoop wait;
    QObject::connect(&vpn, &VpnController::changed, &wait, [&] {
        if (vpn.internetState() != 0 || !vpn.isTunneled())
            wait.quit();
    });
    QTimer::singleShot(std::chrono::seconds(40), &wait, &QEventLoop::quit);
    if (vpn.internetState() == 0 && vpn.isTunneled())
        wait.exec();
    EXPECT_EQ(vpn.internetState(), 1);
    EXPECT_TRUE(vpn.isConnected());

    run(vpn.turnOff());
    EXPECT_FALSE(vpn.isTunneled());
    EXPECT_FALSE(plugin_->vpnOn());
    // The tunnel device stays until the helper ends, and with it its kernel
    // routes; everything the tunnel added is gone.
    EXPECT_EQ(QString::fromStdString(helper_test::withoutTunnelDeviceRoutes(routes().toStdString())), routesBefore);
}

}  // namespace
}  // namespace app::testing
