// The self-update plug-in on the fake clock against a scripted helper (every
// error triple, the 40 s deadline, the kept connection), and against the real
// helper as root: a signed package is installed, a tampered one is refused.
#include "in_app_update.h"

#include "installed_helper.h"
#include "update_signing.h"
#include "vpn_plugin_fakes.h"

#include "dispatch/fake_scheduler.h"
#include "installer/fake_service_management.h"
#include "installer/linux_service_management.h"
#include "xpc/fake_xpc_connection.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using embedding::MethodResponse;
using vpn_test::Behaviour;

// A fixed number, so that the recorded helper calls can be compared as whole texts.
constexpr std::int32_t kProcessID = 4242;

// Without details the error carries a JSON null.
MethodResponse failure(const std::string& code, const std::string& message, Json details = nullptr) {
  return MethodResponse::error(code, message, std::move(details));
}

Json pathArguments(const std::string& path) { return {{"installerPath", path}}; }

class InAppUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brask-inappupdate-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "tools");
    // The file only has to exist: with it in place the plug-in connects without installing a
    // helper first.
    std::ofstream(toolPath()) << "helper";
    brask::HelperClient::Options client;
    client.paths.toolPath = toolPath().string();
    client.serviceManagement = serviceManagement_;
    // Every new connection talks to the same scripted helper. The count shows whether the plug-in
    // kept its connection or made another, and connection_ holds the latest one for a test to
    // invalidate.
    client.makeConnection = [this] {
      ++connectionsMade_;
      connection_ = std::make_shared<xpc::FakeXPCConnection>(helper_);
      return connection_;
    };
    client.writeLine = [](const std::string&) {};
    plugin_ = brask::InAppUpdate::make({.main = &main_,
                                        .xpcService = brask::KIVXPC(),
                                        .helperClient = std::make_shared<brask::HelperClient>(main_, client),
                                        .processID = [] { return kProcessID; }});
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path toolPath() const { return dir_ / "tools" / "com.tamblor.app.helper"; }

  std::shared_ptr<std::optional<MethodResponse>> call(const std::string& method, Json arguments) {
    // Shared with the callback, which may run long after this function has returned, as with a
    // late reply. It stays empty until the plug-in answers.
    auto answer = std::make_shared<std::optional<MethodResponse>>();
    plugin_->handleMethodCall({method, std::move(arguments)}, embedding::MethodResult([answer](MethodResponse r) {
                                EXPECT_FALSE(*answer) << "answered twice";
                                *answer = std::move(r);
                              }));
    // Runs what is due now without moving the clock, so a prompt reply is there on return while a
    // deadline is still ahead.
    main_.runReady();
    return answer;
  }

  dispatch::FakeScheduler main_;
  fs::path dir_;
  std::shared_ptr<vpn_test::ScriptedHelper> helper_ = std::make_shared<vpn_test::ScriptedHelper>();
  std::shared_ptr<installer::FakeServiceManagement> serviceManagement_ =
      std::make_shared<installer::FakeServiceManagement>();
  std::shared_ptr<xpc::FakeXPCConnection> connection_;
  int connectionsMade_ = 0;
  std::shared_ptr<brask::InAppUpdate> plugin_;
};

TEST_F(InAppUpdateTest, RefusesWhatIsNotOneInstallerPath) {
  // In order: null, an array, an object without the key, a path that is not a text, an extra key
  // beside a good path, and a wrong key. The empty object is spelled out because empty braces
  // would give null.
  const Json refused[] = {nullptr,
                          Json::array({"/tmp/u.pkg"}),
                          Json::object(),
                          {{"installerPath", 5}},
                          {{"installerPath", "/tmp/u.pkg"}, {"force", true}},
                          {{"path", "/tmp/u.pkg"}}};
  for (const Json& arguments : refused) {
    SCOPED_TRACE(arguments.dump());
    // Compares the optional itself with the response, so a call left unanswered counts as unequal
    // and fails here.
    EXPECT_EQ(*call("inAppUpdate", arguments), failure("INVALID_ARGUMENT", "Invalid arguments"));
  }
  // An unknown method is told apart from bad arguments: the path is a good one, yet the answer is
  // not implemented.
  EXPECT_EQ(*call("update", pathArguments("/tmp/u.pkg")), MethodResponse::notImplemented());
  // Refused calls end before the plug-in connects, so no helper is contacted for them.
  EXPECT_EQ(connectionsMade_, 0);
  EXPECT_TRUE(helper_->script.calls().empty());
}

TEST_F(InAppUpdateTest, RelaysTheHelpersOutcome) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    MethodResponse answer;
  };
  const Case cases[] = {
      {"installed", Behaviour::prompt, MethodResponse::success(nullptr)},
      {"refused by the helper", Behaviour::error,
       failure("INSTALL_FAILED", "Installer failed", "package signature does not verify")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    helper_->script.set("inAppUpdate", c.behaviour);
    // The space in the path must reach the helper unchanged. Both rows use the same plug-in, so an
    // error from the helper must not make it drop its connection.
    EXPECT_EQ(*call("inAppUpdate", pathArguments("/tmp/u 1.pkg")), c.answer);
  }
  // Both calls went through the one connection, with the path and this
  // process's id, and nothing was installed.
  EXPECT_EQ(connectionsMade_, 1);
  EXPECT_EQ(helper_->script.calls(),
            (std::vector<std::string>{"inAppUpdate /tmp/u 1.pkg 4242", "inAppUpdate /tmp/u 1.pkg 4242"}));
  EXPECT_TRUE(serviceManagement_->calls().empty());
}

TEST_F(InAppUpdateTest, AnswersTimeoutAt40SecondsAndIgnoresALateReply) {
  helper_->script.set("inAppUpdate", Behaviour::late);
  auto answer = call("inAppUpdate", pathArguments("/tmp/u.pkg"));
  // Stops 1 ms before the deadline, at 39,999 ms, where the call must still be open; the next
  // millisecond brings the timeout.
  main_.advance(brask::InAppUpdate::kInstallDeadline - dispatch::Duration(1));
  EXPECT_FALSE(*answer);
  main_.advance(dispatch::Duration(1));
  EXPECT_EQ(*answer, failure("TIMEOUT", "Installer operation timed out"));
  // The reply at 45 s finds the call answered (a second answer fails the
  // call's own check).
  main_.advance(dispatch::Duration(5000));
  helper_->script.release();
  main_.runReady();
  EXPECT_EQ(*answer, failure("TIMEOUT", "Installer operation timed out"));
}

TEST_F(InAppUpdateTest, InstallsAMissingHelperFirstAndReportsARefusedApproval) {
  // Without the tool the plug-in has to install the helper first, and the refused approval stops
  // it there, before a connection is made.
  fs::remove(toolPath());
  serviceManagement_->refuseApproval = true;
  EXPECT_EQ(*call("inAppUpdate", pathArguments("/tmp/u.pkg")),
            failure("XPC_CONNECTION_ERROR",
                    "Helper installation error. Unable to get a valid loading authorization "
                    "reference to load Helper daemon"));
  EXPECT_EQ(connectionsMade_, 0);
}

TEST_F(InAppUpdateTest, ConnectsAgainAfterTheConnectionWasInvalidated) {
  EXPECT_EQ(*call("inAppUpdate", pathArguments("/tmp/u.pkg")), MethodResponse::success(nullptr));
  // The connection is kept after a successful call, which gives the invalidation below something
  // to act on.
  ASSERT_TRUE(plugin_->connected());
  // The helper went away for good: a call waiting on the connection fails
  // with its error, and the plug-in forgets the connection.
  helper_->script.set("inAppUpdate", Behaviour::none);
  // The helper leaves this call unanswered, so only the invalidation can end it.
  auto waiting = call("inAppUpdate", pathArguments("/tmp/u.pkg"));
  connection_->invalidate();
  main_.runReady();
  ASSERT_TRUE(*waiting);
  // The code is in lower case and differs from the XPC_CONNECTION_ERROR of a failed installation,
  // so the two cases can be told apart.
  EXPECT_EQ(waiting->value(), failure("xpc_connection_error", "helper connection invalid: invalidated by its owner"));
  EXPECT_FALSE(plugin_->connected());
  helper_->script.set("inAppUpdate", Behaviour::prompt);
  EXPECT_EQ(*call("inAppUpdate", pathArguments("/tmp/u.pkg")), MethodResponse::success(nullptr));
  // One connection for the calls before the invalidation and one for the call after it.
  EXPECT_EQ(connectionsMade_, 2);
}

// The plug-in against the helper installed and started for the test: the
// helper verifies the package's signature before installing it.
TEST(InAppUpdateHelperTest, TheHelperInstallsASignedPackageAndRefusesATamperedOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
  helper_test::InstalledHelper helper("inappupdate");
  EVP_PKEY* key = helper_test::makeUpdateKey();
  // The helper checks packages against the public half of the key that signs the package below.
  helper.installation.updatePublicKey = helper_test::publicPem(key);
  fs::create_directories(helper.installation.installDir);
  installer::LinuxServiceManagement::Options install;
  // Copied once the key and the folder are set; a change made to the helper's installation after
  // this line would not reach the installer.
  install.installation = helper.installation;
  brask::HelperClient::Options client;
  client.paths = helper.installation.paths;
  client.serviceManagement = std::make_shared<installer::LinuxServiceManagement>(install);
  client.writeLine = [](const std::string&) {};
  dispatch::FakeScheduler main;
  auto plugin = brask::InAppUpdate::make({.main = &main,
                                          .xpcService = brask::KIVXPC(),
                                          .helperClient = std::make_shared<brask::HelperClient>(main, client),
                                          .processID = [] { return ::getpid(); }});
  // The helper answers on the connection's thread, which posts to this queue.
  auto update = [&](const std::string& package) {
    // Shared, because the reply may still come after the loop below has given up.
    auto answer = std::make_shared<std::optional<MethodResponse>>();
    plugin->handleMethodCall({"inAppUpdate", pathArguments(package)},
                             embedding::MethodResult([answer](MethodResponse r) { *answer = std::move(r); }));
    // Waits in real time, for about 30 s at most (3000 times 10 ms). The fake clock is not
    // advanced, so a missing reply shows as an empty optional and not as a timeout.
    for (int i = 0; i < 3000 && !*answer; ++i) {
      main.runReady();
      if (!*answer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return *answer;
  };
  const std::string package = helper.dir + "/brask_mac.pkg";
  fs::create_directories(helper.dir + "/content/Resources");
  // The temporary stream is closed at the end of the statement, so tar finds the complete file.
  std::ofstream(helper.dir + "/content/Brask.new") << "new\n";
  std::ofstream(helper.dir + "/content/Resources/Info.json") << R"({"CFBundleVersion": "2"})";
  ASSERT_EQ(std::system(("tar -czf " + package + " -C " + helper.dir + "/content .").c_str()), 0);
  // Signs the finished archive, so it must come after tar; any later change to the file no longer
  // matches the signature.
  helper_test::signFile(package, key);
  EVP_PKEY_free(key);

  // The first call installs the helper, whose tool is missing.
  EXPECT_EQ(update(package), MethodResponse::success(nullptr)) << helper.log();
  std::ifstream installed(helper.installation.installDir + "/Brask.new");
  std::string content;
  std::getline(installed, content);
  EXPECT_EQ(content, "new");

  // Appends to the package without signing it again, so the signature still belongs to the shorter
  // file.
  std::ofstream(package, std::ios::app) << "tampered";
  auto refused = update(package);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, "INSTALL_FAILED");
  EXPECT_EQ(refused->message, "Installer failed");
  // Reading the details as a text throws for any other JSON type, so the type is checked first.
  ASSERT_TRUE(refused->details.is_string());
  EXPECT_NE(refused->details.get<std::string>().find("signature"), std::string::npos) << refused->details;
}

}  // namespace
