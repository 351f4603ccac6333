// The NetworkExtension tunnel manager against the fake tunnel provider
// system: the configuration it finds or creates, the start options per
// connection status, the setting messages byte for byte, the STUN request's
// answers, and the status observer.
#include "tunnel_provider_vpn_manager.h"

#include "dispatch/fake_scheduler.h"
#include "netext/fake_tunnel_provider_system.h"

#include <gtest/gtest.h>

namespace {

using brask::TunnelProviderVPNManager;
using Json = nlohmann::ordered_json;
using netext::FakeTunnelProviderSession;
using netext::FakeTunnelProviderSystem;
using netext::NEError;
using netext::StartOptions;
using netext::VPNStatus;

// Drives the manager through its completion-taking calls, while a fake system counts loads and
// saves and keeps the stored configurations and each session's starts, stops and messages. A
// typical test stores a configuration, prepares the session it gets back, calls the manager and
// then reads what the fake recorded. Status notifications pass through the fake main scheduler, so
// tests that look at connected() run main_.runReady() first. Every generated id is this one fixed
// value, which lets the STUN cases write answers in advance that match the request.
constexpr const char* kUUID = "8B1A9953-C461-4296-A827-ABF8C47804D7";

// What one completion reported: whether it came, and its error text.
struct Outcome {
  bool done = false;
  // Empty both on success and before the completion has come, so read it together with done.
  std::optional<std::string> error;
};

class TunnelProviderVPNManagerTest : public ::testing::Test {
 protected:
  // Builds a fresh fake and manager for each test, so counts such as loads() and saves() start
  // anew. The parameterised fixtures below inherit this setup.
  void SetUp() override {
    system_ = FakeTunnelProviderSystem::make();
    TunnelProviderVPNManager::Options options;
    options.system = system_;
    options.main = &main_;
    options.corePath = "/nonexistent/libcore.so";
    options.bundleIdentifier = "com.tamblor.app";
    options.systemLog = [this](const std::string& line) { systemLog_.push_back(line); };
    options.makeUUID = [] { return std::string(kUUID); };
    manager_ = TunnelProviderVPNManager::make(options);
  }

  // The tunnel configuration as an earlier run saved it.
  std::shared_ptr<FakeTunnelProviderSession> storeConfiguration(bool enabled = true, const char* server = "KIVrun",
                                                                const char* identifier = "saved") {
    // The server text serves as both the address and the description. The default is the value the
    // manager writes into a configuration it creates, so the record counts as its own; another
    // text makes a record that the manager leaves alone, as the observer test shows.
    system_->store({.identifier = identifier,
                    .enabled = enabled,
                    .protocolConfiguration = netext::TunnelProviderProtocol{server, false},
                    .localizedDescription = server});
    // The returned session is the one the manager will use, so a status, error or answer set on it
    // later takes effect there.
    return system_->session(identifier);
  }

  // Suits only operations that complete before they return, because the completion writes to a
  // local by reference. A setting message sent while connected waits for the extension, so the
  // session needs autoAnswer or sendError set before such a call goes through here.
  Outcome run(const std::function<void(TunnelProviderVPNManager::Completion)>& operation) {
    Outcome outcome;
    operation([&outcome](std::optional<std::string> error) {
      outcome.done = true;
      outcome.error = std::move(error);
    });
    return outcome;
  }

  // Every setting a start needs, through the manager's own setters.
  void giveRequiredSettings() {
    // The outcomes are dropped because without a stored configuration these calls report an error
    // and yet keep their values. The test that starts from nothing depends on that: its later
    // start finds all the settings.
    run([&](auto done) { manager_->setToken("brask", "u1", "tok", "dev1", "1.0.0", done); });
    run([&](auto done) { manager_->setHive("198.18.0.1", "8443", "hive.test", {}, {}, {}, {}, done); });
    run([&](auto done) { manager_->setForce("on", done); });
  }

  // Makes `session` connected as the manager sees it.
  void connect(const std::shared_ptr<FakeTunnelProviderSession>& session) {
    session->setStatus(VPNStatus::connected);
    // A failed ASSERT leaves only this helper, not the calling test, which carries on with its
    // next line.
    ASSERT_FALSE(run([&](auto done) { manager_->access(done); }).error);
    main_.runReady();
    ASSERT_TRUE(manager_->connected());
  }

  // The manager gets a plain pointer to this scheduler. Declared before manager_, it is destroyed
  // after the fixture has released its reference to the manager.
  dispatch::FakeScheduler main_;
  std::shared_ptr<FakeTunnelProviderSystem> system_;
  std::shared_ptr<TunnelProviderVPNManager> manager_;
  std::vector<std::string> systemLog_;
};

TEST_F(TunnelProviderVPNManagerTest, AccessCreatesTheConfigurationOnceAndOnlyAccessAndStartCreateIt) {
  // Without a configuration, operations other than access and start fail.
  for (auto operation : std::vector<std::function<void(TunnelProviderVPNManager::Completion)>>{
           [&](auto done) { manager_->stop(done); },
           [&](auto done) { manager_->setHive("1.2.3.4", "443", "h", {}, {}, {}, {}, done); }}) {
    const Outcome outcome = run(operation);
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.error, "VPN Manager not found");
  }
  // One log line for each of the two failed operations: the count constructor makes two equal
  // entries.
  EXPECT_EQ(systemLog_, std::vector<std::string>(2, "[vpn] reload init VPN Manager not found"));
  EXPECT_TRUE(system_->records().empty());

  // The first access creates and saves the configuration and the second finds it, hence one record
  // and one save below.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run([&](auto done) { manager_->access(done); }).error, std::nullopt);
  const auto records = system_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].enabled);
  ASSERT_TRUE(records[0].protocolConfiguration);
  EXPECT_EQ(records[0].protocolConfiguration->serverAddress, "KIVrun");
  EXPECT_FALSE(records[0].protocolConfiguration->disconnectOnSleep);
  EXPECT_EQ(records[0].localizedDescription, "KIVrun");
  EXPECT_EQ(system_->saves(), 1);
  EXPECT_TRUE(manager_->hasStatusObserver());
}

TEST_F(TunnelProviderVPNManagerTest, StartWithoutAConfigurationCreatesItLoadsAgainAndStarts) {
  giveRequiredSettings();
  EXPECT_EQ(run([&](auto done) { manager_->start(std::nullopt, done); }).error, std::nullopt);
  ASSERT_EQ(system_->records().size(), 1u);
  // The first load found nothing; the second found the saved configuration.
  EXPECT_EQ(system_->loads(), 2 + 3) << "three setting calls loaded first";
  // No storeConfiguration call handed out a session here, so it is looked up by the identifier of
  // the record the manager saved.
  EXPECT_EQ(system_->session(system_->records()[0].identifier)->starts().size(), 1u);
}

TEST_F(TunnelProviderVPNManagerTest, ADisabledConfigurationIsEnabledByAccessAndStartAndFailsTheOthers) {
  auto session = storeConfiguration(false);
  EXPECT_EQ(run([&](auto done) { manager_->stop(done); }).error, "VPN Manager disabled");
  EXPECT_EQ(session->stops(), 0);
  // Access switches the stored record on in place instead of adding a second one. The same stop
  // that failed above then reaches the session.
  EXPECT_EQ(run([&](auto done) { manager_->access(done); }).error, std::nullopt);
  EXPECT_TRUE(system_->records()[0].enabled);
  EXPECT_EQ(system_->records().size(), 1u);
  EXPECT_FALSE(run([&](auto done) { manager_->stop(done); }).error);
  EXPECT_EQ(session->stops(), 1);
}

TEST_F(TunnelProviderVPNManagerTest, StartWithoutARequiredSettingStartsNothingAndReportsSuccess) {
  auto session = storeConfiguration();
  run([&](auto done) { manager_->setToken("brask", "u1", "tok", "dev1", "1.0.0", done); });
  run([&](auto done) { manager_->setHive("198.18.0.1", "8443", "hive.test", {}, {}, {}, {}, done); });
  // Token and hive are set but setForce was not called, so start gives up before it stores the
  // "3". The completion still carries no error, so a caller cannot tell from it that nothing was
  // started.
  const Outcome outcome = run([&](auto done) { manager_->start("3", done); });
  EXPECT_TRUE(outcome.done);
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_TRUE(session->starts().empty()) << "state was never set";
  EXPECT_FALSE(manager_->settings().tlsMode) << "nothing is stored either";
}

TEST_F(TunnelProviderVPNManagerTest, StartFillsTheDefaultsAndPassesTheStartError) {
  auto session = storeConfiguration();
  giveRequiredSettings();
  // The description of this error becomes the completion's text. The defaults are written to the
  // settings even though the start fails, which is why they can be read afterwards.
  session->startError = NEError{netext::kVPNErrorDomain, 1, "configuration invalid"};
  EXPECT_EQ(run([&](auto done) { manager_->start(std::nullopt, done); }).error, "configuration invalid");
  const auto settings = manager_->settings();
  EXPECT_EQ(settings.tlsMode, "0");
  EXPECT_EQ(settings.dnsProtocol, "tls");
  EXPECT_EQ(settings.uploadSpeedLimit, "6400");
  EXPECT_EQ(settings.downloadSpeedLimit, "0");
  EXPECT_EQ(settings.ipv6Enable, "off");
  // The fake records the attempt even when it answers with startError.
  EXPECT_EQ(session->starts().size(), 1u);
}

// The start options for each connection status, with and without rules.
struct StartCase {
  VPNStatus status;
  bool withRules;
  // When true, start is given "2"; otherwise it gets no value, and the default "0" is expected
  // where the key is present.
  bool withTlsMode;
};

// WithParamInterface adds GetParam() without a second ::testing::Test base, which TestWithParam
// would bring in next to the one the fixture already has.
class StartOptionsTest : public TunnelProviderVPNManagerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartOptionsTest, HoldTheNineteenKeysAndTlsModeOnlyWhenDisconnected) {
  const StartCase c = GetParam();
  auto session = storeConfiguration();
  session->setStatus(c.status);
  manager_->tunnelInit("brask", "box", "brand", "model", "12.1");
  run([&](auto done) { manager_->setToken("brask", "u1", "tok", "dev1", "1.0.0", done); });
  // Mixes given and absent values: "udp" and the download limit "100" must come through as they
  // are, while the missing upload limit and IPv6 switch must appear as "6400" and "off" in the
  // options.
  run([&](auto done) { manager_->setHive("198.18.0.1", "8443", "hive.test", "udp", {}, "100", {}, done); });
  run([&](auto done) { manager_->setForce("off", done); });
  // Without this call the options must carry the catch-all ".*" instead of leaving the key out.
  if (c.withRules) run([&](auto done) { manager_->setRule("(^|\\.)example\\.test$", done); });
  run([&](auto done) { manager_->start(c.withTlsMode ? std::optional<std::string>("2") : std::nullopt, done); });

  StartOptions expected = {{"app", "brask"},
                           {"ip", "198.18.0.1"},
                           {"port", "8443"},
                           {"hive", "hive.test"},
                           {"dnsProtocol", "udp"},
                           {"uploadSpeedLimit", "6400"},
                           {"downloadSpeedLimit", "100"},
                           {"ipv6Enable", "off"},
                           {"uid", "u1"},
                           {"token", "tok"},
                           {"device", "dev1"},
                           {"version", "1.0.0"},
                           {"force", "off"},
                           {"rules", c.withRules ? "(^|\\.)example\\.test$" : ".*"},
                           {"deviceApp", "brask"},
                           {"deviceName", "box"},
                           {"deviceBrand", "brand"},
                           {"deviceModel", "model"},
                           {"deviceOsVersion", "12.1"}};
  EXPECT_EQ(expected.size(), 19u);
  // A disconnected session gets a twentieth key. In the connected case start is given "2" as well,
  // yet the expected map stays at nineteen keys, so the value must not show up there.
  if (c.status == VPNStatus::disconnected) expected["tlsMode"] = c.withTlsMode ? "2" : "0";
  ASSERT_EQ(session->starts().size(), 1u);
  EXPECT_EQ(session->starts()[0], expected);
}

INSTANTIATE_TEST_SUITE_P(
    PerStatus, StartOptionsTest,
    ::testing::Values(StartCase{VPNStatus::disconnected, false, false}, StartCase{VPNStatus::disconnected, true, true},
                      StartCase{VPNStatus::invalid, false, false}, StartCase{VPNStatus::connecting, true, false},
                      StartCase{VPNStatus::connected, false, true}, StartCase{VPNStatus::reasserting, true, false},
                      StartCase{VPNStatus::disconnecting, false, true}),
    [](const ::testing::TestParamInfo<StartCase>& info) {
      // GoogleTest needs names that are unique within the suite and free of punctuation. The two
      // disconnected cases differ in their suffixes, NoRules and WithRulesTlsModeGiven; a new case
      // that repeats all three values of an old one would clash.
      return std::string(netext::statusName(info.param.status)) + (info.param.withRules ? "WithRules" : "NoRules") +
             (info.param.withTlsMode ? "TlsModeGiven" : "");
    });

TEST_F(TunnelProviderVPNManagerTest, SettingMessagesGoOutByteForByteOnlyWhileConnected) {
  auto session = storeConfiguration();
  // Answers each message at once, so the completions come before run() returns. The content is
  // arbitrary, since a setting call needs the answer to come and does not read it as a result.
  session->autoAnswer = [](const std::string&) { return std::string("ignored"); };
  // Disconnected: stored, nothing sent, done at once.
  EXPECT_TRUE(run([&](auto done) { manager_->setForce("on", done); }).done);
  EXPECT_TRUE(session->messages().empty());
  EXPECT_EQ(manager_->settings().state, "on");

  connect(session);
  struct Row {
    std::function<void(TunnelProviderVPNManager::Completion)> call;
    std::string bytes;
  };
  const Row rows[] = {
      {[&](auto done) { manager_->setForce("on", done); }, R"({"cmd": "setforce", "state":"on"})"},
      {[&](auto done) { manager_->setRule("a\"b\\c\n\t\x01 é/", done); },
       R"({"cmd": "setrule", "rules":"a\"b\\c\n\t\u0001 é/"})"},
      {[&](auto done) { manager_->setToken("brask", "u\"1", "t\\k", "dev", "1.0", done); },
       R"({"cmd": "settoken", "app":"brask", "uid":"u\"1", "token":"t\\k", "device":"dev", "version":"1.0"})"},
      {[&](auto done) { manager_->setHive("198.18.0.1", "8443", "hive.test", "udp", "10", "20", "on", done); },
       R"({"cmd": "sethive", "ip":"198.18.0.1", "port":"8443", "hive":"hive.test", "dnsProtocol":"udp", "uploadSpeedLimit":"10", "downloadSpeedLimit":"20", "ipv6Enable":"on"})"},
      // Optional values not given: the message carries the start defaults.
      {[&](auto done) { manager_->setHive("10.0.0.1", "443", "h", {}, {}, {}, {}, done); },
       R"({"cmd": "sethive", "ip":"10.0.0.1", "port":"443", "hive":"h", "dnsProtocol":"tls", "uploadSpeedLimit":"6400", "downloadSpeedLimit":"0", "ipv6Enable":"off"})"},
  };
  for (const Row& row : rows) {
    // The session keeps its earlier messages, so each row is checked by growth of exactly one and
    // by the last entry.
    const std::size_t before = session->messages().size();
    const Outcome outcome = run(row.call);
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.error, std::nullopt);
    ASSERT_EQ(session->messages().size(), before + 1);
    EXPECT_EQ(session->messages().back(), row.bytes);
    EXPECT_FALSE(Json::parse(row.bytes).is_discarded()) << "one JSON object";
  }
  // The last row sent "tls" in its message, but the default was filled in for the message alone. A
  // start differs here, as it stores the defaults in the settings.
  EXPECT_FALSE(manager_->settings().dnsProtocol) << "absent values stay absent";
}

TEST_F(TunnelProviderVPNManagerTest, ASettingMessageCompletesWhenTheExtensionAnswersOrIsRefused) {
  auto session = storeConfiguration();
  connect(session);
  // The lambda keeps outcome alive until the answer has come. run() would return too early here,
  // because nothing answers the message until answerNext is called.
  const Outcome waiting = [&] {
    Outcome outcome;
    manager_->setForce("on", [&outcome](std::optional<std::string> error) {
      outcome.done = true;
      outcome.error = error;
    });
    EXPECT_FALSE(outcome.done) << "waits for the answer";
    // An answer without data is enough to complete the call.
    EXPECT_TRUE(session->answerNext(std::nullopt));
    return outcome;
  }();
  EXPECT_TRUE(waiting.done);
  // A refused send completes at once with this description as its text, so no answer is needed and
  // run() can be used.
  session->sendError = NEError{netext::kVPNErrorDomain, 3, "no packet-tunnel extension runs"};
  EXPECT_EQ(run([&](auto done) { manager_->setRule(".*", done); }).error, "no packet-tunnel extension runs");
}

// One STUN answer and what the request makes of it.
struct StunCase {
  const char* name;
  // Empty means that the extension answers without data, which is a different case from text that
  // cannot be parsed.
  std::optional<std::string> answer;
  std::string domain;
  // Zero marks the successful case: domain and description are then not looked at, and answer must
  // hold a value because the test parses it as the expected result.
  int code;
  // Compared as a prefix, so a row can give just the stable beginning of a longer text.
  std::string description;
};

class StunRequestTest : public TunnelProviderVPNManagerTest, public ::testing::WithParamInterface<StunCase> {};

TEST_P(StunRequestTest, AnswersBecomeTheResultOrTheirError) {
  const StunCase c = GetParam();
  auto session = storeConfiguration();
  std::optional<Json> reply;
  std::optional<NEError> error;
  bool done = false;
  // Naming the StunResult type asks for the form that reports an NEError with domain and code. A
  // lambda taking a string, as in the raw-response test, gets the error as text.
  manager_->sendStunRequest("stun.test", "3478", true,
                            TunnelProviderVPNManager::StunResult([&](std::optional<Json> r, std::optional<NEError> e) {
                              done = true;
                              reply = std::move(r);
                              error = std::move(e);
                            }));
  // The request goes out although connect() was not called, unlike the setting messages, which are
  // sent only while connected.
  ASSERT_EQ(session->messages().size(), 1u);
  const Json request = Json::parse(session->messages()[0]);
  EXPECT_EQ(request, Json::parse(std::string(R"({"cmd":"stun","id":")") + kUUID +
                                 R"(","server":"stun.test","port":"3478","prefer_ipv6":true})"));
  // Holds as a check for compact JSON because none of the values sent contains a space.
  EXPECT_EQ(session->messages()[0].find(' '), std::string::npos) << "compact";
  ASSERT_TRUE(session->answerNext(c.answer));
  ASSERT_TRUE(done);
  if (c.code == 0) {
    EXPECT_FALSE(error);
    ASSERT_TRUE(reply);
    // The result is the whole answer as it came, with the id still in it and the port still a
    // string.
    EXPECT_EQ(*reply, Json::parse(*c.answer));
    return;
  }
  EXPECT_FALSE(reply);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, c.domain);
  EXPECT_EQ(error->code, c.code);
  // For the garbage answer this compares just the "[json.exception.parse_error.101]" tag and
  // leaves the rest of the wording to the JSON library.
  EXPECT_EQ(error->description.substr(0, c.description.size()), c.description) << error->description;
}

// The Result and ErrorMember rows splice in kUUID, because an answer with another id ends in -4.
// The array ["x"] is valid JSON, so it passes the parser, but it has no id to match and ends in -4
// too. Code 101 is the JSON library's own number for a parse error, which is why that row has a
// different domain.
INSTANTIATE_TEST_SUITE_P(
    Answers, StunRequestTest,
    ::testing::Values(
        StunCase{"Result", std::string(R"({"id":")") + kUUID + R"(","ip":"203.0.113.7","port":"4242"})", "", 0, ""},
        StunCase{"NoData", std::nullopt, "StunRequest", -3, "No response data"},
        StunCase{"NotJson", std::string("garbage"), "JSONReader", 101, "[json.exception.parse_error.101]"},
        StunCase{"MismatchedId", std::string(R"({"id":"OTHER","ip":"1.2.3.4"})"), "StunRequest", -4,
                 "Mismatched response id"},
        StunCase{"NotAnObject", std::string(R"(["x"])"), "StunRequest", -4, "Mismatched response id"},
        StunCase{"ErrorMember", std::string(R"({"id":")") + kUUID + R"(","error":"timeout"})", "StunRequest", -5,
                 "timeout"}),
    [](const ::testing::TestParamInfo<StunCase>& info) { return std::string(info.param.name); });

TEST_F(TunnelProviderVPNManagerTest, AStunAnswerThatIsNotJsonNamesWhatCameRaw) {
  auto session = storeConfiguration();
  std::vector<std::string> descriptions;
  // The second answer is not valid UTF-8, so it cannot be quoted in the description and a
  // placeholder must stand in for it.
  for (const std::string& answer : {std::string("not json"), std::string("\xff\xfe")}) {
    manager_->sendStunRequest("s", "1", false, [&](std::optional<Json>, std::optional<std::string> error) {
      descriptions.push_back(error.value_or("(none)"));
    });
    ASSERT_TRUE(session->answerNext(answer));
  }
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_NE(descriptions[0].find(", raw response received: not json"), std::string::npos) << descriptions[0];
  EXPECT_NE(descriptions[1].find(", raw response received: (unreadable response)"), std::string::npos);
}

TEST_F(TunnelProviderVPNManagerTest, AStunRequestNeedsAProviderSessionAndAConfiguration) {
  std::optional<NEError> error;
  // Both requests share this callback, so after the second one error has been overwritten; the
  // domain and code checks show that it is the new result.
  auto capture =
      TunnelProviderVPNManager::StunResult([&](std::optional<Json>, std::optional<NEError> e) { error = e; });
  manager_->sendStunRequest("s", "1", false, capture);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description, "VPN Manager not found");
  storeConfiguration();
  // The identifier must be the one storeConfiguration uses by default. The configuration is now
  // found, but its connection is no provider session that could carry a message, so the request
  // fails one step later than before.
  system_->usePlainConnection("saved");
  manager_->sendStunRequest("s", "1", false, capture);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "StunRequest");
  EXPECT_EQ(error->code, -1);
  EXPECT_EQ(error->description, "Invalid tunnel session");
}

TEST_F(TunnelProviderVPNManagerTest, TheObserverFollowsTheTunnelConfigurationOnly) {
  auto tunnel = storeConfiguration();
  // Differs from the tunnel's record in server address and description, so the manager must not
  // take its session for its own.
  auto other = storeConfiguration(true, "other.vpn", "other");
  EXPECT_FALSE(run([&](auto done) { manager_->access(done); }).error);
  tunnel->setStatus(VPNStatus::connected);
  main_.runReady();
  EXPECT_TRUE(manager_->connected());
  // Starts out false, so a true value below proves that the callback ran before status() returned.
  bool status = false;
  manager_->status([&](bool connected) { status = connected; });
  EXPECT_TRUE(status);

  // Were this notification taken for the tunnel's, connected() would turn false after runReady().
  other->setStatus(VPNStatus::disconnected);
  main_.runReady();
  EXPECT_TRUE(manager_->connected()) << "another configuration's notification changes nothing";

  // Leaving connected reads the configuration again.
  const int loads = system_->loads();
  tunnel->setStatus(VPNStatus::disconnecting);
  main_.runReady();
  EXPECT_FALSE(manager_->connected());
  EXPECT_EQ(system_->loads(), loads + 1);
  tunnel->setStatus(VPNStatus::disconnected);
  main_.runReady();
  EXPECT_EQ(system_->loads(), loads + 1) << "only when leaving connected";
}

}  // namespace
