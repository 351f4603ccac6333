// A stand-in for `core` that records every call of its C interface, so that
// tests see in which order and with which values the helper drives it.
#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex mutex;
std::vector<std::string> calls;
void record(std::string call) {
  std::lock_guard lock(mutex);
  calls.push_back(std::move(call));
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) std::vector<std::string> RecordedCalls() {
  std::lock_guard lock(mutex);
  return calls;
}
__attribute__((visibility("default"))) const char* TunnelVersion() { return "10.0.14"; }
__attribute__((visibility("default"))) int TunnelInit(const char* app, const char* name, const char* brand,
                                                      const char* model, const char* os) {
  record(std::string("TunnelInit ") + app + "," + name + "," + brand + "," + model + "," + os);
  return 0;
}
__attribute__((visibility("default"))) void TunnelOption(const char* key, const char* value) {
  record(std::string(key) + "=" + value);
}
__attribute__((visibility("default"))) void TunnelAndProxyNewLoopWithoutStatus() {
  record("TunnelAndProxyNewLoopWithoutStatus");
}
__attribute__((visibility("default"))) void TunnelOn() { record("TunnelOn"); }
__attribute__((visibility("default"))) void TunnelOff() { record("TunnelOff"); }
__attribute__((visibility("default"))) void ProxyOn() { record("ProxyOn"); }
__attribute__((visibility("default"))) void ProxyOff() { record("ProxyOff"); }
}
