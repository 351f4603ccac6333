#pragma once

#include "helper_settings.h"
#include "update_package.h"

#include "loader/core_library.h"
#include "xpc/helper_protocol.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace helper {

// The helper's exported object. It drives `core` in the engine's order:
// TunnelInit, then TunnelOption for each setting (settings that arrive
// before tunnelInit wait for it, since TunnelInit replaces the domain
// rules), then one engine loop on its own thread at the first iosOn, then
// TunnelOn or ProxyOn; iosOff undoes with TunnelOff or ProxyOff. One mutex
// serialises every operation, so the engine's host changes always come from
// one control path at a time. Operations run on the listener's connection
// threads and answer before they return.
//
// The engine keeps the journal of its host changes in the helper's state
// folder; the helper keeps no record of its own. A helper that starts after
// its engine died with the tunnel on (the engine runs in this process)
// starts the engine at once, so that TunnelInit undoes what it left.
class HelperService final : public xpc::KIVHelperProtocol {
 public:
  HelperService(const HelperSettings& settings, std::function<void()> requestExit,
                std::function<void(const std::string&)> log);

  void exitHelper() override;
  void getVersionWithCompletion(VersionReply completion) override;
  void access(const std::string& dylib, AccessReply completion) override;
  void tunnelInit(const std::string& dylib, const std::string& deviceApp, const std::string& deviceName,
                  const std::string& deviceBrand, const std::string& deviceModel, const std::string& deviceOsVersion,
                  Done completion) override;
  void getTunnelVersion(const std::string& dylib, TextReply completion) override;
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
  void inAppUpdateWithPath(const std::string& installerPath, std::int32_t processID, UpdateReply reply) override;

  // Undoes the host change that is on, if any: before the helper ends.
  void turnOff();
  // At start, before serving: when the engine's journal holds host changes
  // of an earlier engine, loads the engine and calls TunnelInit (with the
  // device texts of the program's last tunnelInit), which undoes them.
  void restoreEarlierHostChanges();

 private:
  enum class Mode { kOff, kTunnel, kProxy };

  // The loaded engine's interface, every function the helper calls there;
  // throws when the engine cannot be loaded.
  const loader::CoreFunctions& engine();
  void setOptions(std::vector<std::pair<std::string, std::string>> options);
  void applyOption(const std::string& key, const std::string& value);
  std::string option(const std::string& key) const;
  void turnOffLocked();
  void saveDeviceTexts(const std::vector<std::string>& texts);
  std::vector<std::string> savedDeviceTexts() const;

  std::function<void()> requestExit_;
  std::function<void(const std::string&)> log_;
  std::mutex mutex_;
  // The helper's own root-owned copy of `core`; the path a connected
  // program sends is never used to load anything.
  loader::CoreLibrary engine_;
  std::string journalPath_;
  std::string deviceTextsPath_;
  UpdatePackage updates_;
  bool initialized_ = false;
  bool loopStarted_ = false;
  Mode mode_ = Mode::kOff;
  // The latest value of each option, in the order the keys first came.
  std::vector<std::pair<std::string, std::string>> options_;
};

}  // namespace helper
