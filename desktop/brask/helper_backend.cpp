// The helper back end of the VPN channel plug-in: keeping the connection to
// the privileged helper, making the helper ready (access, engine
// initialisation, the replay of the stored settings) before commands reach
// it, one reconnect attempt after an interruption or a reinstall, telling
// `App` and the user when the helper is lost while the tunnel is on, and the
// turn-off at quit.
#include "vpn_plugin.h"

#include "dispatch/dispatch_group.h"

#include <utility>

namespace brask {

VPNPlugin::Proxy VPNPlugin::helperProxy(const HelperCall& call, const dispatch::OneShot& shot) {
  if (!xpcConnection_) {
    call.fail("Failed to get XPC proxy");
    return nullptr;
  }
  // A message that cannot be delivered ends the command that sent it.
  auto proxy = xpcConnection_->remoteObjectProxyWithErrorHandler(
      shot.onMain([call](xpc::XPCRemoteError error) { call.fail(error.description); }));
  if (!proxy) call.fail("Failed to get XPC proxy");
  return proxy;
}

void VPNPlugin::resetReadiness() {
  helperReady_ = false;
  helperInitializing_ = false;
  // Dropped entries are neither run nor failed: their commands end at their
  // own deadlines.
  pendingCompletions_.clear();
  readinessRun_.reset();
}

bool VPNPlugin::ensureHelperConnection(std::function<void(const std::string& description)> onError) {
  if (xpcConnection_) return true;
  resetReadiness();
  if (!options_.helperClient->isHelperInstalled()) {
    // Blocks the main queue while the user is asked to approve.
    try {
      options_.helperClient->installHelper();
    } catch (const XPCError& error) {
      if (onError) onError(error.description());
      return false;
    }
  }
  // The invalidation action is tied to its own connection, so that the
  // handler of a connection dropped after a reinstall leaves its successor
  // alone.
  auto self = std::make_shared<std::weak_ptr<xpc::XPCConnection>>();
  xpcConnection_ = options_.helperClient->connectHelper(weak_from_this(), [weak = weak_from_this(), self] {
    if (auto plugin = weak.lock()) plugin->onHelperConnectionInvalidated(self->lock());
  });
  *self = xpcConnection_;
  return true;
}

void VPNPlugin::onHelperConnectionInvalidated(const std::shared_ptr<xpc::XPCConnection>& connection) {
  if (!connection || connection != xpcConnection_) return;
  std::exchange(xpcConnection_, nullptr)->invalidate();
  resetReadiness();
}

void VPNPlugin::whenHelperReady(const Proxy& proxy, std::function<void()> ready,
                                std::function<void(const std::string& code)> failure) {
  if (helperReady_) return ready();
  pendingCompletions_.push_back({std::move(ready), std::move(failure)});
  // A run under way serves this entry too.
  if (helperInitializing_) return;
  helperInitializing_ = true;
  startReadinessRun(proxy);
}

void VPNPlugin::startReadinessRun(const Proxy& proxy) {
  auto run = readinessRun_ = dispatch::OnceFlag::make();
  later(kReadinessDeadline, [run](VPNPlugin& self) { self.failPendingCompletions(run, "1000"); });
  proxy->access(options_.dylib,
                [main = &main_, weak = weak_from_this(), run, proxy](bool ok, std::string, std::string) {
                  main->post([weak, run, proxy, ok] {
                    auto self = weak.lock();
                    if (!self) return;
                    if (!ok) return self->failPendingCompletions(run, "2000");
                    const StoredSettings& s = self->stored_;
                    proxy->tunnelInit(self->options_.dylib, s.deviceApp.value_or(""), s.deviceName.value_or(""),
                                      s.deviceBrand.value_or(""), s.deviceModel.value_or(""),
                                      s.deviceOsVersion.value_or(""), [main = &self->main_, weak, run, proxy] {
                                        main->post([weak, run, proxy] {
                                          if (auto plugin = weak.lock()) plugin->replaySettings(run, proxy);
                                        });
                                      });
                  });
                });
}

void VPNPlugin::failPendingCompletions(const std::shared_ptr<dispatch::OnceFlag>& run, const std::string& code) {
  if (!run->claim() || run != readinessRun_) return;
  readinessRun_.reset();
  helperInitializing_ = false;
  for (auto& entry : std::exchange(pendingCompletions_, {})) entry.failure(code);
}

void VPNPlugin::replaySettings(const std::shared_ptr<dispatch::OnceFlag>& run, const Proxy& proxy) {
  if (!run->claim() || run != readinessRun_) return;
  readinessRun_.reset();
  helperReady_ = true;
  helperInitializing_ = false;
  // Sent one after the other without waiting; the group counts the replies
  // still to come (left from the connection's thread).
  auto group = dispatch::DispatchGroup::make();
  auto replay = [&](bool present, auto send) {
    if (!present) return;
    group->enter();
    send(*proxy, options_.dylib, stored_, [group] { group->leave(); });
  };
  replay(hasToken(stored_), sendToken);
  replay(hasHive(stored_), sendHive);
  replay(true, sendForce);
  replay(hasRules(stored_), sendRule);
  // The waiting commands go out once every replayed setting is answered, or
  // after 10 s when one is not.
  auto drained = dispatch::OnceFlag::make();
  group->notify(main_, [weak = weak_from_this(), drained] {
    auto self = weak.lock();
    if (self && drained->claim()) self->drainPendingCompletions();
  });
  later(kReplayDeadline, [drained](VPNPlugin& self) {
    if (drained->claim()) self.drainPendingCompletions();
  });
}

void VPNPlugin::drainPendingCompletions() {
  // Each ready action checks its own command's flag.
  for (auto& entry : std::exchange(pendingCompletions_, {})) entry.ready();
}

void VPNPlugin::reconnectHelper() {
  if (reconnectInProgress_) return;
  reconnectInProgress_ = true;
  auto attempt = dispatch::OnceFlag::make();
  resetReadiness();
  // An interrupted connection is still there and usable; after a reinstall a
  // new one is made.
  if (!ensureHelperConnection(nullptr) || !xpcConnection_) return finishReconnect(attempt, false);
  auto proxy = xpcConnection_->remoteObjectProxyWithErrorHandler(
      [main = &main_, weak = weak_from_this(), attempt](const xpc::XPCRemoteError&) {
        main->post([weak, attempt] {
          if (auto self = weak.lock()) self->finishReconnect(attempt, false);
        });
      });
  if (!proxy) return finishReconnect(attempt, false);
  later(kReconnectDeadline, [attempt](VPNPlugin& self) {
    if (!attempt->claimed()) self.finishReconnect(attempt, false);
  });
  // A readiness run: the settings are replayed before the tunnel is switched
  // on again.
  whenHelperReady(
      proxy,
      [weak = weak_from_this(), attempt, proxy] {
        if (auto self = weak.lock()) self->resendOnAfterReconnect(attempt, proxy);
      },
      [weak = weak_from_this(), attempt](const std::string&) {
        if (auto self = weak.lock()) self->finishReconnect(attempt, false);
      });
}

void VPNPlugin::resendOnAfterReconnect(const std::shared_ptr<dispatch::OnceFlag>& attempt, const Proxy& proxy) {
  if (!attempt->claim()) return;
  if (vpnOn_) {
    const StoredSettings& s = stored_;
    proxy->iosOn(options_.dylib, s.tlsMode.value_or("0"), s.dnsMode.value_or(""), s.useProxy, [] {});
  }
  // `App` is not told that the helper came back.
  reconnectInProgress_ = false;
}

void VPNPlugin::finishReconnect(const std::shared_ptr<dispatch::OnceFlag>& attempt, bool success) {
  if (!attempt->claim()) return;
  if (!success && vpnOn_) notifyHelperUnavailable();
  reconnectInProgress_ = false;
}

void VPNPlugin::notifyHelperUnavailable() {
  if (options_.notifications)
    options_.notifications->add({.identifier = "vpn_helper_unavailable",
                                 .title = options_.localizedString("vpn_helper_unavailable_title"),
                                 .body = options_.localizedString("vpn_helper_unavailable_body"),
                                 .payload = ""});
  if (methodChannel_) methodChannel_->invokeMethod("vpn_helper_unavailable");
}

void VPNPlugin::helperVersionChecked(std::optional<bool> hasUpdate) {
  hasUpdate_ = hasUpdate;
  if (hasUpdate != true) return;
  options_.helperClient->reinstallHelper([weak = weak_from_this()](bool installed) {
    auto self = weak.lock();
    if (!self) return;
    // A failed reinstall leaves the old helper in use and lets the next
    // "access" check again.
    if (!installed) return (void)(self->hasUpdate_ = std::nullopt);
    // The old connection is dropped, not invalidated: its helper is gone.
    self->xpcConnection_.reset();
    self->reconnectHelper();
  });
}

void VPNPlugin::turnOffForExit(std::function<void()> done) {
  vpnOn_ = false;
  ++offCount_;
  // Claimed on whichever queue the ending arrives: the delegate blocks the
  // main queue while it waits.
  auto flag = dispatch::OnceFlag::make();
  auto signal = [flag, done = std::move(done)] {
    if (flag->claim()) done();
  };
  main_.postAfter(kExitTurnOffDeadline, signal);
  if (options_.hasPacketTunnel) {
    options_.vpn->stop([signal](std::optional<std::string>) { signal(); });
    return;
  }
  // Without a connection and without an installed helper nothing runs a
  // tunnel, so quitting does not install one (and ask for approval) only to
  // turn it off.
  if (!xpcConnection_ && !options_.helperClient->isHelperInstalled()) return signal();
  if (!ensureHelperConnection([signal](const std::string&) { signal(); })) return;
  auto proxy = xpcConnection_->remoteObjectProxyWithErrorHandler([signal](const xpc::XPCRemoteError&) { signal(); });
  if (!proxy) return signal();
  proxy->iosOff(options_.dylib, signal);
}

}  // namespace brask
