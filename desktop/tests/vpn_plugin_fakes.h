#pragma once

// Fakes for the VPN channel plug-in's tests: a helper whose every operation
// answers as the test scripts it, and a tunnel manager that does the same.
#include "vpn_manager.h"
#include "vpn_plugin.h"

#include "dispatch/fake_scheduler.h"

#include "xpc/helper_protocol.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vpn_test {

// Sends one call to `plugin` and runs `main` until it is answered, for up to
// `rounds` turns 5 ms apart: the back ends answer on threads of their own,
// which post to `main`. Nothing when no answer came in time.
std::optional<embedding::MethodResponse> callUntilAnswered(brask::VPNPlugin& plugin, dispatch::FakeScheduler& main,
                                                           const std::string& method, nlohmann::ordered_json arguments,
                                                           int rounds);

// How a fake answers one operation: at once, later when the test releases
// it, with a failure, or never.
enum class Behaviour { prompt, late, error, none };

// Records each call as one line ("setHive dylib ip port ...") and answers it
// as scripted for its operation name (prompt when not scripted). Held
// completions run when the test calls release().
class Script {
 public:
  void set(const std::string& op, Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviours_[op] = behaviour;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> ops() const;
  int count(const std::string& op) const;
  void clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Runs every held completion, in the order the calls came.
  void release();

  // Answers one call; `answer` completes it. Throws the helper failure (or
  // calls `fail`, when given) for Behaviour::error.
  void answer(const std::string& line, std::function<void()> answer, std::function<void()> fail = nullptr);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Behaviour> behaviours_;
  std::vector<std::string> calls_;
  std::vector<std::function<void()>> held_;
};

class ScriptedHelper final : public xpc::KIVHelperProtocol {
 public:
  Script script;
  bool accessOk = true;
  std::string build = "1";

  void exitHelper() override {}
  void getVersionWithCompletion(VersionReply completion) override;
  void access(const std::string& dylib, AccessReply completion) override;
  void tunnelInit(const std::string& dylib, const std::string& deviceApp, const std::string& deviceName,
                  const std::string& deviceBrand, const std::string& deviceModel, const std::string& deviceOsVersion,
                  Done completion) override;
  void getTunnelVersion(const std::string&, TextReply completion) override { completion("0"); }
  void iosOn(const std::string& dylib, const std::string& tlsMode, const std::string& dnsMode, bool useProxy,
             Done completion) override;
  void iosOff(const std::string& dylib, Done completion) override;
  void setHive(const std::string& dylib, const std::string& ip, const std::string& port, const std::string& hive,
               const std::string& dnsProtocol, const std::string& uploadSpeedLimit,
               const std::string& downloadSpeedLimit, const std::string& ipv6Enable, Done completion) override;
  void setToken(const std::string& dylib, const std::string& app, const std::string& uid, const std::string& token,
                const std::string& device, const std::string& version, Done completion) override;
  void setForce(const std::string& dylib, const std::string& state, Done completion) override;
  void setRule(const std::string& dylib, const std::string& rules, Done completion) override;
  // Scripted as "inAppUpdate"; its error behaviour replies `updateError`.
  void inAppUpdateWithPath(const std::string& path, std::int32_t processID, UpdateReply reply) override;
  std::string updateError = "package signature does not verify";
};

class FakeVPNManager final : public brask::VPNManager {
 public:
  Script script;
  bool connected = true;
  nlohmann::ordered_json stunReply = {{"ip", "127.0.0.1"}};

  void access(Completion completion) override;
  void tunnelInit(const std::string& app, const std::string& deviceName, const std::string& deviceBrand,
                  const std::string& deviceModel, const std::string& deviceOsVersion) override;
  std::optional<std::string> getTunnelVersion() override { return "10.0.14"; }
  std::optional<std::string> tunnelProperty(const std::string& key) override;
  void status(StatusCompletion completion) override;
  void start(const std::optional<std::string>& tlsMode, Completion completion) override;
  void stop(Completion completion) override;
  void setHive(const std::string& ip, const std::string& port, const std::string& hive,
               const std::optional<std::string>& dnsProtocol, const std::optional<std::string>& uploadSpeedLimit,
               const std::optional<std::string>& downloadSpeedLimit, const std::optional<std::string>& ipv6Enable,
               Completion completion) override;
  void setToken(const std::string& app, const std::string& uid, const std::string& token, const std::string& device,
                const std::string& version, Completion completion) override;
  void setForce(const std::string& state, Completion completion) override;
  void setRule(const std::string& rules, Completion completion) override;
  void sendStunRequest(const std::optional<std::string>& server, const std::optional<std::string>& port,
                       bool preferIPv6, StunCompletion completion) override;
};

}  // namespace vpn_test
