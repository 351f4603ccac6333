// A stand-in for `core` with the direct mode's functions, which records
// every call of its C interface, so that tests see in which order and with
// which values the packet-tunnel extension drives it. The calls are kept in
// memory and, when RECORDING_CORE_LOG names a file, appended to it one per
// line (the extension runs in a process of its own there).
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex mutex;
std::vector<std::string> calls;
void (*output)(const void*, int) = nullptr;

void record(std::string call) {
  std::lock_guard lock(mutex);
  if (const char* file = std::getenv("RECORDING_CORE_LOG")) std::ofstream(file, std::ios::app) << call << "\n";
  calls.push_back(std::move(call));
}
}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT std::vector<std::string> RecordedCalls() {
  std::lock_guard lock(mutex);
  return calls;
}
EXPORT void ClearRecordedCalls() {
  std::lock_guard lock(mutex);
  calls.clear();
}
// Hands one packet to the output the direct loop was given, as the engine
// would.
EXPORT void EmitPacket(const void* packet, int length) {
  void (*to)(const void*, int) = nullptr;
  {
    std::lock_guard lock(mutex);
    to = output;
  }
  if (to) to(packet, length);
}
EXPORT const char* TunnelVersion() { return "10.0.14"; }
EXPORT int TunnelInit(const char* app, const char* name, const char* brand, const char* model, const char* os) {
  record(std::string("TunnelInit ") + app + "," + name + "," + brand + "," + model + "," + os);
  return 0;
}
EXPORT void TunnelOption(const char* key, const char* value) { record(std::string(key) + "=" + value); }
EXPORT int TunnelDirectLoop(void (*out)(const void*, int)) {
  {
    std::lock_guard lock(mutex);
    output = out;
  }
  record("TunnelDirectLoop");
  return 0;
}
EXPORT void TunnelInputAsync(const void*, int length) { record("TunnelInputAsync " + std::to_string(length)); }
EXPORT void TunnelInputAsyncComplete() { record("TunnelInputAsyncComplete"); }
EXPORT void TunnelOn() { record("TunnelOn"); }
EXPORT void TunnelOff() { record("TunnelOff"); }
