// Fault switches: ways to make hive misbehave on purpose, set at start and
// changed while it runs (by the control socket or by an in-process test). Every
// stream reads them at each step, so a change takes effect mid-stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace hive {

struct fault_switches {
  // New TLS connections are reset as soon as they are accepted.
  std::atomic<bool> refuse{false};
  // When not 0: a stream is closed once this many bytes after its head have
  // been sent to the client (a TCP stream's last chunk is cut to end exactly
  // there; record streams end after the record that reaches it).
  std::atomic<std::uint64_t> close_after{0};
  // DNS queries are still forwarded, but their answers are thrown away.
  std::atomic<bool> drop_dns{false};
  // Nothing moves: no stream and no DNS datagram is read or written (bytes
  // pile up in the kernel), and nothing is closed, until stall is off again.
  std::atomic<bool> stall{false};
};

// Applies one control command ("refuse on", "close-after 100", "drop-dns off",
// "stall on"); returns an empty text, or what was wrong with the command.
std::string apply_fault_command(fault_switches& faults, const std::string& command);

}  // namespace hive
