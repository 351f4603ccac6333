#include "packet_tunnel_provider.h"

#include "tunnel_options.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace packet_tunnel {
namespace {

using Json = nlohmann::json;

// The engine routes the traffic into the tunnel through these peers and
// points the host's DNS at 100.64.164.3, which it answers itself; the
// tunnel interface carries the addresses across from them.
const netext::TunnelNetworkSettings kNetworkSettings{.ipv4Address = "100.64.164.2",
                                                     .ipv4Peer = "100.64.164.1",
                                                     .ipv6Address = "2000::10:10:10:2",
                                                     .ipv6Peer = "2000::10:10:10:1",
                                                     .mtu = 1500};

// Every engine function the tunnel needs: an engine without one of them is
// refused when it loads, before anything changes.
const std::vector<std::string> kEngineFunctions = {
    "TunnelInit", "TunnelOption", "TunnelDirectLoop", "TunnelInputAsync", "TunnelInputAsyncComplete",
    "TunnelOn",   "TunnelOff"};

// Where the engine's packets go: the flow of the running tunnel. The
// engine's output callback is a plain function, so the flow it writes to is
// one per process, like the engine.
std::atomic<netext::PacketFlow*> outputFlow{nullptr};

void writeToFlow(const void* packet, int length) {
  if (auto* flow = outputFlow.load(); flow && length > 0) flow->writePacket(packet, static_cast<std::size_t>(length));
}

}  // namespace

PacketTunnelProvider::PacketTunnelProvider(Options options)
    : options_(std::move(options)),
      engine_(options_.corePath, kEngineFunctions, loader::CoreLibrary::Trust::rootChain) {
  if (!options_.log) options_.log = [](const std::string&) {};
}

bool PacketTunnelProvider::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void PacketTunnelProvider::setOption(const std::string& key, const std::string& value) {
  options_.log("option " + key + " = " + (isSecretOption(key) && !value.empty() ? "[redacted]" : value));
  engine_.functions().TunnelOption(key.c_str(), value.c_str());
}

std::optional<std::string> PacketTunnelProvider::startTunnel(const netext::StartOptions& options) {
  std::lock_guard lock(mutex_);
  if (running_) return std::nullopt;
  if (auto refused = engine_.load()) return refused;
  const loader::CoreFunctions& core = engine_.functions();
  auto flow = options_.makeFlow();
  if (auto failed = flow->apply(kNetworkSettings)) return failed;
  flow_ = std::move(flow);
  // The device texts first: TunnelInit replaces the domain rules set
  // before it with the built-in ones.
  const std::vector<std::string> device = deviceTextsOfStart(options);
  const int again = core.TunnelInit(device.at(0).c_str(), device.at(1).c_str(), device.at(2).c_str(),
                                    device.at(3).c_str(), device.at(4).c_str());
  options_.log(again ? "engine initialised already" : "engine initialised");
  for (const auto& [key, value] : engineOptionsOfStart(options)) setOption(key, value);
  // The engine runs its relay mode here (no option of the extension selects
  // another): its user-space stack takes the system's unsegmented packets.
  flow_->allowUnsegmented(true);
  outputFlow = flow_.get();
  if (!loopStarted_) {
    // The engine loop runs until the process ends.
    std::thread([loop = core.TunnelDirectLoop] { loop(writeToFlow); }).detach();
    loopStarted_ = true;
  }
  core.TunnelOn();
  flow_->readPackets([&core](const netext::PacketFlow::Packets& packets) {
    for (const std::string& packet : packets) core.TunnelInputAsync(packet.data(), static_cast<int>(packet.size()));
    core.TunnelInputAsyncComplete();
  });
  running_ = true;
  options_.log("tunnel on");
  return std::nullopt;
}

void PacketTunnelProvider::stopTunnel() {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  engine_.functions().TunnelOff();
  outputFlow = nullptr;
  // The flow object stays: the engine loop may be inside a write to it.
  flow_->close();
  running_ = false;
  options_.log("tunnel off");
}

void PacketTunnelProvider::handleAppMessage(const std::string& data, std::function<void(std::string)> answer) {
  const Json message = Json::parse(data, nullptr, false);
  if (!message.is_object()) return answer(Json{{"error", "message is not a JSON object"}}.dump());
  const std::string cmd = textMember(message, "cmd");
  if (cmd == "stun") {
    const Json id = message.value("id", Json());
    const std::string server = textMember(message, "server"), port = textMember(message, "port");
    const bool preferIPv6 = message.contains("prefer_ipv6") && message["prefer_ipv6"] == true;
    // A query waits for the network: it must not hold up the link's other
    // messages.
    std::thread([this, id, server, port, preferIPv6, answer] {
      auto result = StunClient(options_.stun).query(server, port, preferIPv6);
      if (auto* why = std::get_if<std::string>(&result)) {
        options_.log(*why);
        return answer(Json{{"id", id}, {"error", *why}}.dump());
      }
      const auto& address = std::get<StunAddress>(result);
      answer(Json{{"id", id},
                  {"ip", address.ip},
                  {"port", std::to_string(address.port)},
                  {"family", address.ipv6 ? "IPv6" : "IPv4"}}
                 .dump());
    }).detach();
    return;
  }
  std::string why;
  auto settings = engineOptionsOfMessage(message, why);
  if (!settings) return answer(Json{{"cmd", cmd}, {"error", why}}.dump());
  {
    std::lock_guard lock(mutex_);
    if (!running_) return answer(Json{{"cmd", cmd}, {"error", "the tunnel is not running"}}.dump());
    // Flows opened from now on use the new values.
    for (const auto& [key, value] : *settings) setOption(key, value);
  }
  answer(Json{{"cmd", cmd}, {"result", "0"}}.dump());
}

}  // namespace packet_tunnel
