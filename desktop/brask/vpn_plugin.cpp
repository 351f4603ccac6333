/*
 * Answers the VPN method channel by steering a call to one of two back ends: a VPNManager that
 * drives the packet-tunnel extension, or a privileged helper reached over a connection and proxy.
 * handleMethodCall checks the arguments, copies them into stored_, then dispatches, and the
 * handlers read stored_ rather than the call. Slow operations start a OneShot deadline on the main
 * queue, and the reply and the deadline compete for its claim, so the loser does not answer. On
 * the helper path, on and set first wait until the helper is ready and read stored_ again when
 * they send. vpnOn_, offCount_ and helperReady_ carry the tunnel and helper state from one call to
 * the next.
 */
#include "vpn_plugin.h"

#include "helper_backend_vpn_manager.h"
#include "tunnel_provider_vpn_manager.h"

#include "bundle/bundle.h"
#include "dispatch/qt_scheduler.h"
#include "netext/linux_tunnel_provider_system.h"
#include "notifications/dbus_user_notification_center.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace brask {
namespace {

using Json = nlohmann::ordered_json;
using Text = StoredSettings::Text;
using Arguments = std::map<std::string, std::string>;

// The factor makes Duration a count of milliseconds: kSeconds(5) is Duration(5000).
constexpr dispatch::Duration kSeconds(int seconds) { return dispatch::Duration(seconds * 1000); }

// The call's arguments as texts. A null value counts as absent; arguments
// that are not a map of texts (or nulls) make every key absent.
Arguments readArguments(const Json& arguments) {
  Arguments texts;
  if (!arguments.is_object()) return texts;
  for (const auto& [key, value] : arguments.items()) {
    if (value.is_string())
      texts[key] = value.get<std::string>();
    else if (!value.is_null())
      return {};
  }
  return texts;
}

// Keeps a missing key (nullopt) apart from an empty text, a difference that the optional settings
// and the completeness checks can depend on.
Text argument(const Arguments& arguments, const std::string& key) {
  auto found = arguments.find(key);
  if (found == arguments.end()) return std::nullopt;
  return found->second;
}

// Merges absent and empty, for calls that take a plain string and have no way to say "not given".
std::string orEmpty(const Text& text) { return text.value_or(""); }

// Ties a channel argument to the settings field that holds it, so that checking and storing can
// share one table.
struct StoredKey {
  const char* key;
  Text StoredSettings::*field;
};

// The text arguments that each storing method keeps, in the order of its
// arguments. ("useProxy" of "on" is kept as a boolean, see on().)
const std::map<std::string, std::vector<StoredKey>>& storedKeys() {
  using S = StoredSettings;
  // Built once, at the first call. "app" occurs twice on purpose: "init" fills deviceApp and
  // "set_token" fills app, so neither call overwrites the other's value. A new text setting needs
  // a row here to be both checked and stored.
  static const std::map<std::string, std::vector<StoredKey>> keys = {
      {"init",
       {{"app", &S::deviceApp},
        {"device_name", &S::deviceName},
        {"device_brand", &S::deviceBrand},
        {"device_model", &S::deviceModel},
        {"device_os_version", &S::deviceOsVersion}}},
      {"on", {{"tlsMode", &S::tlsMode}, {"dnsMode", &S::dnsMode}}},
      {"tunnel_property", {{"key", &S::property}}},
      {"set_hive",
       {{"ip", &S::ip},
        {"port", &S::port},
        {"hive", &S::hive},
        {"dnsProtocol", &S::dnsProtocol},
        {"uploadSpeedLimit", &S::uploadSpeedLimit},
        {"downloadSpeedLimit", &S::downloadSpeedLimit},
        {"ipv6Enable", &S::ipv6Enable}}},
      {"set_token",
       {{"app", &S::app}, {"uid", &S::uid}, {"token", &S::token}, {"device", &S::device}, {"version", &S::version}}},
      {"set_force_routing", {{"state", &S::state}}},
      {"set_rules", {{"rules", &S::rules}}},
  };
  return keys;
}

// The loop variable must be unsigned: where char is signed, the bytes of non-ASCII UTF-8 text are
// negative and would pass the "< 0x20" test, so "é" (0xC3 0xA9) would be refused. Tab, line feed
// and DEL count as control characters; a space (0x20) does not.
bool hasControlCharacter(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The engine takes its settings as NUL-terminated texts of one line each: a
// control character would cut a value short (NUL) or change what the engine
// and the helper's log read. Such a value is refused before it is stored, so
// it is neither sent nor replayed later. Returns the refusal's message.
std::optional<std::string> refusedSetting(const std::string& method, const Arguments& arguments) {
  auto keys = storedKeys().find(method);
  // The key of "tunnel_property" is a look-up name rather than a setting, so it is exempt although
  // the table stores it.
  if (keys == storedKeys().end() || method == "tunnel_property") return std::nullopt;
  for (const StoredKey& stored : keys->second) {
    auto value = argument(arguments, stored.key);
    // Absent values pass. The first offending key in table order is reported, and the message
    // names the key without echoing its value.
    if (value && hasControlCharacter(*value))
      return method + ": the value of \"" + stored.key + "\" holds a control character";
  }
  return std::nullopt;
}

// Replaces the method's whole group of fields and does not merge: a "set_hive" without
// "dnsProtocol" clears the one an earlier "set_hive" stored. Methods without a table row leave the
// settings untouched.
void store(StoredSettings& settings, const std::string& method, const Arguments& arguments) {
  auto keys = storedKeys().find(method);
  if (keys == storedKeys().end()) return;
  for (const StoredKey& stored : keys->second) settings.*stored.field = argument(arguments, stored.key);
}

// The strings table of the bundle: Resources/Localizable.json, one object of
// key to text, read once.
std::function<std::string(const std::string&)> bundleStrings(const bundle::Bundle& bundle) {
  // Shared, so that copies of the returned function use one table. It starts as an empty object,
  // which makes a missing file behave like a table without entries.
  auto table = std::make_shared<Json>(Json::object());
  std::ifstream file(bundle.resourcePath() / "Localizable.json");
  // With exceptions turned off, malformed JSON gives a discarded value that is not an object, so
  // the look-up below falls back to the key instead of start-up failing.
  if (file) *table = Json::parse(file, nullptr, false);
  return [table](const std::string& key) {
    // contains() has to come before the subscript, because operator[] on a non-const object
    // inserts a null entry for a missing key.
    if (table->is_object() && table->contains(key) && (*table)[key].is_string())
      return (*table)[key].get<std::string>();
    return key;
  };
}

}  // namespace

// The four "set_" methods: which stored fields they need and where they go.
struct VPNPlugin::SetCommand {
  // Must have returned true for the same settings before toManager runs, since toManager
  // dereferences the required optionals unchecked.
  bool (*complete)(const StoredSettings&);
  void (*toHelper)(xpc::KIVHelperProtocol&, const std::string&, const StoredSettings&, xpc::KIVHelperProtocol::Done);
  void (*toManager)(VPNManager&, const StoredSettings&, VPNManager::Completion);
};

namespace {

// Declared early because handleMethodCall looks commands up before the table's definition at the
// end; both unnamed namespaces are the same one within this translation unit.
const std::map<std::string, VPNPlugin::SetCommand*>& setCommands();

}  // namespace

// options.main must not be null. main_ is taken from options_, as the parameter has already been
// moved from, so options_ must be declared before main_ in the class.
VPNPlugin::VPNPlugin(Options options) : options_(std::move(options)), main_(*options_.main) {
  if (!options_.writeLine)
    options_.writeLine = [](const std::string& line) {
      std::fprintf(stdout, "%s\n", line.c_str());
      // Flushed after each line, because stdout to a pipe or file is block-buffered and the line
      // would otherwise wait there.
      std::fflush(stdout);
    };
  if (!options_.localizedString) options_.localizedString = [](const std::string& key) { return key; };
}

// Instances need shared ownership: posted work holds weak_from_this(), which is empty for an
// object no shared_ptr owns, and such work would be dropped silently.
std::shared_ptr<VPNPlugin> VPNPlugin::make(Options options) {
  return std::shared_ptr<VPNPlugin>(new VPNPlugin(std::move(options)));
}

VPNPlugin::Options VPNPlugin::defaultOptions(dispatch::Scheduler& main, const bundle::Bundle& bundle) {
  Options options;
  options.main = &main;
  // The Linux engine is libcore.so beside libApp.so; the helper loads its
  // own root-owned copy and takes this path only as the protocol asks.
  options.dylib = (bundle.privateFrameworksPath() / "libcore.so").string();
  // This one test picks the back end: it selects the manager built below, and the handlers branch
  // on the same flag afterwards.
  options.hasPacketTunnel = bundle.hasPlugIn("PacketTunnel.appex");
  options.localizedString = bundleStrings(bundle);
  if (options.hasPacketTunnel) {
    TunnelProviderVPNManager::Options manager;
    manager.system = netext::LinuxTunnelProviderSystem::make(
        netext::LinuxTunnelProviderSystem::defaultOptions(bundle.root().string(), bundle.bundleIdentifier()));
    manager.main = &main;
    manager.corePath = options.dylib;
    manager.bundleIdentifier = bundle.bundleIdentifier();
    // Copies options.localizedString, and corePath above copies options.dylib, so both must be
    // filled before this branch.
    manager.localizedString = options.localizedString;
    options.vpn = TunnelProviderVPNManager::make(std::move(manager));
  } else {
    options.vpn = std::make_shared<HelperBackendVPNManager>(options.dylib);
  }
  options.xpcService = KIVXPC(bundle);
  options.helperClient = std::make_shared<HelperClient>(main, HelperClient::defaultOptions(bundle));
  options.notifications =
      std::make_shared<notifications::DBusUserNotificationCenter>(bundle.infoString("CFBundleName").value_or("Brask"));
  return options;
}

std::shared_ptr<VPNPlugin> VPNPlugin::shared() {
  // Both live as long as the process: deadlines and replies may still be on
  // the main queue while the program ends.
  static dispatch::QtScheduler* main = new dispatch::QtScheduler();
  // Created on the first call. The scheduler is held by a plain pointer that is not deleted, so it
  // outlives this shared_ptr when static objects are destroyed at exit.
  static std::shared_ptr<VPNPlugin> plugin = make(defaultOptions(*main, bundle::Bundle::ofExecutable()));
  return plugin;
}

void VPNPlugin::registerWithRegistrar(embedding::PluginRegistrar& registrar) {
  registerWithRegistrar(shared(), registrar);
}

void VPNPlugin::registerWithRegistrar(const std::shared_ptr<VPNPlugin>& plugin, embedding::PluginRegistrar& registrar) {
  // emplace drops a channel from an earlier registration, so a plug-in speaks through the
  // registrar it was registered with last.
  plugin->methodChannel_.emplace(registrar.messenger(), kVpnChannel);
  // The registrar keeps the plug-in alive as long as the messenger that
  // holds this handler.
  plugin->methodChannel_->setMethodCallHandler(
      [self = plugin.get()](const embedding::MethodCall& call, embedding::MethodResult result) {
        self->handleMethodCall(call, result);
      });
  registrar.addPlugin(plugin);
}

// Runs work on the main queue if the plug-in still exists by then. The weak pointer keeps queued
// work from prolonging the plug-in's life, and the reference passed in is valid only during the
// call.
void VPNPlugin::onMainQueue(std::function<void(VPNPlugin&)> work) {
  main_.post([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// The delayed form of onMainQueue; a pending delay does not keep the plug-in alive either.
void VPNPlugin::later(dispatch::Duration delay, std::function<void(VPNPlugin&)> work) {
  main_.postAfter(delay, [weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void VPNPlugin::handleMethodCall(const embedding::MethodCall& call, const embedding::MethodResult& result) {
  const std::string& method = call.method;
  const Arguments arguments = readArguments(call.arguments);
  // Must stay ahead of store(): a refused call then leaves the earlier settings as they were.
  if (auto refused = refusedSetting(method, arguments)) return (void)result.error("invalid_argument", *refused);
  // Must precede the dispatch, because the handlers take their values from stored_.
  store(stored_, method, arguments);
  if (method == "print") return print(argument(arguments, "message"), result);
  if (method == "access") return access(result);
  if (method == "init") return init(result);
  if (method == "get_tunnel_version") {
    auto version = options_.vpn->getTunnelVersion();
    return (void)result.success(version ? Json(*version) : Json());
  }
  if (method == "get_status") return getStatus(result);
  if (method == "on") {
    const Text useProxy = argument(arguments, "useProxy");
    // The test is for presence, not content: "1" gives true, while an absent or empty text gives
    // false.
    stored_.useProxy = useProxy && !useProxy->empty();
    return on(result);
  }
  if (method == "off") return off(result);
  if (method == "tunnel_property") {
    // An absent property is answered with null, which App can tell from an empty text.
    auto property = options_.vpn->tunnelProperty(orEmpty(stored_.property));
    return (void)result.success(property ? Json(*property) : Json());
  }
  if (auto command = setCommands().find(method); command != setCommands().end()) return set(*command->second, result);
  // "prefer_ipv6" must be the text "true". A JSON boolean would make readArguments drop the whole
  // map, the server and port with it.
  if (method == "get_stun_ip")
    return getStunIp(argument(arguments, "server"), argument(arguments, "port"),
                     argument(arguments, "prefer_ipv6") == "true", result);
  result.notImplemented();
}

// An absent message still writes a line, an empty one.
void VPNPlugin::print(const Text& message, const embedding::MethodResult& result) {
  options_.writeLine(orEmpty(message));
  result.success();
}

void VPNPlugin::access(const embedding::MethodResult& result) {
  auto shot = dispatch::OneShot::start(main_, kSeconds(5), [result] { result.success("3000"); });
  if (options_.hasPacketTunnel) {
    options_.vpn->access(shot.onMain([result](std::optional<std::string>) { result.success(); }));
    return;
  }
  const HelperCall call(result, true);
  if (!ensureHelperConnection(call.onConnectionError())) return (void)call.fail("");
  if (!hasUpdate_) {
    hasUpdate_ = false;
    options_.helperClient->checkHelperVersion(xpcConnection_, options_.xpcService, weak_from_this());
  }
  auto proxy = helperProxy(call, shot);
  if (!proxy) return;
  // The helper's flag becomes a code, "0" for success and "2000" for failure, and its two texts
  // are not passed on. "3000" comes from the deadline.
  proxy->access(options_.dylib,
                shot.onMain([result](bool ok, std::string, std::string) { result.success(ok ? "0" : "2000"); }));
}

// Initialises the engine in this process first, on both back ends. Without the extension the
// helper runs an engine of its own, so the same five values go there too.
void VPNPlugin::init(const embedding::MethodResult& result) {
  const StoredSettings& s = stored_;
  options_.vpn->tunnelInit(orEmpty(s.deviceApp), orEmpty(s.deviceName), orEmpty(s.deviceBrand), orEmpty(s.deviceModel),
                           orEmpty(s.deviceOsVersion));
  if (options_.hasPacketTunnel) return (void)result.success();
  const HelperCall call(result, false);
  if (!ensureHelperConnection(call.onConnectionError())) return;
  // Started after the connection check, so the early return above leaves no deadline running.
  // Unlike the other deadlines here, this one answers with an error.
  auto shot = dispatch::OneShot::start(main_, kSeconds(5),
                                       [result] { result.error("timeout", "Helper did not respond in time"); });
  auto proxy = helperProxy(call, shot);
  if (!proxy) return;
  proxy->tunnelInit(options_.dylib, orEmpty(s.deviceApp), orEmpty(s.deviceName), orEmpty(s.deviceBrand),
                    orEmpty(s.deviceModel), orEmpty(s.deviceOsVersion), shot.onMain([weak = weak_from_this(), result] {
                      // Shortens later deadlines: on() then waits 8 seconds instead of 15, and
                      // set() waits 5 instead of 15.
                      if (auto self = weak.lock()) self->helperReady_ = true;
                      result.success();
                    }));
}

void VPNPlugin::getStatus(const embedding::MethodResult& result) {
  if (!options_.hasPacketTunnel) return (void)result.notImplemented();
  // A status that takes longer than one second is reported as not connected.
  auto shot = dispatch::OneShot::start(main_, kSeconds(1), [result] { result.success(false); });
  options_.vpn->status(shot.onMain([result](bool connected) { result.success(connected); }));
}

void VPNPlugin::on(const embedding::MethodResult& result) {
  if (options_.hasPacketTunnel) {
    auto shot = dispatch::OneShot::start(main_, kSeconds(5), [result] { result.success("3000"); });
    options_.vpn->start(stored_.tlsMode, shot.onMain([result](std::optional<std::string>) { result.success("0"); }));
    return;
  }
  const HelperCall call(result, true);
  if (!ensureHelperConnection(nullptr)) return (void)call.fail("");
  // A ready helper gets the command at once, so its answer needs less time
  // than one that must be made ready first.
  const auto deadline = helperReady_ ? kSeconds(8) : kSeconds(15);
  auto shot = dispatch::OneShot::start(main_, deadline, [result] { result.success("3000"); });
  auto proxy = helperProxy(call, shot);
  if (!proxy) return;
  whenHelperReady(
      proxy,
      [weak = weak_from_this(), proxy, shot, result] {
        auto self = weak.lock();
        // The deadline may have answered "3000" while the helper was being made ready. Sending the
        // command then would start a tunnel that App has been told failed.
        if (self && !shot.flag()->claimed()) self->sendOn(proxy, shot, result);
      },
      [shot, result](const std::string& code) {
        // Claims first, so the failure code is dropped if the deadline has already answered.
        if (shot.claimHere()) result.success(code);
      });
}

// Reads stored_ at sending time, so settings changed during the wait for the helper are the ones
// used. An absent tlsMode is sent as "0", an absent dnsMode as an empty text.
void VPNPlugin::sendOn(const Proxy& proxy, const dispatch::OneShot& shot, const embedding::MethodResult& result) {
  const StoredSettings& s = stored_;
  // Does not use shot.onMain as the other replies do, because a reply that loses to the deadline
  // still matters here. offCount is captured by value at sending time, so that lateOnReply can
  // tell whether off() ran in between.
  proxy->iosOn(options_.dylib, s.tlsMode.value_or("0"), orEmpty(s.dnsMode), s.useProxy,
               [weak = weak_from_this(), main = &main_, flag = shot.flag(), result, offCount = offCount_] {
                 // The reply changes plug-in state, so it moves to the main queue before touching
                 // it. The scheduler is captured by pointer and must outlive the pending reply.
                 main->post([weak, flag, result, offCount] {
                   auto self = weak.lock();
                   if (!self) return;
                   // Winning the claim means App is still waiting and gets "0". Losing it means
                   // "3000" was already given, and a second answer to the same call must not
                   // follow.
                   if (flag->claim()) {
                     self->vpnOn_ = true;
                     result.success("0");
                   } else {
                     self->lateOnReply(offCount);
                   }
                 });
               });
}

// The helper turned the tunnel on after the command's deadline had answered
// "3000". Unless the tunnel was turned off since, it runs: the plug-in takes
// it as on (so a reconnect switches it on again and quitting turns it off),
// and `App`, which took the failure as the tunnel being down, is told.
void VPNPlugin::lateOnReply(std::uint64_t offCount) {
  // Example: the command goes out with offCount 0, the deadline passes, off() raises offCount_ to
  // 1, and the late reply is ignored since 0 != 1. If a later "on" has already succeeded, vpnOn_
  // is true and App is not told again.
  if (offCount != offCount_ || vpnOn_) return;
  vpnOn_ = true;
  // The channel exists only after registerWithRegistrar; before that there is nobody to tell.
  if (methodChannel_) methodChannel_->invokeMethod("vpn_helper_tunnel_on");
}

void VPNPlugin::off(const embedding::MethodResult& result) {
  vpnOn_ = false;
  // Raised before the helper is contacted, so an earlier "on" whose reply is still under way is
  // disowned even if this command cannot be delivered.
  ++offCount_;
  auto shot = dispatch::OneShot::start(main_, kSeconds(5), [result] { result.success(); });
  if (options_.hasPacketTunnel) {
    options_.vpn->stop(shot.onMain([result](std::optional<std::string>) { result.success(); }));
    return;
  }
  const HelperCall call(result, false);
  if (!ensureHelperConnection(call.onConnectionError())) return;
  auto proxy = helperProxy(call, shot);
  if (!proxy) return;
  proxy->iosOff(options_.dylib, shot.onMain([result] { result.success(); }));
}

void VPNPlugin::set(const SetCommand& command, const embedding::MethodResult& result) {
  // Incomplete settings are not an error: they stay stored, nothing is sent, and the call is
  // answered with success.
  if (!command.complete(stored_)) return (void)result.success();
  if (options_.hasPacketTunnel) {
    auto shot = dispatch::OneShot::start(main_, kSeconds(5), [result] { result.success(); });
    command.toManager(*options_.vpn, stored_, shot.onMain([result](std::optional<std::string>) { result.success(); }));
    return;
  }
  const HelperCall call(result, false);
  if (!ensureHelperConnection(call.onConnectionError())) return;
  // The longer limit leaves time to make the helper ready before the setting is sent.
  const auto deadline = helperReady_ ? kSeconds(5) : kSeconds(15);
  auto shot = dispatch::OneShot::start(main_, deadline, [result] { result.success(); });
  auto proxy = helperProxy(call, shot);
  if (!proxy) return;
  whenHelperReady(
      proxy,
      [weak = weak_from_this(), &command, proxy, shot, result] {
        auto self = weak.lock();
        if (!self || shot.flag()->claimed()) return;
        // The settings may have changed while the helper was made ready.
        if (!command.complete(self->stored_)) {
          if (shot.claimHere()) result.success();
          return;
        }
        // Sends the current stored_, not a copy from the time of the call: two quick "set_hive"
        // calls made while the helper gets ready both deliver the second one's values.
        command.toHelper(*proxy, self->options_.dylib, self->stored_, shot.onMain([result] { result.success(); }));
      },
      [shot, result](const std::string&) {
        // The readiness code is dropped and the call still succeeds; the values remain in stored_.
        if (shot.claimHere()) result.success();
      });
}

void VPNPlugin::getStunIp(const Text& server, const Text& port, bool preferIPv6,
                          const embedding::MethodResult& result) {
  // Look-ups go through the extension, so without it the answer is an immediate null.
  if (!options_.hasPacketTunnel) return (void)result.success();
  auto shot = dispatch::OneShot::start(main_, kSeconds(5), [result] { result.success(); });
  options_.vpn->sendStunRequest(server, port, preferIPv6,
                                shot.onMain([result](std::optional<Json> reply, std::optional<std::string> error) {
                                  // An error text takes precedence over a reply. With neither, App
                                  // receives null, the same answer as after the five-second
                                  // deadline.
                                  if (error)
                                    result.error("STUN_ERROR", *error);
                                  else
                                    result.success(reply ? *reply : Json());
                                }));
}

namespace {

// The commands are function-local statics, so their addresses stay fixed; the map's pointers and
// the reference captured in set() rely on that.
const std::map<std::string, VPNPlugin::SetCommand*>& setCommands() {
  static VPNPlugin::SetCommand hive{hasHive, sendHive,
                                    [](VPNManager& vpn, const StoredSettings& s, VPNManager::Completion done) {
                                      // The three required fields are dereferenced, while the
                                      // optional ones pass through as they are, so that the
                                      // manager can tell "not given" from a value.
                                      vpn.setHive(*s.ip, *s.port, *s.hive, s.dnsProtocol, s.uploadSpeedLimit,
                                                  s.downloadSpeedLimit, s.ipv6Enable, std::move(done));
                                    }};
  static VPNPlugin::SetCommand token{hasToken, sendToken,
                                     [](VPNManager& vpn, const StoredSettings& s, VPNManager::Completion done) {
                                       // Unlike "set_hive", the token has no optional part: the
                                       // five fields are all dereferenced and must be present.
                                       vpn.setToken(*s.app, *s.uid, *s.token, *s.device, *s.version, std::move(done));
                                     }};
  static VPNPlugin::SetCommand force{hasState, sendForce,
                                     [](VPNManager& vpn, const StoredSettings& s, VPNManager::Completion done) {
                                       vpn.setForce(*s.state, std::move(done));
                                     }};
  static VPNPlugin::SetCommand rule{hasRules, sendRule,
                                    [](VPNManager& vpn, const StoredSettings& s, VPNManager::Completion done) {
                                      vpn.setRule(*s.rules, std::move(done));
                                    }};
  static const std::map<std::string, VPNPlugin::SetCommand*> commands = {
      {"set_hive", &hive}, {"set_token", &token}, {"set_force_routing", &force}, {"set_rules", &rule}};
  return commands;
}

}  // namespace

}  // namespace brask
