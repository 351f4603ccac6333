// The packet-tunnel extension's provider against a recording `core` and a
// packet flow in memory: the order in which it drives the engine, packets
// both ways, the answers to every message, and an engine it cannot use.
#include "packet_tunnel_provider.h"
#include "stun_responder.h"

#include "netext/fake_packet_flow.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <future>

namespace {

using Json = nlohmann::json;
using packet_tunnel::PacketTunnelProvider;

std::vector<std::string> recordedCalls() {
  void* core = ::dlopen(DIRECT_RECORDING_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
  return reinterpret_cast<std::vector<std::string> (*)()>(::dlsym(core, "RecordedCalls"))();
}

template <class Function>
Function* recordingFunction(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(::dlopen(DIRECT_RECORDING_CORE_PATH, RTLD_NOW | RTLD_LOCAL), name));
}

const netext::StartOptions kStart = {{"app", "brask"},
                                     {"ip", "198.18.0.1"},
                                     {"port", "8443"},
                                     {"hive", "hive.test"},
                                     {"dnsProtocol", "udp"},
                                     {"uploadSpeedLimit", "6400"},
                                     {"downloadSpeedLimit", "0"},
                                     {"ipv6Enable", "off"},
                                     {"uid", "u1"},
                                     {"token", "s3cr3t"},
                                     {"device", "dev1"},
                                     {"version", "1.0.0"},
                                     {"force", "on"},
                                     {"rules", ".*"},
                                     {"deviceApp", "brask"},
                                     {"deviceName", "box"},
                                     {"deviceBrand", "brand"},
                                     {"deviceModel", "model"},
                                     {"deviceOsVersion", "12"},
                                     {"tlsMode", "0"}};

class PacketTunnelProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordingFunction<void()>("ClearRecordedCalls")();
    makeProvider(DIRECT_RECORDING_CORE_PATH);
  }

  void makeProvider(const char* core) {
    PacketTunnelProvider::Options options;
    options.corePath = core;
    options.makeFlow = [this] {
      auto flow = std::make_unique<netext::FakePacketFlow>();
      flow_ = flow.get();
      return flow;
    };
    options.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_ += line + "\n";
    };
    options.stun = {1, std::chrono::milliseconds(2000)};
    provider_ = std::make_unique<PacketTunnelProvider>(options);
  }

  // The provider's answer to one message (STUN answers come from a thread).
  Json ask(const std::string& message) {
    auto answer = std::make_shared<std::promise<std::string>>();
    provider_->handleAppMessage(message, [answer](std::string reply) { answer->set_value(std::move(reply)); });
    auto future = answer->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return Json::parse(future.get(), nullptr, false);
  }

  // Waits (bounded) until the loop thread has run the direct loop.
  bool loopRan() {
    for (int i = 0; i < 500; ++i) {
      auto calls = recordedCalls();
      if (std::find(calls.begin(), calls.end(), "TunnelDirectLoop") != calls.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::unique_ptr<PacketTunnelProvider> provider_;
  netext::FakePacketFlow* flow_ = nullptr;
  std::mutex logMutex_;
  std::string log_;
};

TEST_F(PacketTunnelProviderTest, DrivesTheEngineInOrderAndCarriesPacketsBothWays) {
  ASSERT_EQ(provider_->startTunnel(kStart), std::nullopt);
  ASSERT_TRUE(loopRan());
  ASSERT_TRUE(flow_->applied());
  EXPECT_EQ(flow_->applied()->ipv4Peer, "100.64.164.1");
  const std::vector<std::string> options = {"App=brask",       "HiveIP=198.18.0.1", "HivePort=8443",   "Hive=hive.test",
                                            "DNSProtocol=udp", "LinkupLimit=6400",  "LinkdownLimit=0", "IPv6=off",
                                            "UID=u1",          "Token=s3cr3t",      "Device=dev1",     "Version=1.0.0",
                                            "ForceRouting=on", "DomainRules=.*",    "TLSMode=0"};
  auto calls = recordedCalls();
  ASSERT_GE(calls.size(), 2 + options.size() + 1);
  EXPECT_EQ(calls[0], "TunnelInit brask,box,brand,model,12");
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 1 + options.size()), options);
  // The loop and TunnelOn come after every option, in either order: what
  // TunnelOn posts waits for the loop.
  std::vector<std::string> rest(calls.begin() + 1 + options.size(), calls.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"TunnelDirectLoop", "TunnelOn"}));
  EXPECT_TRUE(provider_->running());
  EXPECT_NE(log_.find("option Token = [redacted]"), std::string::npos);
  EXPECT_EQ(log_.find("s3cr3t"), std::string::npos) << log_;

  recordingFunction<void()>("ClearRecordedCalls")();
  flow_->deliver({std::string(20, 'a'), std::string(40, 'b')});
  flow_->deliver({std::string(60, 'c')});
  EXPECT_EQ(recordedCalls(),
            (std::vector<std::string>{"TunnelInputAsync 20", "TunnelInputAsync 40", "TunnelInputAsyncComplete",
                                      "TunnelInputAsync 60", "TunnelInputAsyncComplete"}));
  const std::string out(28, 'x');
  recordingFunction<void(const void*, int)>("EmitPacket")(out.data(), static_cast<int>(out.size()));
  EXPECT_EQ(flow_->written(), std::vector<std::string>{out});

  provider_->stopTunnel();
  EXPECT_EQ(recordedCalls().back(), "TunnelOff");
  EXPECT_TRUE(flow_->closed());
  EXPECT_FALSE(provider_->running());
  recordingFunction<void(const void*, int)>("EmitPacket")(out.data(), static_cast<int>(out.size()));
  EXPECT_EQ(flow_->written().size(), 1u) << "nothing reaches a closed flow";
}

TEST_F(PacketTunnelProviderTest, AnswersEveryMessage) {
  ASSERT_EQ(provider_->startTunnel(kStart), std::nullopt);
  ASSERT_TRUE(loopRan());
  struct Row {
    std::string message;
    Json answer;
    std::vector<std::string> options;
  };
  const std::vector<Row> rows = {
      {R"({"cmd": "sethive", "ip":"10.0.0.9", "port":"9443", "hive":"h2", "dnsProtocol":"tls", "uploadSpeedLimit":"1", "downloadSpeedLimit":"2", "ipv6Enable":"on"})",
       {{"cmd", "sethive"}, {"result", "0"}},
       {"HiveIP=10.0.0.9", "HivePort=9443", "Hive=h2", "DNSProtocol=tls", "LinkupLimit=1", "LinkdownLimit=2",
        "IPv6=on"}},
      {R"({"cmd": "settoken", "app":"a", "uid":"u", "token":"t", "device":"d", "version":"v"})",
       {{"cmd", "settoken"}, {"result", "0"}},
       {"App=a", "UID=u", "Token=t", "Device=d", "Version=v"}},
      {R"({"cmd": "setforce", "state":"off"})", {{"cmd", "setforce"}, {"result", "0"}}, {"ForceRouting=off"}},
      {R"({"cmd": "setrule", "rules":"a\"b"})", {{"cmd", "setrule"}, {"result", "0"}}, {"DomainRules=a\"b"}},
      {R"({"cmd": "setforce"})", {{"cmd", "setforce"}, {"error", "setforce: \"state\" is missing or not a text"}}, {}},
      {R"({"cmd": "reboot"})", {{"cmd", "reboot"}, {"error", "unknown message \"reboot\""}}, {}},
      {"not json", {{"error", "message is not a JSON object"}}, {}},
  };
  for (const Row& row : rows) {
    recordingFunction<void()>("ClearRecordedCalls")();
    EXPECT_EQ(ask(row.message), row.answer) << row.message;
    EXPECT_EQ(recordedCalls(), row.options) << row.message;
  }
  provider_->stopTunnel();
  EXPECT_EQ(ask(R"({"cmd": "setforce", "state":"on"})"),
            (Json{{"cmd", "setforce"}, {"error", "the tunnel is not running"}}));
}

TEST_F(PacketTunnelProviderTest, AnswersAStunRequestWithTheAddressTheServerSaw) {
  stun_test::StunResponder responder("127.0.0.1");
  ASSERT_TRUE(responder.ok());
  responder.startThread();
  const Json answer = ask(Json{
      {"cmd", "stun"},
      {"id", "ID-1"},
      {"server", "127.0.0.1"},
      {"port", std::to_string(responder.port())},
      {"prefer_ipv6", false}}.dump());
  EXPECT_EQ(answer["id"], "ID-1");
  EXPECT_EQ(answer["ip"], "127.0.0.1");
  EXPECT_EQ(answer["family"], "IPv4");
  EXPECT_FALSE(answer["port"].get<std::string>().empty());
  const Json failed = ask(R"({"cmd":"stun","id":"ID-2","server":"","port":"","prefer_ipv6":true})");
  EXPECT_EQ(failed["id"], "ID-2");
  EXPECT_EQ(failed["error"], "stun query: no server or port given");
}

TEST_F(PacketTunnelProviderTest, AnEngineWithoutTheDirectModeChangesNothing) {
  makeProvider(HELPER_RECORDING_CORE_PATH);
  auto failure = provider_->startTunnel(kStart);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("has no TunnelDirectLoop"), std::string::npos) << *failure;
  EXPECT_EQ(flow_, nullptr) << "no interface was made";
  EXPECT_FALSE(provider_->running());
}

}  // namespace
