/*
 * Lets a test decide how a helper or a tunnel manager answers. A scripted operation turns its
 * arguments into one text line and hands it to Script::answer with the closures that complete or
 * fail it. Script records the line, takes its first word as the operation name and looks up the
 * behaviour set for that name. Prompt and error act before the call returns, late keeps the
 * closure until release(), and none drops it. Without a failure closure, an error is thrown as
 * xpc::HelperFailure; most manager operations pass one and so report through their completion
 * instead.
 */
#include "vpn_plugin_fakes.h"

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

namespace vpn_test {
namespace {

// Keeps an absent value apart from an empty one in the recorded line, as in "start (null)".
std::string text(const std::optional<std::string>& value) { return value ? *value : "(null)"; }

// Joins the parts with single spaces and cuts the last one off, so at least one part is needed.
// Empty parts still take their space: "box" followed by three empty texts ends in three spaces.
template <class... Parts>
std::string line(const Parts&... parts) {
  std::ostringstream out;
  ((out << parts << ' '), ...);
  std::string joined = out.str();
  joined.pop_back();
  return joined;
}

}  // namespace

std::optional<embedding::MethodResponse> callUntilAnswered(brask::VPNPlugin& plugin, dispatch::FakeScheduler& main,
                                                           const std::string& method, nlohmann::ordered_json arguments,
                                                           int rounds) {
  // Shared with the reply closure, so an answer that comes after the rounds have run out still has
  // a place to go.
  auto answer = std::make_shared<std::optional<embedding::MethodResponse>>();
  plugin.handleMethodCall({method, std::move(arguments)},
                          embedding::MethodResult([answer](embedding::MethodResponse r) { *answer = std::move(r); }));
  // The answer is looked at again before sleeping, so no turn is wasted once it is there. With
  // 3000 rounds the sleeps alone add up to about 15 seconds.
  for (int i = 0; i < rounds && !*answer; ++i) {
    main.runReady();
    if (!*answer) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return *answer;
}

std::vector<std::string> Script::ops() const {
  std::vector<std::string> names;
  // A line without arguments has no space; find then gives npos and substr keeps the whole line,
  // as for "getVersion".
  for (const std::string& call : calls()) names.push_back(call.substr(0, call.find(' ')));
  return names;
}

int Script::count(const std::string& op) const {
  int n = 0;
  for (const std::string& name : ops()) n += name == op;
  return n;
}

void Script::release() {
  std::vector<std::function<void()>> held;
  {
    // The closures are taken out under the lock but run after it is dropped. A completion may make
    // the plug-in call the fake again, and the mutex is not recursive. Calls held meanwhile wait
    // for the next release().
    std::lock_guard lock(mutex_);
    held.swap(held_);
  }
  for (auto& answer : held) answer();
}

void Script::answer(const std::string& call, std::function<void()> answer, std::function<void()> fail) {
  Behaviour behaviour = Behaviour::prompt;
  {
    // Recording, lookup and holding happen in one locked step, while the closures run unlocked
    // below for the same reason as in release().
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    auto found = behaviours_.find(call.substr(0, call.find(' ')));
    if (found != behaviours_.end()) behaviour = found->second;
    if (behaviour == Behaviour::late) held_.push_back(std::move(answer));
  }
  switch (behaviour) {
    case Behaviour::prompt:
      return answer();
    case Behaviour::error:
      if (fail) return fail();
      // Reaches the caller of the faked operation as an exception, before that operation returns.
      throw xpc::HelperFailure("helper: scripted failure");
    case Behaviour::late:
    case Behaviour::none:
      return;
  }
}

void ScriptedHelper::inAppUpdateWithPath(const std::string& path, std::int32_t processID, UpdateReply reply) {
  script.answer(
      line("inAppUpdate", path, processID), [reply] { reply(std::nullopt); }, [this, reply] { reply(updateError); });
}

void ScriptedHelper::getVersionWithCompletion(VersionReply completion) {
  // The build is read when the closure runs, so a held answer carries the value set at release,
  // not at the call.
  script.answer("getVersion", [this, completion] { completion("1.0", build); });
}

void ScriptedHelper::access(const std::string& dylib, AccessReply completion) {
  // accessOk is also read late: a test may set it to false while the answer is held and get "2000"
  // on release.
  script.answer(line("access", dylib), [this, completion] { completion(accessOk, accessOk ? "0" : "2000", ""); });
}

void ScriptedHelper::tunnelInit(const std::string& dylib, const std::string& deviceApp, const std::string& deviceName,
                                const std::string& deviceBrand, const std::string& deviceModel,
                                const std::string& deviceOsVersion, Done completion) {
  script.answer(line("tunnelInit", dylib, deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion),
                completion);
}

void ScriptedHelper::iosOn(const std::string& dylib, const std::string& tlsMode, const std::string& dnsMode,
                           bool useProxy, Done completion) {
  // The brackets make an empty DNS mode visible, as in "iosOn dylib 0 [] proxy".
  script.answer(line("iosOn", dylib, tlsMode, "[" + dnsMode + "]", useProxy ? "proxy" : "tunnel"), completion);
}

void ScriptedHelper::iosOff(const std::string& dylib, Done completion) {
  script.answer(line("iosOff", dylib), completion);
}

void ScriptedHelper::setHive(const std::string& dylib, const std::string& ip, const std::string& port,
                             const std::string& hive, const std::string& dnsProtocol,
                             const std::string& uploadSpeedLimit, const std::string& downloadSpeedLimit,
                             const std::string& ipv6Enable, Done completion) {
  script.answer(line("setHive", dylib, ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable),
                completion);
}

void ScriptedHelper::setToken(const std::string& dylib, const std::string& app, const std::string& uid,
                              const std::string& token, const std::string& device, const std::string& version,
                              Done completion) {
  script.answer(line("setToken", dylib, app, uid, token, device, version), completion);
}

void ScriptedHelper::setForce(const std::string& dylib, const std::string& state, Done completion) {
  script.answer(line("setForce", dylib, state), completion);
}

void ScriptedHelper::setRule(const std::string& dylib, const std::string& rules, Done completion) {
  script.answer(line("setRule", dylib, rules), completion);
}

void FakeVPNManager::access(Completion completion) {
  script.answer(
      "access", [completion] { completion(std::nullopt); }, [completion] { completion("denied"); });
}

void FakeVPNManager::tunnelInit(const std::string& app, const std::string& deviceName, const std::string& deviceBrand,
                                const std::string& deviceModel, const std::string& deviceOsVersion) {
  // There is no completion to call, so a prompt answer only records the line. Scripting this
  // operation as an error throws, since no failure closure is given.
  script.answer(line("tunnelInit", "[" + app + "]", "[" + deviceName + "]", "[" + deviceBrand + "]",
                     "[" + deviceModel + "]", "[" + deviceOsVersion + "]"),
                [] {});
}

std::optional<std::string> FakeVPNManager::tunnelProperty(const std::string& key) {
  // Not recorded in the script, and an empty key gives nothing rather than a made-up value.
  if (key.empty()) return std::nullopt;
  return "value of " + key;
}

void FakeVPNManager::status(StatusCompletion completion) {
  // Passes no failure closure, so a scripted error would throw instead of completing.
  script.answer("status", [this, completion] { completion(connected); });
}

void FakeVPNManager::start(const std::optional<std::string>& tlsMode, Completion completion) {
  script.answer(
      line("start", text(tlsMode)), [completion] { completion(std::nullopt); },
      [completion] { completion("start failed"); });
}

void FakeVPNManager::stop(Completion completion) {
  script.answer(
      "stop", [completion] { completion(std::nullopt); }, [completion] { completion("stop failed"); });
}

void FakeVPNManager::setHive(const std::string& ip, const std::string& port, const std::string& hive,
                             const std::optional<std::string>& dnsProtocol,
                             const std::optional<std::string>& uploadSpeedLimit,
                             const std::optional<std::string>& downloadSpeedLimit,
                             const std::optional<std::string>& ipv6Enable, Completion completion) {
  script.answer(
      line("setHive", ip, port, hive, text(dnsProtocol), text(uploadSpeedLimit), text(downloadSpeedLimit),
           text(ipv6Enable)),
      [completion] { completion(std::nullopt); }, [completion] { completion("failed"); });
}

void FakeVPNManager::setToken(const std::string& app, const std::string& uid, const std::string& token,
                              const std::string& device, const std::string& version, Completion completion) {
  script.answer(
      line("setToken", app, uid, token, device, version), [completion] { completion(std::nullopt); },
      [completion] { completion("failed"); });
}

void FakeVPNManager::setForce(const std::string& state, Completion completion) {
  script.answer(
      line("setForce", state), [completion] { completion(std::nullopt); }, [completion] { completion("failed"); });
}

void FakeVPNManager::setRule(const std::string& rules, Completion completion) {
  script.answer(
      line("setRule", rules), [completion] { completion(std::nullopt); }, [completion] { completion("failed"); });
}

void FakeVPNManager::sendStunRequest(const std::optional<std::string>& server, const std::optional<std::string>& port,
                                     bool preferIPv6, StunCompletion completion) {
  // Exactly one side is filled: the reply with no error text, or no reply with the text.
  script.answer(
      line("stun", text(server), text(port), preferIPv6 ? "ipv6" : "ipv4"),
      [this, completion] { completion(stunReply, std::nullopt); },
      [completion] { completion(std::nullopt, "no stun answer"); });
}

}  // namespace vpn_test
