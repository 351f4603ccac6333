// The VPN channel plug-in's main commands against the real helper, installed
// and started for the test as root: the helper back end's answers, and the
// settings arriving in the helper as engine options.
#include "vpn_plugin.h"

#include "installed_helper.h"
#include "vpn_plugin_fakes.h"

#include "dispatch/fake_scheduler.h"
#include "installer/linux_service_management.h"
#include "notifications/fake_user_notification_center.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <thread>

namespace {

using Json = nlohmann::ordered_json;
using embedding::MethodResponse;

// Whether the bundle's engine has the run mode the helper starts at "on".
bool engineHasRunModes() {
  void* core = ::dlopen(BRASK_BUNDLE_DIR "/Frameworks/libcore.so", RTLD_NOW | RTLD_LOCAL);
  if (!core) return false;
  const bool found = ::dlsym(core, "TunnelAndProxyNewLoopWithoutStatus") != nullptr;
  ::dlclose(core);
  return found;
}

class VPNPluginHelperTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
    helper_ = std::make_unique<helper_test::InstalledHelper>("vpnplugin");
    installer::LinuxServiceManagement::Options install;
    install.installation = helper_->installation;
    brask::HelperClient::Options client;
    client.paths = helper_->installation.paths;
    client.serviceManagement = std::make_shared<installer::LinuxServiceManagement>(install);
    client.writeLine = [](const std::string&) {};
    brask::VPNPlugin::Options options;
    options.main = &main_;
    options.vpn = std::make_shared<vpn_test::FakeVPNManager>();
    options.dylib = BRASK_BUNDLE_DIR "/Frameworks/libcore.so";
    options.xpcService = brask::KIVXPC(bundle::Bundle(BRASK_BUNDLE_DIR));
    options.helperClient = std::make_shared<brask::HelperClient>(main_, client);
    notifications_ = std::make_shared<notifications::FakeUserNotificationCenter>();
    options.notifications = notifications_;
    plugin_ = brask::VPNPlugin::make(std::move(options));
  }

  std::optional<MethodResponse> call(const std::string& method, Json arguments = nullptr) {
    return vpn_test::callUntilAnswered(*plugin_, main_, method, std::move(arguments), 3000);
  }

  dispatch::FakeScheduler main_;
  std::shared_ptr<notifications::FakeUserNotificationCenter> notifications_;
  std::unique_ptr<helper_test::InstalledHelper> helper_;
  std::shared_ptr<brask::VPNPlugin> plugin_;
};

TEST_F(VPNPluginHelperTest, MainCommandsReachTheHelper) {
  // The helper is installed by the first command when its tool is missing.
  EXPECT_EQ(call("access"), MethodResponse::success("0"));
  EXPECT_EQ(call("init", {{"app", "brask"}, {"device_name", "box"}}), MethodResponse::success(nullptr));
  EXPECT_TRUE(plugin_->helperReady());
  struct Row {
    const char* method;
    Json arguments;
    // A line the helper logs once the engine has the setting.
    const char* logged;
  };
  const Row rows[] = {
      {"set_token",
       {{"app", "brask"}, {"uid", "u1"}, {"token", "secret"}, {"device", "d1"}, {"version", "1.0"}},
       "option UID = u1"},
      {"set_hive", {{"ip", "127.0.0.1"}, {"port", "8443"}, {"hive", "hive.test"}}, "option HivePort = 8443"},
      {"set_force_routing", {{"state", "off"}}, "option ForceRouting = off"},
      {"set_rules", {{"rules", "(?:example)"}}, "option DomainRules = (?:example)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(call(row.method, row.arguments), MethodResponse::success(nullptr)) << row.method;
    EXPECT_NE(helper_->log().find(row.logged), std::string::npos) << row.method << "\n" << helper_->log();
  }
  // Defaults of absent optional values, and the token never in the clear.
  EXPECT_NE(helper_->log().find("option DNSProtocol = tls"), std::string::npos);
  EXPECT_NE(helper_->log().find("option LinkupLimit = 6400"), std::string::npos);
  EXPECT_EQ(helper_->log().find("secret"), std::string::npos);
  EXPECT_EQ(call("off"), MethodResponse::success(nullptr));
}

// "access", "init" and "on" with the local proxies. The helper (started by
// the first call, a child of this test's process) makes the engine's tunnel
// device and proxies: they go into a network namespace of this test
// process's own, not onto the machine.
void turnOnInOwnNamespace(VPNPluginHelperTest& test) {
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  EXPECT_EQ(test.call("access"), MethodResponse::success("0"));
  EXPECT_EQ(test.call("init"), MethodResponse::success(nullptr));
  EXPECT_EQ(test.call("on", {{"useProxy", "1"}}), MethodResponse::success("0"));
}

TEST_F(VPNPluginHelperTest, OnBringsTheTunnelUp) {
  if (!engineHasRunModes())
    GTEST_SKIP() << "libcore.so has no TunnelAndProxyNewLoopWithoutStatus yet: the helper cannot start the engine loop";
  turnOnInOwnNamespace(*this);
  EXPECT_TRUE(plugin_->vpnOn());
  EXPECT_EQ(call("off"), MethodResponse::success(nullptr));
  EXPECT_FALSE(plugin_->vpnOn());
}

// The helper, and the engine in it, killed with SIGKILL while the tunnel is
// on: the connection's interruption makes the plug-in reconnect, no helper
// answers, and the user and `App` are told "vpn_helper_unavailable" (`App`
// then shows the tunnel as off). The helper's next start undoes the host
// changes the engine left (helper_tunnel_e2e_test shows that in a namespace).
TEST_F(VPNPluginHelperTest, HelperKilledWhileOnIsReportedUnavailable) {
  if (!engineHasRunModes())
    GTEST_SKIP() << "libcore.so has no TunnelAndProxyNewLoopWithoutStatus yet: the helper cannot start the engine loop";
  turnOnInOwnNamespace(*this);
  ASSERT_TRUE(plugin_->vpnOn());
  const pid_t helper = helper_->pid();
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  // The interruption reaches the main queue from the connection's thread;
  // the reconnect's own failure, or its deadline, ends it.
  bool reported = false;
  for (int i = 0; i < 4000 && !reported; ++i) {
    main_.runReady();
    if (plugin_->reconnectInProgress() && i > 2000) main_.advance(brask::VPNPlugin::kReconnectDeadline);
    for (const auto& request : notifications_->requests())
      reported = reported || request.identifier == "vpn_helper_unavailable";
    if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(reported);
  EXPECT_FALSE(plugin_->reconnectInProgress());
}

}  // namespace
