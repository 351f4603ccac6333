/*
 * Looks after the program's tunnel configuration in the system's preferences and talks to the
 * extension behind it. Starting, stopping, sending a setting and asking STUN all pass through
 * reload, which finds, enables or creates the configuration and hands it, or an error, to the
 * operation's handler. Settings are stored under the mutex first and then become start options, or
 * a JSON message when the tunnel is up. That choice rests on `connected_`, which access and the
 * status observer keep current. Pending operations hold a shared pointer to the manager, the
 * observer only a weak one.
 */
#include "tunnel_provider_vpn_manager.h"

#include <cstdio>
#include <random>

namespace brask {
namespace {

using Json = nlohmann::ordered_json;
using netext::NEError;
using netext::VPNStatus;
using Text = TunnelProviderVPNManager::Settings::Text;

// The defaults `start` fills in for optional settings never given.
constexpr const char* kDefaultTlsMode = "0";
// This default and the next three serve start, startOptions and hiveMessage alike, so a start and
// a message to a running tunnel carry the same value for a setting never given.
constexpr const char* kDefaultDnsProtocol = "tls";
constexpr const char* kDefaultUploadSpeedLimit = "6400";
constexpr const char* kDefaultDownloadSpeedLimit = "0";
constexpr const char* kDefaultIpv6Enable = "off";
// The rules of a start without rules: every domain.
constexpr const char* kAllDomains = ".*";

std::string randomUUID() {
  std::random_device random;
  // The distribution is over int because the standard does not define it for character types; each
  // result fits a byte.
  std::uniform_int_distribution<int> byte(0, 255);
  unsigned char bytes[16];
  for (auto& b : bytes) b = static_cast<unsigned char>(byte(random));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // variant 1
  // 32 hexadecimal digits, four hyphens and the terminating null make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// A value written as the body of a JSON string: quotation marks,
// backslashes and control characters escaped; bytes that are not UTF-8
// become the replacement character.
std::string escaped(const std::string& value) {
  // With the default error handler, dump would throw on bytes that are not UTF-8; this one
  // replaces them, so building a message does not fail on a bad value.
  const std::string quoted = Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
  // The dumped text includes its quotation marks, which the templates already have. The value a"b
  // is dumped as six characters, "a\"b", and the middle four, a\"b, are returned. An empty value
  // dumps as two marks, so the length is at least 2.
  return quoted.substr(1, quoted.size() - 2);
}

// Fills a message template: each "%@" in turn gets the next value, escaped.
std::string fill(const std::string& format, std::initializer_list<std::string> values) {
  std::string text;
  auto value = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Only the template is searched, so a "%@" inside a value is copied as text and takes no value
    // of its own. Once the values are used up, a further "%@" stays as written.
    if (format.compare(i, 2, "%@") == 0 && value != values.end()) {
      text += escaped(*value++);
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

// The server address alone tells the program's configuration from others, so create must write the
// same one.
bool isTunnelConfiguration(const TunnelProviderVPNManager::Configuration& manager) {
  return manager && manager->protocolConfiguration &&
         manager->protocolConfiguration->serverAddress == kTunnelServerAddress;
}

std::optional<std::string> descriptionOf(const std::optional<NEError>& error) {
  if (!error) return std::nullopt;
  return error->description;
}

// Uses the JSON library as the checker: its default dump throws type_error for a string that is
// not valid UTF-8.
bool isUtf8(const std::string& bytes) {
  try {
    (void)Json(bytes).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// The codes in use are -1 for no session, -3 for no data, -4 for an answer to another request and
// -5 for an error reported in the answer.
NEError stunError(int code, std::string description) { return NEError{kStunErrorDomain, code, std::move(description)}; }

// The outcome of one STUN answer (see sendStunRequest).
void answerStun(const std::string& id, const std::optional<std::string>& data,
                const TunnelProviderVPNManager::StunResult& completion) {
  // Each path from here calls the completion exactly once, with either a reply or an error.
  if (!data) return completion(std::nullopt, stunError(-3, "No response data"));
  Json reply;
  try {
    reply = Json::parse(*data);
  } catch (const Json::parse_error& wrong) {
    const std::string description = *wrong.what() ? wrong.what() : "(no description)";
    const std::string raw = isUtf8(*data) ? *data : "(unreadable response)";
    return completion(std::nullopt,
                      NEError{kJsonReaderDomain, wrong.id, description + ", raw response received: " + raw});
  }
  // An answer that is no object, or whose id is no text, matches no request.
  if (!reply.is_object() || !reply.contains("id") || reply["id"] != id)
    return completion(std::nullopt, stunError(-4, "Mismatched response id"));
  // Tested after the id, so that the error is known to belong to this request. The key's presence
  // decides, not its value: a text becomes the description as it is, anything else its JSON form,
  // so {"code":5} is described as {"code":5} and null as "null".
  if (reply.contains("error")) {
    const Json& error = reply["error"];
    return completion(std::nullopt, stunError(-5, error.is_string() ? error.get<std::string>() : error.dump()));
  }
  completion(std::move(reply), std::nullopt);
}

}  // namespace

// The parameter has been moved from when `core_` is built, so the path is read from `options_`;
// this needs `options_` to be declared before `core_`.
TunnelProviderVPNManager::TunnelProviderVPNManager(Options options)
    : options_(std::move(options)), core_(options_.corePath) {
  // The three hooks are filled in here so that the rest can call them without a test. `system` and
  // `main` get no default here, and later code dereferences them.
  if (!options_.localizedString) options_.localizedString = [](const std::string& key) { return key; };
  if (!options_.systemLog)
    options_.systemLog = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  if (!options_.makeUUID) options_.makeUUID = randomUUID;
}

// The operations call shared_from_this, which throws unless a shared pointer owns the object, so
// managers are made this way.
std::shared_ptr<TunnelProviderVPNManager> TunnelProviderVPNManager::make(Options options) {
  return std::shared_ptr<TunnelProviderVPNManager>(new TunnelProviderVPNManager(std::move(options)));
}

// Returns a copy, so callers can build options from it without holding the mutex.
TunnelProviderVPNManager::Settings TunnelProviderVPNManager::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

bool TunnelProviderVPNManager::hasStatusObserver() const {
  std::lock_guard lock(mutex_);
  return statusChangeObserver_.has_value();
}

NEError TunnelProviderVPNManager::managerError(const std::string& description) const {
  return NEError{options_.bundleIdentifier, -1, description};
}

// --- Engine calls in this process ---

void TunnelProviderVPNManager::tunnelInit(const std::string& app, const std::string& deviceName,
                                          const std::string& deviceBrand, const std::string& deviceModel,
                                          const std::string& deviceOsVersion) {
  {
    // The device texts are kept for startOptions, which passes them on with each start. The lock
    // ends before the engine call, so a slow engine does not hold up other users of the settings.
    std::lock_guard lock(mutex_);
    settings_.deviceApp = app;
    settings_.deviceName = deviceName;
    settings_.deviceBrand = deviceBrand;
    settings_.deviceModel = deviceModel;
    settings_.deviceOsVersion = deviceOsVersion;
  }
  core_.tunnelInit(app, deviceName, deviceBrand, deviceModel, deviceOsVersion);
}

std::optional<std::string> TunnelProviderVPNManager::getTunnelVersion() { return core_.tunnelVersion(); }

std::optional<std::string> TunnelProviderVPNManager::tunnelProperty(const std::string& key) {
  return core_.tunnelProperty(key);
}

// --- The tunnel configuration ---

void TunnelProviderVPNManager::reload(const std::string& command, ReloadHandler handler) {
  // A handler has to test the error first: after a failed save it receives the configuration and
  // the error together.
  options_.system->loadAllFromPreferences(
      [self = shared_from_this(), command, handler](std::vector<Configuration> managers, std::optional<NEError> error) {
        if (error) return handler(nullptr, error);
        self->reloadFrom(managers, command, handler);
      });
}

void TunnelProviderVPNManager::reloadFrom(const std::vector<Configuration>& managers, const std::string& command,
                                          ReloadHandler handler) {
  const bool mayCreate = command == "access" || command == "start";
  // The first matching configuration decides. With another program's entry, then ours turned off,
  // then ours turned on, "stop" skips the first and ends at the second with "VPN Manager
  // disabled"; the third is not looked at.
  for (const Configuration& manager : managers) {
    if (!isTunnelConfiguration(manager)) continue;
    if (manager->enabled) return handler(manager, std::nullopt);
    if (!mayCreate) {
      // The user turned the configuration off in the system settings:
      // only "access" and "on" turn it on again. Every other operation ends
      // at once, so that its caller is answered.
      return handler(nullptr, managerError("VPN Manager disabled"));
    }
    manager->enabled = true;
    return manager->saveToPreferences([manager, handler](std::optional<NEError> saved) { handler(manager, saved); });
  }
  if (mayCreate) return create(command, std::move(handler));
  const NEError missing = managerError("VPN Manager not found");
  options_.systemLog("[vpn] reload init " + missing.description);
  handler(nullptr, missing);
}

void TunnelProviderVPNManager::create(const std::string& command, ReloadHandler handler) {
  auto manager = options_.system->makeManager();
  // This address is what isTunnelConfiguration looks for at the next load; with a different one,
  // each access would create a further configuration.
  manager->protocolConfiguration = netext::TunnelProviderProtocol{kTunnelServerAddress, false};
  manager->enabled = true;
  manager->localizedDescription = options_.localizedString(kTunnelServerAddress);
  manager->saveToPreferences([self = shared_from_this(), manager, command, handler](std::optional<NEError> saved) {
    // Also what ends the repetition below: if a start's second load still finds nothing, it comes
    // back here with the observer registered and finishes instead of loading again.
    if (saved || self->hasStatusObserver()) return handler(manager, saved);
    self->statusChangeObserverInit();
    // A start loads the configuration again, so that it starts the one the
    // system now holds.
    if (command == "start") return self->reload(command, handler);
    handler(manager, std::nullopt);
  });
}

void TunnelProviderVPNManager::statusChangeObserverInit() {
  // The test and the registration share one lock, so two callers cannot both register an observer.
  std::lock_guard lock(mutex_);
  if (statusChangeObserver_) return;
  // The observer holds the manager weakly: the plug-in keeps it for the
  // life of the process, and a test's system must not keep it longer.
  std::weak_ptr<TunnelProviderVPNManager> weak = weak_from_this();
  statusChangeObserver_ = options_.system->addStatusObserver(
      *options_.main, [weak](const std::shared_ptr<netext::VPNConnection>& connection) {
        auto self = weak.lock();
        // Reports about other configurations are dropped here, so they cannot change `connected_`.
        if (!self || !connection || !isTunnelConfiguration(connection->manager())) return;
        // Any status but connected counts as down. After a connected report, two reports of other
        // statuses cause one access, at the first, because `connected_` is already false at the
        // second.
        const bool nowConnected = connection->status() == VPNStatus::connected;
        // The tunnel went down: read the configuration again for its status.
        if (!nowConnected && self->connected_) self->access([](std::optional<std::string>) {});
        self->connected_ = nowConnected;
      });
}

void TunnelProviderVPNManager::access(Completion completion) {
  reload("access", [self = shared_from_this(), completion](Configuration configuration, std::optional<NEError> error) {
    if (error) return completion(error->description);
    // Needed here as well, since create does not run when the configuration already exists.
    // Registering before the status is read means that a change after the reading is still
    // reported.
    self->statusChangeObserverInit();
    self->connected_ = configuration->connection()->status() == VPNStatus::connected;
    completion(std::nullopt);
  });
}

// Answers at once from the last known state, which is as fresh as the latest access or observer
// report; the system is not asked.
void TunnelProviderVPNManager::status(StatusCompletion completion) { completion(connected_); }

// --- Start and stop ---

netext::StartOptions TunnelProviderVPNManager::startOptions(const Settings& v, VPNStatus status) {
  auto text = [](const Text& value) { return value.value_or(""); };
  netext::StartOptions options = {
      {"app", text(v.app)},
      {"ip", text(v.ip)},
      {"port", text(v.port)},
      {"hive", text(v.hive)},
      {"dnsProtocol", v.dnsProtocol.value_or(kDefaultDnsProtocol)},
      {"uploadSpeedLimit", v.uploadSpeedLimit.value_or(kDefaultUploadSpeedLimit)},
      {"downloadSpeedLimit", v.downloadSpeedLimit.value_or(kDefaultDownloadSpeedLimit)},
      {"ipv6Enable", v.ipv6Enable.value_or(kDefaultIpv6Enable)},
      {"uid", text(v.uid)},
      {"token", text(v.token)},
      {"device", text(v.device)},
      {"version", text(v.version)},
      {"force", text(v.state)},
      {"rules", v.rules.value_or(kAllDomains)},
      // "init" comes before "on"; a device text still missing goes empty.
      {"deviceApp", text(v.deviceApp)},
      {"deviceName", text(v.deviceName)},
      {"deviceBrand", text(v.deviceBrand)},
      {"deviceModel", text(v.deviceModel)},
      {"deviceOsVersion", text(v.deviceOsVersion)},
  };
  // The only key that depends on the status: a start from any other state goes without it, even
  // though start has stored a mode by then.
  if (status == VPNStatus::disconnected) options["tlsMode"] = v.tlsMode.value_or(kDefaultTlsMode);
  return options;
}

void TunnelProviderVPNManager::start(const std::optional<std::string>& tlsMode, Completion completion) {
  bool complete = true;
  {
    std::lock_guard lock(mutex_);
    Settings& s = settings_;
    // Presence is what counts, so an empty text passes. Rules are not among the nine, because
    // startOptions sends ".*" for absent ones.
    for (const Text* required : {&s.app, &s.token, &s.uid, &s.device, &s.version, &s.ip, &s.hive, &s.port, &s.state})
      complete = complete && required->has_value();
  }
  // Without one of the nine settings there is nothing to start; the caller
  // sees success, as before any start.
  if (!complete) return completion(std::nullopt);
  {
    std::lock_guard lock(mutex_);
    Settings& s = settings_;
    // A given mode replaces the stored one and an absent mode leaves it. With the nine settings
    // present, a start with "1" followed by a start without a mode uses "1" both times; "0" is
    // stored only if no mode was ever given.
    if (tlsMode) s.tlsMode = tlsMode;
    if (!s.tlsMode) s.tlsMode = kDefaultTlsMode;
    // The defaults are stored, so settings() shows them after a start. A later setHive without
    // these values clears them again, which is why startOptions and hiveMessage apply the defaults
    // too.
    if (!s.dnsProtocol) s.dnsProtocol = kDefaultDnsProtocol;
    if (!s.uploadSpeedLimit) s.uploadSpeedLimit = kDefaultUploadSpeedLimit;
    if (!s.downloadSpeedLimit) s.downloadSpeedLimit = kDefaultDownloadSpeedLimit;
    if (!s.ipv6Enable) s.ipv6Enable = kDefaultIpv6Enable;
  }
  reload("start", [self = shared_from_this(), completion](Configuration configuration, std::optional<NEError> error) {
    if (error) return completion(error->description);
    auto connection = configuration->connection();
    // The settings are read now, not when start was called, so one stored during the reload still
    // goes along. The completion reports the result of this call and does not wait for the tunnel
    // to be connected.
    completion(descriptionOf(connection->startVPNTunnel(startOptions(self->settings(), connection->status()))));
  });
}

void TunnelProviderVPNManager::stop(Completion completion) {
  // "stop" may neither create nor enable a configuration, so without an enabled one the caller
  // gets an error.
  reload("stop", [completion](Configuration configuration, std::optional<NEError> error) {
    if (error) return completion(error->description);
    // Success is reported as soon as the stop has been asked for; `connected_` changes later, with
    // the observer's report.
    configuration->connection()->stopVPNTunnel();
    completion(std::nullopt);
  });
}

// --- Setting messages ---

std::string TunnelProviderVPNManager::hiveMessage(const Settings& v) {
  // The template has the quotation marks, so numbers travel as text too: port 443 gives
  // "port":"443".
  return fill(
      R"({"cmd": "sethive", "ip":"%@", "port":"%@", "hive":"%@", "dnsProtocol":"%@", "uploadSpeedLimit":"%@", "downloadSpeedLimit":"%@", "ipv6Enable":"%@"})",
      {v.ip.value_or(""), v.port.value_or(""), v.hive.value_or(""), v.dnsProtocol.value_or(kDefaultDnsProtocol),
       v.uploadSpeedLimit.value_or(kDefaultUploadSpeedLimit), v.downloadSpeedLimit.value_or(kDefaultDownloadSpeedLimit),
       v.ipv6Enable.value_or(kDefaultIpv6Enable)});
}

std::string TunnelProviderVPNManager::tokenMessage(const Settings& v) {
  // Values are matched to the placeholders by position alone, so their order here must follow the
  // template's.
  return fill(
      R"({"cmd": "settoken", "app":"%@", "uid":"%@", "token":"%@", "device":"%@", "version":"%@"})",
      {v.app.value_or(""), v.uid.value_or(""), v.token.value_or(""), v.device.value_or(""), v.version.value_or("")});
}

std::string TunnelProviderVPNManager::forceMessage(const Settings& v) {
  return fill(R"({"cmd": "setforce", "state":"%@"})", {v.state.value_or("")});
}

std::string TunnelProviderVPNManager::ruleMessage(const Settings& v) {
  return fill(R"({"cmd": "setrule", "rules":"%@"})", {v.rules.value_or("")});
}

void TunnelProviderVPNManager::storeAndSend(const std::string& command, const Settings& given,
                                            std::initializer_list<Text Settings::*> fields,
                                            std::string (*message)(const Settings&), Completion completion) {
  {
    std::lock_guard lock(mutex_);
    // Absent values are copied as well: setHive without ipv6Enable clears an earlier one. Fields
    // not in the list keep their values.
    for (Text Settings::*field : fields) settings_.*field = given.*field;
  }
  // The values are stored before this, so they remain for the next start even if the reload fails.
  // None of the set commands is "access" or "start", so a setting never creates or enables a
  // configuration.
  reload(command, [self = shared_from_this(), given, message, completion](Configuration configuration,
                                                                          std::optional<NEError> error) {
    if (error) return completion(error->description);
    // Values given while the tunnel is down reach it with the next start.
    if (!self->connected_) return completion(std::nullopt);
    auto session = std::dynamic_pointer_cast<netext::TunnelProviderSession>(configuration->connection());
    if (!session) return completion("Invalid tunnel session");
    // The message is built from this call's values, not from the shared settings, which another
    // call may have changed meanwhile. Whatever the extension replies, even nothing, counts as
    // success.
    auto refused = session->sendProviderMessage(message(given),
                                                [completion](std::optional<std::string>) { completion(std::nullopt); });
    // A refused message is answered here; this relies on the reply handler not running as well, or
    // the completion would be called twice.
    if (refused) completion(refused->description);
  });
}

void TunnelProviderVPNManager::setHive(const std::string& ip, const std::string& port, const std::string& hive,
                                       const std::optional<std::string>& dnsProtocol,
                                       const std::optional<std::string>& uploadSpeedLimit,
                                       const std::optional<std::string>& downloadSpeedLimit,
                                       const std::optional<std::string>& ipv6Enable, Completion completion) {
  const Settings given{.ip = ip,
                       .port = port,
                       .hive = hive,
                       .dnsProtocol = dnsProtocol,
                       .uploadSpeedLimit = uploadSpeedLimit,
                       .downloadSpeedLimit = downloadSpeedLimit,
                       .ipv6Enable = ipv6Enable};
  storeAndSend("sethive", given,
               {&Settings::ip, &Settings::port, &Settings::hive, &Settings::dnsProtocol, &Settings::uploadSpeedLimit,
                &Settings::downloadSpeedLimit, &Settings::ipv6Enable},
               hiveMessage, std::move(completion));
}

void TunnelProviderVPNManager::setToken(const std::string& app, const std::string& uid, const std::string& token,
                                        const std::string& device, const std::string& version, Completion completion) {
  // Designated initializers must follow the order in which Settings declares its fields, hence
  // token before uid.
  const Settings given{.app = app, .token = token, .uid = uid, .device = device, .version = version};
  storeAndSend("settoken", given,
               {&Settings::app, &Settings::uid, &Settings::token, &Settings::device, &Settings::version}, tokenMessage,
               std::move(completion));
}

void TunnelProviderVPNManager::setForce(const std::string& state, Completion completion) {
  storeAndSend("setforce", Settings{.state = state}, {&Settings::state}, forceMessage, std::move(completion));
}

void TunnelProviderVPNManager::setRule(const std::string& rules, Completion completion) {
  storeAndSend("setrule", Settings{.rules = rules}, {&Settings::rules}, ruleMessage, std::move(completion));
}

// --- STUN ---

void TunnelProviderVPNManager::sendStunRequest(const std::optional<std::string>& server,
                                               const std::optional<std::string>& port, bool preferIPv6,
                                               StunCompletion completion) {
  // Naming StunResult selects the overload below, which does the work; this one only reduces the
  // error to its description.
  sendStunRequest(server, port, preferIPv6,
                  StunResult([completion](std::optional<Json> reply, std::optional<NEError> error) {
                    completion(std::move(reply), descriptionOf(error));
                  }));
}

void TunnelProviderVPNManager::sendStunRequest(const std::optional<std::string>& server,
                                               const std::optional<std::string>& port, bool preferIPv6,
                                               StunResult completion) {
  // `connected_` is not consulted, unlike for settings: the request is offered to the session in
  // any state, and a refusal goes to the caller.
  reload("sendStunRequest", [self = shared_from_this(), server, port, preferIPv6, completion](
                                Configuration configuration, std::optional<NEError> error) {
    if (error) return completion(std::nullopt, error);
    auto session = std::dynamic_pointer_cast<netext::TunnelProviderSession>(configuration->connection());
    if (!session) return completion(std::nullopt, stunError(-1, "Invalid tunnel session"));
    // Each request gets its own id, which the reply handler keeps and answerStun compares with the
    // one that comes back.
    const std::string id = self->options_.makeUUID();
    // An absent server or port goes as the empty text; the extension
    // answers that with an error.
    const Json request = {{"cmd", "stun"},
                          {"id", id},
                          {"server", server.value_or("")},
                          {"port", port.value_or("")},
                          {"prefer_ipv6", preferIPv6}};
    std::string text;
    try {
      // Throws for a server or port that is not UTF-8. Unlike in the setting messages, such bytes
      // are not replaced, so the request fails instead of naming a different server.
      text = request.dump();
    } catch (const Json::type_error& wrong) {
      return completion(std::nullopt, NEError{kJsonReaderDomain, wrong.id, wrong.what()});
    }
    auto refused = session->sendProviderMessage(
        text, [id, completion](std::optional<std::string> data) { answerStun(id, data, completion); });
    if (refused) completion(std::nullopt, refused);
  });
}

}  // namespace brask
