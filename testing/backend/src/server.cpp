/*
 * Assembles the backend and controls its life: Server forwards to Impl, which owns the
 * configuration, router, scenario, ledger and listening fronts. Starting loads the keys, binds the
 * request listeners, builds the routes and then starts the fronts. Binding precedes the routes
 * because data files may refer to the ports obtained. The data store and ledger exist only after
 * the routes are built, so the public calls that use them test for them first.
 */
#include "backend/server.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "../handlers/handlers.h"
#include "control_front.h"
#include "data_store.h"
#include "device_signature.h"
#include "dispatcher.h"
#include "fallback_page.h"
#include "https_front.h"
#include "orders.h"
#include "ledger.h"
#include "orders.h"
#include "live_configuration.h"
#include "message_front.h"
#include "provider_config.h"
#include "scenario.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

bool isLoopback(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

// Renders every page once at start and keys it by name. Without a JSON object in the data the map
// stays empty. A page lacking name or blocks throws, while title falls back to the name and style
// to plain.
std::map<std::string, std::string> fallbackPages(const DataStore& data, const ProviderConfig& config) {
  std::map<std::string, std::string> pages;
  const auto& file = data.file("needles");
  if (!file.is_object()) return pages;
  for (const auto& page : file.value("pages", ordered_json::array())) {
    const std::string name = page.at("name").get<std::string>();
    const auto blocks = page.at("blocks").get<std::vector<std::vector<std::string>>>();
    pages[name] = fallbackPage(page.value("title", name), blocks, pageStyleNamed(page.value("style", "plain")),
                               config.textCipherKey);
  }
  return pages;
}

}  // namespace

struct Server::Impl {
  // Members are initialised in declaration order, so options must be declared before scenario, and
  // router and scenario before dispatcher. The log path is read from the member because o has
  // already been moved from.
  explicit Impl(Options o) : options(std::move(o)), scenario(options.requestLogFile), dispatcher(router, scenario) {}

  std::string httpsBase(size_t index) const {
    // An index with no bound port throws std::out_of_range.
    return "https://" + options.bindAddress + ":" + std::to_string(httpsPorts.at(index));
  }
  std::string messageBase() const { return "tcp://" + options.bindAddress + ":" + std::to_string(messagePort); }

  // The values data files may name, so that host lists point at this very
  // server whatever ports it got.
  std::map<std::string, std::string> placeholders() const {
    std::map<std::string, std::string> values = options.vars;
    // The first port fills https_host, the second https_host_2, and so on. These overwrite entries
    // of the same name from options.vars.
    for (size_t i = 0; i < httpsPorts.size(); ++i)
      values[i == 0 ? "https_host" : "https_host_" + std::to_string(i + 1)] = httpsBase(i);
    values["needle_base"] = httpsBase(0) + "/needle/";
    // The port is 0 when there is no message front, and the placeholder is then left out.
    if (messagePort) values["tcp_host"] = messageBase();
    return values;
  }

  std::string portsJson() const { return ordered_json{{"https", httpsPorts}, {"message", messagePort}}.dump(); }

  void bindAll() {
    for (const uint16_t port : options.httpsPorts) {
      https.push_back(std::make_unique<HttpsFront>(options.certFile, options.keyFile, config, dispatcher));
      // Records the port that bind reports, not the one requested, because the URLs and
      // placeholders are built from this list.
      httpsPorts.push_back(https.back()->bind(options.bindAddress, port));
    }
    if (options.messagePort) {
      message = std::make_unique<MessageFront>(config, dispatcher);
      messagePort = message->bind(options.bindAddress, *options.messagePort);
    }
  }

  // Must run after bindAll, since placeholders reads the bound ports and httpsBase(0) needs at
  // least one. Pages and ledger are created ahead of the routes that take them.
  void buildRoutes() {
    data = std::make_unique<DataStore>(options.dataDir, placeholders());
    pages = fallbackPages(*data, config);
    addHubRoutes(router, *data);
    ledger = std::make_unique<Ledger>(*data);
    addDeviceRoutes(router, *data);
    addConfigurationRoutes(router, *data, live);
    addTranslationRoutes(router, *data);
    addContentRoutes(router, *data, *ledger);
    addWebMediaRoutes(router, options.dataDir / "web_media");
    addDownloadRoutes(router, options.downloadsDir.empty() ? options.dataDir / "downloads" : options.downloadsDir);
    addAccountRoutes(router, *ledger);
    addVerificationRoutes(router, *ledger);
    addGuestRoutes(router, *ledger, engineKeys);
    addStoreRoutes(router, *ledger, *data);
    addRewardsRoutes(router, *ledger, *data);
    addPosterRoutes(router, *ledger);
    addNeedleRoutes(router, pages);
    addIpServiceRoutes(router, *data);
    addIspRoutes(router, *data);
    addNodeRoutes(router, *data);
  }

  void startAll() {
    for (auto& front : https) front->start();
    if (message) message->start();
    if (options.controlPort) {
      // Created last because it dereferences the ledger and data store, and because portsJson must
      // already hold the final ports.
      control = std::make_unique<ControlFront>(scenario, live, *ledger, *data, portsJson());
      controlPort = control->bind(options.bindAddress, *options.controlPort);
      control->start();
    }
  }

  void stopAll() {
    // Delayed answers wake first, so that no listener waits for them.
    scenario.stopping();
    // The null tests let this also clean up after a start that failed before these fronts existed.
    if (control) control->stop();
    if (message) message->stop();
    for (auto& front : https) front->stop();
  }

  // The fronts are declared after the dispatcher, data store and ledger, so they are destroyed
  // before the objects that serve their requests.
  Options options;
  ProviderConfig config;
  Router router;
  Scenario scenario;
  LiveConfiguration live;
  Dispatcher dispatcher;
  std::unique_ptr<DataStore> data;
  EngineKeys engineKeys;
  std::unique_ptr<Ledger> ledger;
  std::map<std::string, std::string> pages;
  std::vector<std::unique_ptr<HttpsFront>> https;
  std::unique_ptr<MessageFront> message;
  std::unique_ptr<ControlFront> control;
  std::vector<uint16_t> httpsPorts;
  uint16_t messagePort = 0;
  uint16_t controlPort = 0;
  bool started = false;
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

void Server::start() {
  if (impl_->started) throw std::logic_error("backend: already started");
  if (!isLoopback(impl_->options.bindAddress))
    throw std::runtime_error("backend: " + impl_->options.bindAddress + " is not a loopback address");
  if (impl_->options.httpsPorts.empty()) throw std::runtime_error("backend: no HTTPS port given");
  // Set before anything is opened, so that stop also acts on a partial start. The checks above
  // leave it false, and then stop does nothing. After a failure below it stays true, and a further
  // start is refused.
  impl_->started = true;
  try {
    // The configuration must be filled before bindAll, which hands it to the fronts, and before
    // buildRoutes, which takes the page cipher key from it.
    impl_->config = ProviderConfig::load(impl_->options.configFile);
    impl_->engineKeys = EngineKeys::load(impl_->options.engineConfigFile.empty()
                                             ? std::filesystem::path(BACKEND_DEFAULT_ENGINE_CONFIG_FILE)
                                             : impl_->options.engineConfigFile);
    impl_->bindAll();
    impl_->buildRoutes();
    impl_->startAll();
  } catch (...) {
    impl_->stopAll();
    throw;
  }
}

void Server::stop() {
  if (impl_ && impl_->started) impl_->stopAll();
}

std::vector<uint16_t> Server::httpsPorts() const { return impl_->httpsPorts; }
uint16_t Server::messagePort() const { return impl_->messagePort; }
uint16_t Server::controlPort() const { return impl_->controlPort; }
std::string Server::httpsBase(size_t index) const { return impl_->httpsBase(index); }
std::string Server::messageBase() const { return impl_->messageBase(); }

std::vector<std::string> Server::fallbackPageNames() const {
  std::vector<std::string> names;
  for (const auto& [name, page] : impl_->pages) names.push_back(name);
  return names;
}

void Server::pushOverride(const std::string& path, Override override) {
  impl_->scenario.push(path, std::move(override));
}
void Server::clearOverrides() { impl_->scenario.clearOverrides(); }
std::vector<std::string> Server::requestLog() const { return impl_->scenario.logLines(); }
void Server::clearRequestLog() { impl_->scenario.clearLog(); }
void Server::patchConfiguration(const std::string& json) { impl_->live.patch(json); }
void Server::useConfigurationVariant(const std::string& name) {
  // Variants are read from the data store, which does not exist until start has built the routes.
  if (!impl_->data) throw std::logic_error("backend: not started");
  impl_->live.patchVariant(impl_->data->file("configuration_variants"), name);
}

void Server::resetLedger() {
  if (impl_->ledger) impl_->ledger->reset();
}
// Without a ledger the answer is an empty object, and for the outbox an empty array, so callers
// get valid JSON either way.
std::string Server::ledgerSnapshot() const { return impl_->ledger ? impl_->ledger->snapshot().dump() : "{}"; }
std::string Server::outbox() const { return impl_->ledger ? impl_->ledger->outbox().dump() : "[]"; }
bool Server::setOrderState(const std::string& oid, const std::string& state) {
  if (!impl_->ledger) return false;
  // The qualifier is needed: inside this member the plain name finds Server::setOrderState and
  // hides the free function that changes the ledger state.
  return impl_->ledger->write([&](LedgerState& held) { return backend::setOrderState(held, oid, state); });
}
void Server::setClockOffset(long long seconds) {
  if (impl_->ledger) impl_->ledger->setClockOffset(std::chrono::seconds(seconds));
}

}  // namespace backend
