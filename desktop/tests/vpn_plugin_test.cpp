// The VPN channel plug-in on the fake clock, against a scripted helper (over
// the fake connection) and a scripted tunnel manager: every method's answer,
// code, deadline and stored fields on both back ends, and the helper back
// end's readiness runs, replay, reconnect and loss.
#include "vpn_plugin.h"

#include "helper_backend_vpn_manager.h"
#include "vpn_plugin_fakes.h"

#include "dispatch/fake_scheduler.h"
#include "embedding/binary_messenger.h"
#include "installer/fake_service_management.h"
#include "notifications/fake_user_notification_center.h"
#include "xpc/fake_xpc_connection.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using embedding::MethodResponse;
using vpn_test::Behaviour;

constexpr const char* kDylib = "/bundle/Frameworks/libcore.so";

// Counts 1000 units to the second, so 5 becomes 5000; anything finer than a thousandth is cut off
// by the cast.
dispatch::Duration seconds(double s) { return dispatch::Duration(static_cast<long>(s * 1000)); }

MethodResponse ok(Json value = nullptr) { return MethodResponse::success(std::move(value)); }
MethodResponse failure(const std::string& code, const std::string& message) {
  return MethodResponse::error(code, message, nullptr);
}

// One channel call's answer, once it has come; answering twice fails the test.
struct Answer {
  std::optional<MethodResponse> response;
  // Counted apart from the response, which a second answer would simply overwrite without a trace.
  int answers = 0;
};

// Runs one plug-in at a time against fakes that the test holds on to. Tests that loop over cases
// put fresh fakes into helper_, manager_ or notifications_ and then call make() again, while the
// scheduler stays the same through the whole test. Time moves only when a test advances main_.
class VPNPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's files.
    dir_ = fs::temp_directory_path() / ("brask-vpnplugin-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bundle" / "Resources");
    // Version "1" equals the default build of ScriptedHelper, so no update is found unless a test
    // lowers the build.
    std::ofstream(dir_ / "bundle" / "Resources" / "Info.json") << R"({"HelperCFBundleVersion": "1"})";
    // The helper counts as installed while its tool file exists.
    fs::create_directories(dir_ / "tools");
    std::ofstream(toolPath()) << "helper";
  }
  void TearDown() override {
    // The plug-in goes first, while the bundle and tool files it was given still exist.
    plugin_.reset();
    fs::remove_all(dir_);
  }
  fs::path toolPath() const { return dir_ / "tools" / "com.tamblor.app.helper"; }

  // Builds a new plug-in from the fakes held at this moment. The manager and the notification
  // centre are taken now, but helper_ is read only when a connection is made, so a replacement
  // helper must be in place before the first command.
  void make(bool hasPacketTunnel) {
    connectionsMade_ = 0;
    brask::HelperClient::Options client;
    client.paths.toolPath = toolPath().string();
    client.serviceManagement = serviceManagement_;
    client.makeConnection = [this] {
      // The count lets tests tell a connection that is used again from one that was made anew.
      ++connectionsMade_;
      connection_ = std::make_shared<xpc::FakeXPCConnection>(helper_);
      return connection_;
    };
    client.writeLine = [](const std::string&) {};
    brask::VPNPlugin::Options options{.main = &main_,
                                      .vpn = manager_,
                                      .hasPacketTunnel = hasPacketTunnel,
                                      .dylib = kDylib,
                                      .xpcService = brask::KIVXPC(bundle::Bundle(dir_ / "bundle")),
                                      .helperClient = std::make_shared<brask::HelperClient>(main_, client),
                                      .notifications = notifications_,
                                      .localizedString = [](const std::string& key) { return "text of " + key; },
                                      .writeLine = [this](const std::string& line) { printed_.push_back(line); }};
    plugin_ = brask::VPNPlugin::make(std::move(options));
  }

  // Registers the plug-in on a messenger pair and counts what `App`'s end
  // receives from it.
  void listenAsApp() {
    // The registrar and the channel refer to the messenger ends, so they are dropped before the
    // old ends are replaced below.
    registrar_.reset();
    appChannel_.reset();
    auto [host, app] = embedding::BinaryMessenger::makePair();
    hostEnd_ = std::move(host);
    appEnd_ = std::move(app);
    registrar_ = std::make_unique<embedding::PluginRegistrar>(brask::kVpnChannel, *hostEnd_);
    brask::VPNPlugin::registerWithRegistrar(plugin_, *registrar_);
    appChannel_ = std::make_unique<embedding::MethodChannel>(*appEnd_, brask::kVpnChannel);
    appChannel_->setMethodCallHandler([this](const embedding::MethodCall& call, embedding::MethodResult result) {
      fromHost_.push_back(call.method);
      result.success();
    });
  }
  std::vector<std::string> messagesToApp() {
    // Messages to the other end are delivered from Qt's event loop. Without this turn an empty
    // list would prove nothing, because a message could still be queued.
    QCoreApplication::processEvents();
    return fromHost_;
  }

  // Sends one call and runs what is ready without moving the clock. The returned record is shared
  // with the reply closure, so it stays empty while an answer is held or waits for a deadline, and
  // fills in later when the test releases or advances.
  std::shared_ptr<Answer> call(const std::string& method, Json arguments = nullptr) {
    auto answer = std::make_shared<Answer>();
    plugin_->handleMethodCall({method, std::move(arguments)}, embedding::MethodResult([answer](MethodResponse r) {
                                ++answer->answers;
                                answer->response = std::move(r);
                              }));
    main_.runReady();
    return answer;
  }

  // Makes the helper ready through "init", then forgets the calls so far.
  void makeReady() {
    ASSERT_EQ(call("init")->response, ok());
    ASSERT_TRUE(plugin_->helperReady());
    // Later counts and call lists therefore start from zero and leave out the readiness run.
    helper_->script.clearCalls();
  }

  // Declared first and so destroyed last: the plug-in below works with a pointer to it.
  dispatch::FakeScheduler main_;
  fs::path dir_;
  std::shared_ptr<vpn_test::ScriptedHelper> helper_ = std::make_shared<vpn_test::ScriptedHelper>();
  std::shared_ptr<vpn_test::FakeVPNManager> manager_ = std::make_shared<vpn_test::FakeVPNManager>();
  std::shared_ptr<installer::FakeServiceManagement> serviceManagement_ =
      std::make_shared<installer::FakeServiceManagement>();
  std::shared_ptr<notifications::FakeUserNotificationCenter> notifications_ =
      std::make_shared<notifications::FakeUserNotificationCenter>();
  std::shared_ptr<xpc::FakeXPCConnection> connection_;
  int connectionsMade_ = 0;
  std::vector<std::string> printed_;
  std::shared_ptr<brask::VPNPlugin> plugin_;
  std::unique_ptr<embedding::BinaryMessenger> hostEnd_, appEnd_;
  // Declared after the messenger ends so that it and the channel are destroyed before them.
  std::unique_ptr<embedding::PluginRegistrar> registrar_;
  std::unique_ptr<embedding::MethodChannel> appChannel_;
  std::vector<std::string> fromHost_;
};

// Leaves out the optional fields, so the calls made with it also show the defaults.
const Json kHive = {{"ip", "10.1.2.3"}, {"port", "443"}, {"hive", "node.example"}};
const Json kToken = {{"app", "brask"}, {"uid", "u1"}, {"token", "t1"}, {"device", "d1"}, {"version", "1.0"}};

// One row: a method on a back end whose other side behaves as scripted.
struct Row {
  const char* method;
  Json arguments;
  // True selects the tunnel manager, false the helper; the script that is set and counted belongs
  // to the same side.
  bool packetTunnel;
  // The operation of the helper or manager that the method waits for.
  const char* op;
  Behaviour behaviour;
  // When the answer comes: at once, or at this deadline (seconds).
  double deadline;
  MethodResponse expected;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  // Indexed by the enum's value, so the order here must stay that of Behaviour's declaration.
  const char* names[] = {"prompt", "late", "error", "none"};
  return out << row.method << (row.packetTunnel ? " on NetworkExtension, " : " on the helper, ") << row.op << " "
             << names[static_cast<int>(row.behaviour)];
}

const MethodResponse kTimeout = failure("timeout", "Helper did not respond in time");
// The text is the one Script throws for an error without a failure closure.
const MethodResponse kHelperFailed = failure("xpc_connection_error", "helper: scripted failure");

// Builds the table of expectations. Each add() gives four rows, one for each behaviour, and late
// and none share a deadline and an answer because the plug-in cannot tell them apart until the
// deadline has passed. Fifteen add() calls and three single rows make 63 rows.
std::vector<Row> rows() {
  std::vector<Row> table;
  auto add = [&](const char* method, Json args, bool ne, const char* op, MethodResponse prompt, MethodResponse failed,
                 double deadline, MethodResponse atDeadline) {
    table.push_back({method, args, ne, op, Behaviour::prompt, 0, prompt});
    table.push_back({method, args, ne, op, Behaviour::error, 0, failed});
    table.push_back({method, args, ne, op, Behaviour::late, deadline, atDeadline});
    table.push_back({method, args, ne, op, Behaviour::none, deadline, atDeadline});
  };
  // The helper back end, helper ready.
  add("access", nullptr, false, "access", ok("0"), ok("1000"), 5, ok("3000"));
  // "access" and "on" report trouble as a code inside a successful answer: "1000" for a failure,
  // "3000" for a missed deadline. On the helper "on" has 8 seconds, where the other methods here
  // have 5.
  add("on", nullptr, false, "iosOn", ok("0"), ok("1000"), 8, ok("3000"));
  // The commands without a code pass a helper failure on as an error, yet a missed deadline still
  // counts as success.
  add("off", nullptr, false, "iosOff", ok(), kHelperFailed, 5, ok());
  add("set_hive", kHive, false, "setHive", ok(), kHelperFailed, 5, ok());
  add("set_token", kToken, false, "setToken", ok(), kHelperFailed, 5, ok());
  add("set_force_routing", {{"state", "off"}}, false, "setForce", ok(), kHelperFailed, 5, ok());
  add("set_rules", {{"rules", "(?:a|b)"}}, false, "setRule", ok(), kHelperFailed, 5, ok());
  // The NetworkExtension back end: the manager's errors are not passed on,
  // except by "get_stun_ip".
  add("access", nullptr, true, "access", ok(), ok(), 5, ok("3000"));
  add("on", nullptr, true, "start", ok("0"), ok("0"), 5, ok("3000"));
  add("off", nullptr, true, "stop", ok(), ok(), 5, ok());
  add("set_hive", kHive, true, "setHive", ok(), ok(), 5, ok());
  add("set_token", kToken, true, "setToken", ok(), ok(), 5, ok());
  add("set_force_routing", {{"state", "off"}}, true, "setForce", ok(), ok(), 5, ok());
  add("set_rules", {{"rules", "(?:a|b)"}}, true, "setRule", ok(), ok(), 5, ok());
  add("get_stun_ip", {{"server", "stun.example"}, {"port", "3478"}}, true, "stun", ok({{"ip", "127.0.0.1"}}),
      failure("STUN_ERROR", "no stun answer"), 5, ok());
  // These rows are written out singly because there is no error row: the fake's status has no
  // failure closure and would throw. Without an answer the status is taken as off after 1 second.
  table.push_back({"get_status", nullptr, true, "status", Behaviour::prompt, 0, ok(true)});
  table.push_back({"get_status", nullptr, true, "status", Behaviour::late, 1, ok(false)});
  table.push_back({"get_status", nullptr, true, "status", Behaviour::none, 1, ok(false)});
  return table;
}

TEST_F(VPNPluginTest, EveryMethodAnswersOnceWithItsCodeAndDeadline) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(::testing::Message() << row);
    helper_ = std::make_shared<vpn_test::ScriptedHelper>();
    manager_ = std::make_shared<vpn_test::FakeVPNManager>();
    make(row.packetTunnel);
    // On a helper that is not ready the command would wait behind a readiness run, and that run
    // makes an "access" call of its own, which would spoil the count of one below.
    if (!row.packetTunnel) makeReady();
    vpn_test::Script& script = row.packetTunnel ? manager_->script : helper_->script;
    script.set(row.op, row.behaviour);
    auto answer = call(row.method, row.arguments);
    EXPECT_EQ(script.count(row.op), 1);
    if (row.deadline > 0) {
      EXPECT_FALSE(answer->response);
      // Stops one unit short of the deadline: for 5 seconds it advances 4999, where nothing may
      // have come, and then 1 more, where the answer must be there.
      main_.advance(seconds(row.deadline) - dispatch::Duration(1));
      EXPECT_FALSE(answer->response) << "answered before its deadline";
      main_.advance(dispatch::Duration(1));
    }
    EXPECT_EQ(answer->response, row.expected);
    // A reply after the deadline is dropped and changes nothing ("on" is
    // the one exception, shown on its own below).
    const bool wasOn = plugin_->vpnOn();
    // For a late row this runs the completion after the deadline has already answered; for the
    // other behaviours nothing is held.
    script.release();
    main_.runReady();
    EXPECT_EQ(answer->answers, 1);
    if (std::string(row.method) != "on") {
      EXPECT_EQ(plugin_->vpnOn(), wasOn);
    }
    // Only "on" over the helper leaves the tunnel marked as on, both for a prompt success and for
    // one that came after the deadline. With the tunnel manager this flag stays false in every
    // row.
    EXPECT_EQ(plugin_->vpnOn(), !row.packetTunnel && std::string(row.method) == "on" &&
                                    (row.behaviour == Behaviour::prompt || row.behaviour == Behaviour::late));
    // The clock is shared by the rows, so it is moved past every deadline used here; a leftover
    // timer cannot then fire during the next row.
    main_.advance(seconds(20));
  }
}

TEST_F(VPNPluginTest, CallsCarryTheStoredSettingsWithTheirDefaults) {
  make(false);
  makeReady();
  EXPECT_EQ(call("set_hive", kHive)->response, ok());
  EXPECT_EQ(call("set_token", kToken)->response, ok());
  EXPECT_EQ(call("on", {{"useProxy", "0"}})->response, ok("0"));
  EXPECT_EQ(call("on", {{"tlsMode", "2"}, {"dnsMode", "hide"}})->response, ok("0"));
  // The end of the first line shows what is sent for absent optional values: DNS protocol "tls",
  // upload limit "6400", download limit "0" and IPv6 "off".
  EXPECT_EQ(helper_->script.calls(), (std::vector<std::string>{
                                         std::string("setHive ") + kDylib + " 10.1.2.3 443 node.example tls 6400 0 off",
                                         std::string("setToken ") + kDylib + " brask u1 t1 d1 1.0",
                                         // "useProxy" with any non-empty text, "0" included, is yes;
                                         // without "tlsMode" the helper gets "0".
                                         std::string("iosOn ") + kDylib + " 0 [] proxy",
                                         std::string("iosOn ") + kDylib + " 2 [hide] tunnel",
                                     }));
  const brask::StoredSettings& s = plugin_->stored();
  EXPECT_EQ(s.ip, "10.1.2.3");
  // The default "tls" went to the helper but is not stored: the field still says that no value was
  // given.
  EXPECT_EQ(s.dnsProtocol, std::nullopt);
  EXPECT_EQ(s.token, "t1");
  EXPECT_EQ(s.tlsMode, "2");
  // The second "on" came without "useProxy", so the yes stored by the first one is gone.
  EXPECT_FALSE(s.useProxy);

  // A call overwrites all of its method's fields: a "set_hive" without "ip"
  // leaves it absent, answers at once and sends nothing.
  helper_->script.clearCalls();
  EXPECT_EQ(call("set_hive", {{"port", "443"}, {"hive", "node.example"}})->response, ok());
  EXPECT_EQ(plugin_->stored().ip, std::nullopt);
  EXPECT_TRUE(helper_->script.calls().empty());
}

TEST_F(VPNPluginTest, ArgumentsThatAreNotTextsCountAsAbsent) {
  make(true);
  // One number among the values voids the whole argument object: even the valid "app" arrives
  // empty. A list in place of an object does the same. A null value, in the third call, empties
  // only its own field and "brask" gets through.
  EXPECT_EQ(call("init", {{"app", "brask"}, {"device_name", 7}})->response, ok());
  EXPECT_EQ(call("init", Json::array({"brask"}))->response, ok());
  EXPECT_EQ(call("init", {{"app", "brask"}, {"device_name", nullptr}})->response, ok());
  EXPECT_EQ(manager_->script.calls(),
            (std::vector<std::string>{"tunnelInit [] [] [] [] []", "tunnelInit [] [] [] [] []",
                                      "tunnelInit [brask] [] [] [] []"}));
  EXPECT_EQ(call("get_stun_ip", {{"prefer_ipv6", "TRUE"}})->response, ok({{"ip", "127.0.0.1"}}));
  EXPECT_EQ(call("get_stun_ip", {{"prefer_ipv6", "true"}})->response, ok({{"ip", "127.0.0.1"}}));
  EXPECT_EQ(manager_->script.calls().back(), "stun (null) (null) ipv6");
  // Index 3 is the first stun call, after the three "init" calls. It was sent with "TRUE" and
  // became ipv4, so only lower-case "true" asks for ipv6.
  EXPECT_EQ(manager_->script.calls()[3], "stun (null) (null) ipv4");
  EXPECT_EQ(call("on")->response, ok("0"));
  // The manager is told that no TLS mode was given, whereas the helper gets "0" in the same case.
  EXPECT_EQ(manager_->script.calls().back(), "start (null)");
}

TEST_F(VPNPluginTest, AnswersThatNeedNoWaiting) {
  // The helper is never made ready in this test, so on the helper back end the answers in the loop
  // cannot depend on it.
  for (bool packetTunnel : {false, true}) {
    make(packetTunnel);
    EXPECT_EQ(call("print")->response, ok());
    EXPECT_EQ(call("print", {{"message", "hello"}})->response, ok());
    // This is the manager's version on both back ends; the scripted helper would have answered
    // "0".
    EXPECT_EQ(call("get_tunnel_version")->response, ok("10.0.14"));
    EXPECT_EQ(call("tunnel_property", {{"key", "sv"}})->response, ok("value of sv"));
    EXPECT_EQ(call("tunnel_property")->response, ok());
    EXPECT_EQ(call("no_such_method")->response, MethodResponse::notImplemented());
    EXPECT_EQ(plugin_->stored().property, std::nullopt);
  }
  // A "print" without a message writes an empty line. The pair appears twice, once for each back
  // end.
  EXPECT_EQ(printed_, (std::vector<std::string>{"", "hello", "", "hello"}));
  make(false);
  // The two methods differ on the helper back end: the status is not implemented, while the stun
  // request is answered with null.
  EXPECT_EQ(call("get_status")->response, MethodResponse::notImplemented());
  EXPECT_EQ(call("get_stun_ip")->response, ok());
  EXPECT_EQ(main_.pending(), 0u);  // no deadline was scheduled
}

TEST_F(VPNPluginTest, InitOnTheHelperMakesItReadyOnlyWhenItAnswersInTime) {
  struct Case {
    Behaviour behaviour;
    MethodResponse expected;
    bool ready;
  };
  // A late initialisation is answered with a timeout at 5 seconds, and its release afterwards must
  // not make the helper ready. For the other two cases the answer is already there and moving the
  // clock changes nothing.
  for (const Case& c : {Case{Behaviour::prompt, ok(), true}, Case{Behaviour::late, kTimeout, false},
                        Case{Behaviour::error, kHelperFailed, false}}) {
    helper_ = std::make_shared<vpn_test::ScriptedHelper>();
    make(false);
    helper_->script.set("tunnelInit", c.behaviour);
    auto answer = call("init", {{"app", "brask"}, {"device_name", "box"}});
    main_.advance(seconds(5));
    helper_->script.release();
    main_.runReady();
    EXPECT_EQ(answer->response, c.expected);
    EXPECT_EQ(plugin_->helperReady(), c.ready);
    // The engine in this process is initialised whatever the helper does.
    EXPECT_EQ(manager_->script.calls().back(), "tunnelInit [brask] [box] [] [] []");
    // The three spaces at the end belong to the brand, model and system version, which are empty
    // but still sent.
    EXPECT_EQ(helper_->script.calls().back(), std::string("tunnelInit ") + kDylib + " brask box   ");
  }
}

TEST_F(VPNPluginTest, ControlCharactersInSettingsAreRefusedAndNotStored) {
  make(false);
  makeReady();
  // Stored first, so that the refused "set_rules" below has an earlier value it could wrongly
  // replace.
  ASSERT_EQ(call("set_rules", {{"rules", "(?:a)"}})->response, ok());
  helper_->script.clearCalls();
  struct Case {
    const char* method;
    Json arguments;
    const char* message;
  };
  // Each row has one bad character in one value, and the message names the method and the key. The
  // token is built with an explicit length of 3 because a plain literal would end at the zero byte
  // and hide it.
  const Case cases[] = {
      {"set_hive",
       {{"ip", "10.1.2.3\n"}, {"port", "443"}, {"hive", "h"}},
       "set_hive: the value of \"ip\" holds a control character"},
      {"set_token",
       {{"app", "a"}, {"uid", "u"}, {"token", std::string("t\0x", 3)}, {"device", "d"}, {"version", "v"}},
       "set_token: the value of \"token\" holds a control character"},
      {"set_force_routing", {{"state", "on\r"}}, "set_force_routing: the value of \"state\" holds a control character"},
      {"set_rules", {{"rules", "(?:b)\x7f"}}, "set_rules: the value of \"rules\" holds a control character"},
      {"on", {{"dnsMode", "hide\t"}}, "on: the value of \"dnsMode\" holds a control character"},
      {"init", {{"device_name", "box\x1b"}}, "init: the value of \"device_name\" holds a control character"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.method, c.arguments)->response, failure("invalid_argument", c.message));
  // The check comes before anything is sent: the helper saw none of the refused calls, "init"
  // included.
  EXPECT_TRUE(helper_->script.calls().empty());
  EXPECT_EQ(plugin_->stored().rules, "(?:a)");
  EXPECT_EQ(plugin_->stored().ip, std::nullopt);
  EXPECT_FALSE(plugin_->vpnOn());
}

TEST_F(VPNPluginTest, WaitingCommandsShareOneReadinessRunAndGoOutAfterTheReplay) {
  make(false);
  // Holding the first step keeps the readiness run open, so all four commands arrive while it is
  // under way.
  helper_->script.set("access", Behaviour::late);
  auto rules = call("set_rules", {{"rules", "(?:a)"}});
  auto token = call("set_token", kToken);
  auto hive = call("set_hive", kHive);
  auto on = call("on");
  // One connection for four waiting commands shows that the later ones joined the run instead of
  // starting their own.
  EXPECT_EQ(connectionsMade_, 1);
  EXPECT_EQ(plugin_->pendingCompletions(), 4u);
  helper_->script.release();
  main_.runReady();
  EXPECT_EQ(rules->response, ok());
  EXPECT_EQ(token->response, ok());
  EXPECT_EQ(hive->response, ok());
  EXPECT_EQ(on->response, ok("0"));
  // Token, hive and rules each go out twice. Their values were stored when the commands arrived,
  // so the replay already carries them, and then each waiting command is sent as well.
  EXPECT_EQ(helper_->script.ops(), (std::vector<std::string>{"access", "tunnelInit",
                                                             // the replay, in its order
                                                             "setToken", "setHive", "setForce", "setRule",
                                                             // the waiting commands, in arrival order
                                                             "setRule", "setToken", "setHive", "iosOn"}));
  // With no "set_force_routing" ever received the replay sends "on".
  EXPECT_EQ(helper_->script.calls()[4], std::string("setForce ") + kDylib + " on");
}

TEST_F(VPNPluginTest, ReplayWithoutStoredValuesSendsOnlyTheForceRoutingState) {
  make(false);
  auto on = call("on");
  EXPECT_EQ(on->response, ok("0"));
  // Token, hive and rules were never given and are left out of the replay; the force-routing state
  // has a default and is sent regardless.
  EXPECT_EQ(helper_->script.ops(), (std::vector<std::string>{"access", "tunnelInit", "setForce", "iosOn"}));
}

TEST_F(VPNPluginTest, ACommandArrivingBetweenReplayAndDrainGoesFirst) {
  make(false);
  helper_->script.set("setForce", Behaviour::late);  // the replay waits
  auto first = call("set_token", kToken);
  // The helper counts as ready once the engine is initialised, although the replay is still
  // waiting. That is why the next command is sent straight away instead of joining the queue.
  EXPECT_TRUE(plugin_->helperReady());
  auto second = call("set_rules", {{"rules", "(?:a)"}});
  EXPECT_EQ(second->response, ok());
  EXPECT_FALSE(first->response);
  main_.advance(brask::VPNPlugin::kReplayDeadline);  // a replay call that never answers
  EXPECT_EQ(first->response, ok());
  // The first "setToken" is the replay's and the last is the waiting command. "setRule" stands
  // between them because it went out while the replay was stuck on "setForce".
  EXPECT_EQ(helper_->script.ops(),
            (std::vector<std::string>{"access", "tunnelInit", "setToken", "setForce", "setRule", "setToken"}));
}

TEST_F(VPNPluginTest, ReadinessFailuresAnswerTheWaitingCommands) {
  struct Case {
    const char* name;
    std::function<void(vpn_test::ScriptedHelper&)> script;
    // Seconds until the run fails; 0 means that it fails on the helper's answer, not on a
    // deadline.
    double after;
    MethodResponse on;
  };
  const Case cases[] = {
      {"access refused",
       [](auto& h) {
         h.accessOk = false;
         // Held rather than prompt, so that both commands are waiting when the refusal arrives.
         h.script.set("access", Behaviour::late);
       },
       0, ok("2000")},
      {"no answer in 12 s", [](auto& h) { h.script.set("access", Behaviour::none); }, 12, ok("1000")},
      {"engine not initialised in 12 s", [](auto& h) { h.script.set("tunnelInit", Behaviour::late); }, 12, ok("1000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    helper_ = std::make_shared<vpn_test::ScriptedHelper>();
    make(false);
    c.script(*helper_);
    auto on = call("on");
    auto token = call("set_token", kToken);
    if (c.after > 0) {
      // For 12 seconds the clock first goes to 11999, where "on" must still be waiting, and the
      // last unit ends the run.
      main_.advance(seconds(c.after) - dispatch::Duration(1));
      EXPECT_FALSE(on->response);
      main_.advance(dispatch::Duration(1));
    } else {
      helper_->script.release();
      main_.runReady();
    }
    EXPECT_EQ(on->response, c.on);
    // "set_token" is answered with plain success although the run failed; only "on" carries the
    // code.
    EXPECT_EQ(token->response, ok());
    EXPECT_FALSE(plugin_->helperInitializing());
    // A late engine initialisation changes nothing.
    helper_->script.release();
    main_.runReady();
    EXPECT_FALSE(plugin_->helperReady());
    EXPECT_FALSE(plugin_->vpnOn());
    // The next command starts a new run.
    helper_->accessOk = true;
    helper_->script.set("access", Behaviour::prompt);
    helper_->script.set("tunnelInit", Behaviour::prompt);
    EXPECT_EQ(call("on")->response, ok("0"));
    // One for the failed run and one for the new run, so the failure was not kept as a lasting
    // state.
    EXPECT_EQ(helper_->script.count("access"), 2);
    // Moves past the deadlines still scheduled by this case, as the next one uses the same clock.
    main_.advance(seconds(20));
  }
}

// The helper turned the tunnel on after "on" had answered "3000": the plug-in
// takes the tunnel as on and tells `App`, unless "off" came meanwhile.
TEST_F(VPNPluginTest, LateOnSuccessIsNotLost) {
  for (bool offMeanwhile : {false, true}) {
    SCOPED_TRACE(offMeanwhile ? "off meanwhile" : "nothing meanwhile");
    helper_ = std::make_shared<vpn_test::ScriptedHelper>();
    // The list outlives each pass of the loop, so a message from the previous case has to be
    // removed before this one is judged.
    fromHost_.clear();
    make(false);
    listenAsApp();
    makeReady();
    helper_->script.set("iosOn", Behaviour::late);
    auto on = call("on");
    // This is the deadline of "on" over the helper; the completion itself is still held by the
    // script.
    main_.advance(seconds(8));
    ASSERT_EQ(on->response, ok("3000"));
    EXPECT_FALSE(plugin_->vpnOn());
    if (offMeanwhile) {
      EXPECT_EQ(call("off")->response, ok());
    }
    helper_->script.release();
    main_.runReady();
    // The late success changes the state but does not answer the call a second time.
    EXPECT_EQ(on->answers, 1);
    EXPECT_EQ(plugin_->vpnOn(), !offMeanwhile);
    EXPECT_EQ(messagesToApp(),
              offMeanwhile ? std::vector<std::string>{} : std::vector<std::string>{"vpn_helper_tunnel_on"});
  }
}

TEST_F(VPNPluginTest, LostHelperNotifiesOnceOnlyWhileTheTunnelIsOn) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "tunnel on" : "tunnel off");
    helper_ = std::make_shared<vpn_test::ScriptedHelper>();
    fromHost_.clear();
    notifications_ = std::make_shared<notifications::FakeUserNotificationCenter>();
    make(false);
    listenAsApp();
    makeReady();
    if (on) {
      ASSERT_EQ(call("on")->response, ok("0"));
    }
    // The helper dies and does not come back.
    helper_->script.set("access", Behaviour::none);
    connection_->interrupt();
    connection_->interrupt();  // a second interruption during the attempt is ignored
    // Starts the attempt without moving the clock; as "access" gets no answer, the attempt stays
    // open until its own deadline.
    main_.runReady();
    EXPECT_TRUE(plugin_->reconnectInProgress());
    main_.advance(brask::VPNPlugin::kReconnectDeadline);
    EXPECT_FALSE(plugin_->reconnectInProgress());
    // makeReady() cleared the earlier calls, so this one belongs to the attempt. A second attempt
    // from the repeated interruption would make it two.
    EXPECT_EQ(helper_->script.count("access"), 1);
    const auto shown = notifications_->requests();
    // Stops here on a wrong count, since the checks below read the first entry.
    ASSERT_EQ(shown.size(), on ? 1u : 0u);
    if (on) {
      EXPECT_EQ(shown[0].identifier, "vpn_helper_unavailable");
      // The text comes from the fixture's localizedString, which puts "text of " before the key,
      // so this also shows which key was looked up.
      EXPECT_EQ(shown[0].title, "text of vpn_helper_unavailable_title");
      EXPECT_EQ(shown[0].body, "text of vpn_helper_unavailable_body");
    }
    EXPECT_EQ(messagesToApp(), on ? std::vector<std::string>{"vpn_helper_unavailable"} : std::vector<std::string>{});
  }
}

TEST_F(VPNPluginTest, ReconnectReplaysAndSwitchesTheTunnelOnAgain) {
  for (bool on : {true, false}) {
    helper_ = std::make_shared<vpn_test::ScriptedHelper>();
    fromHost_.clear();
    make(false);
    listenAsApp();
    makeReady();
    // Gives the replay something to send, and the "on" that follows stores a TLS mode to be used
    // again after the reconnect.
    call("set_hive", kHive);
    call("on", {{"tlsMode", "1"}});
    if (!on) call("off");
    helper_->script.clearCalls();
    connection_->interrupt();
    main_.runReady();
    EXPECT_FALSE(plugin_->reconnectInProgress());
    EXPECT_TRUE(plugin_->helperReady());
    // No token and no rules were set, so the replay holds just the hive and the default
    // force-routing state. The tunnel is switched on again only if it was on when the connection
    // broke.
    std::vector<std::string> expected{"access", "tunnelInit", "setHive", "setForce"};
    if (on) expected.push_back("iosOn");
    EXPECT_EQ(helper_->script.ops(), expected);
    if (on) {
      EXPECT_EQ(helper_->script.calls().back(), std::string("iosOn ") + kDylib + " 1 [] tunnel");
    }
    EXPECT_EQ(connectionsMade_, 1);  // the interrupted connection is used again
    EXPECT_TRUE(messagesToApp().empty());
    EXPECT_TRUE(notifications_->requests().empty());
  }
}

TEST_F(VPNPluginTest, InvalidationDropsTheConnectionAndTheNextCommandMakesANewOne) {
  make(false);
  makeReady();
  // Leaves "on" without an answer, so that it is still open when the connection becomes invalid.
  helper_->script.set("iosOn", Behaviour::none);
  auto on = call("on");
  connection_->setReachable(false);
  auto token = call("set_token", kToken);  // fails at once: the connection is gone
  EXPECT_EQ(token->response, failure("xpc_connection_error", "helper connection invalid"));
  main_.runReady();
  EXPECT_FALSE(plugin_->connected());
  EXPECT_FALSE(plugin_->helperReady());
  // The open "on" is ended by the invalidation and not by its 8-second deadline, as the clock has
  // not moved. It gets a code, where "set_token" got the error itself.
  EXPECT_EQ(on->response, ok("1000"));
  EXPECT_EQ(call("access")->response, ok("0"));
  // Only the old connection object was made unreachable, so the new one works and the command
  // succeeds.
  EXPECT_EQ(connectionsMade_, 2);
}

TEST_F(VPNPluginTest, MissingHelperIsInstalledAndAFailedInstallAnswersAtOnce) {
  // SetUp() created this file; without it the helper counts as missing and the first command tries
  // to install it.
  fs::remove(toolPath());
  serviceManagement_->blessError = "no helper in the bundle";
  make(false);
  const MethodResponse installFailed = failure(
      "xpc_connection_error", "Helper installation error. Error while installing the Helper: no helper in the bundle");
  // The same failed install shows in two ways: "access" and "on" give the code "1000", the other
  // commands the error with its full text.
  EXPECT_EQ(call("access")->response, ok("1000"));
  EXPECT_EQ(call("on")->response, ok("1000"));
  EXPECT_EQ(call("off")->response, installFailed);
  EXPECT_EQ(call("init")->response, installFailed);
  EXPECT_EQ(call("set_token", kToken)->response, installFailed);
  // With no helper installed, no command got as far as opening a connection.
  EXPECT_EQ(connectionsMade_, 0);
  // Quitting with no helper installed has nothing to turn off: no install.
  const auto installsBefore = serviceManagement_->calls().size();
  int turnedOff = 0;
  plugin_->turnOffForExit([&] { ++turnedOff; });
  EXPECT_EQ(turnedOff, 1);
  EXPECT_EQ(serviceManagement_->calls().size(), installsBefore);
  // Moves to the 5 seconds that the turn-off allows a silent helper, to show that no second signal
  // follows.
  main_.advance(seconds(5));
  EXPECT_EQ(turnedOff, 1);
  serviceManagement_->blessError.clear();
  EXPECT_EQ(call("access")->response, ok("0"));  // the fake install "succeeds"
  EXPECT_EQ(connectionsMade_, 1);
}

TEST_F(VPNPluginTest, OutdatedHelperIsReinstalledAndMadeReadyAgain) {
  helper_->build = "0";  // older than the bundle's "1"
  make(false);
  EXPECT_EQ(call("access")->response, ok("0"));
  main_.runReady();
  EXPECT_EQ(plugin_->hasUpdate(), true);
  EXPECT_EQ(connectionsMade_, 2);
  EXPECT_TRUE(plugin_->helperReady());
  // The first two entries are the version check and the "access" that was asked for. The reinstall
  // then brings a second connection and a full readiness run, ending in a replay with only the
  // default force-routing state.
  EXPECT_EQ(helper_->script.ops(),
            (std::vector<std::string>{"getVersion", "access", "access", "tunnelInit", "setForce"}));
  // A failed reinstall lets the next "access" check again.
  helper_->build = "0";
  serviceManagement_->blessError = "gone";
  // Hands in the result of a version check directly, so the failing reinstall runs without another
  // "access".
  plugin_->helperVersionChecked(true);
  main_.runReady();
  // Empty again instead of true, which is the state in which the next "access" asks for the
  // version.
  EXPECT_EQ(plugin_->hasUpdate(), std::nullopt);
}

TEST_F(VPNPluginTest, ExitTurnOffSignalsOnceOnEveryEnding) {
  struct Case {
    Behaviour behaviour;
    double wait;
  };
  for (const Case& c : {Case{Behaviour::prompt, 0}, Case{Behaviour::error, 0}, Case{Behaviour::none, 5}}) {
    helper_ = std::make_shared<vpn_test::ScriptedHelper>();
    make(false);
    makeReady();
    ASSERT_EQ(call("on")->response, ok("0"));
    helper_->script.set("iosOff", c.behaviour);
    int signalled = 0;
    plugin_->turnOffForExit([&] { ++signalled; });
    // The tunnel is marked as off as soon as the request is made, even when the helper has not
    // answered and never will.
    EXPECT_FALSE(plugin_->vpnOn());
    // Success and failure both signal before the call returns; only a silent helper makes the
    // caller wait for the 5 seconds.
    EXPECT_EQ(signalled, c.wait > 0 ? 0 : 1);
    // For the first two cases this shows that the deadline does not signal again; for the third it
    // is what brings the signal.
    main_.advance(seconds(5));
    EXPECT_EQ(signalled, 1);
  }
}

// The engine calls go to `core` loaded into this process by path; a path
// without a library gives null answers and fails nothing.
TEST_F(VPNPluginTest, EngineCallsReachCoreInThisProcess) {
  // Both passes use the packet-tunnel setting with no helper client, so every answer has to come
  // from the engine calls in this process.
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "libcore.so present" : "no library at the path");
    const std::string path = present ? BRASK_BUNDLE_DIR "/Frameworks/libcore.so" : (dir_ / "libcore.so").string();
    brask::VPNPlugin::Options options{.main = &main_,
                                      .vpn = std::make_shared<brask::HelperBackendVPNManager>(path),
                                      .hasPacketTunnel = true,
                                      .dylib = path,
                                      .xpcService = brask::KIVXPC(bundle::Bundle(dir_ / "bundle")),
                                      .helperClient = nullptr,
                                      .notifications = nullptr,
                                      .localizedString = nullptr,
                                      .writeLine = nullptr};
    plugin_ = brask::VPNPlugin::make(std::move(options));
    EXPECT_EQ(call("init", {{"app", "brask"}, {"device_name", "box"}})->response, ok());
    EXPECT_EQ(call("init")->response, ok());  // the engine ignores a second initialisation
    EXPECT_EQ(call("get_tunnel_version")->response, present ? ok("10.0.14") : ok());
    // The two kinds of nothing differ: a loaded library answers an unknown key with an empty text,
    // while a missing library gives null.
    EXPECT_EQ(call("tunnel_property", {{"key", "no such key"}})->response, present ? ok("") : ok());
  }
}

}  // namespace
