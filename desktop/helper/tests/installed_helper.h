#pragma once

#include "installer/helper_installation.h"
#include "xpc/xpc_connection.h"

#include <sys/types.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace helper_test {

// A helper installed for one test under a folder of its own: the bundle's
// helper and engine, serving this test program run by this user. Stopped
// and removed when the object goes.
class InstalledHelper {
 public:
  // `name` keeps the folders of tests that run at once apart.
  explicit InstalledHelper(const std::string& name);
  ~InstalledHelper();

  installer::HelperInstallation installation;
  std::string dir;

  std::optional<std::string> install() { return installer::installHelperTool(installation); }
  void stop() { installer::stopInstalledHelper(installation.paths); }
  // The running helper's pid from its pid file, or 0.
  pid_t pid() const;
  std::string log() const;
  std::string settingsPath() const { return installation.paths.stateDir + "/helper.json"; }
};

// Sends one call through a fresh proxy of `connection` and waits (at most
// 30 s) for its end: "" when its completion ran, else the error's
// description. `call` gets the proxy and the completion to hand on.
template <class Call>
std::string callThrough(xpc::XPCConnection& connection, Call call) {
  auto ended = std::make_shared<std::promise<std::string>>();
  auto once = std::make_shared<std::once_flag>();
  auto end = [ended, once](std::string why) { std::call_once(*once, [&] { ended->set_value(why); }); };
  auto proxy =
      connection.remoteObjectProxyWithErrorHandler([end](const xpc::XPCRemoteError& e) { end(e.description); });
  call(*proxy, [end] { end(""); });
  auto future = ended->get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
  return future.get();
}

// Writes the signed manifest of `files` (bundle-relative) into the bundle
// at `bundleDir`, as the build does for its own bundle.
void signBundleManifest(const std::string& bundleDir, const std::vector<std::string>& files);

// The path of this test program, as the helper sees its peers.
std::string selfExecutable();

// `command` run in a mount namespace of its own whose /etc is an overlay on
// a tmpfs mounted at `overlayDir` (made here, removed by the caller), with
// the resolver file the command saw bound in again: the engine works on
// that file as it would on the real one, and the copy it saves beside it
// lands in the overlay, never in the machine's /etc.
std::vector<std::string> withEtcOverlay(const std::string& overlayDir, const std::vector<std::string>& command);

// `routes` (the output of "ip route") without the routes of the tunnel
// device itself, which the kernel keeps as long as the device exists; the
// routes the tunnel adds name their gateway and stay.
std::string withoutTunnelDeviceRoutes(const std::string& routes);

}  // namespace helper_test
