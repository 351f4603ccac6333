// Running host programs: one program with an argument vector at a time,
// waited for, never through a shell. Every value that comes from outside the
// engine (a service name, the server address, a URL) travels as exactly one
// argument, so no value can change which program runs or what it is told.
//
// Every program gets a time limit (host_command_limit): one that is still
// running then is killed with its process group, and the caller learns that
// it did not end, so that no stuck tool can hold TunnelOn or TunnelOff.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace varnik {

using argv_t = std::vector<std::string>;

// How long one host command may run before it is killed. The tools the
// engine runs (iproute2, resolvectl, networksetup) take milliseconds.
inline constexpr std::chrono::milliseconds host_command_limit{10000};

// Where the host-network layer sends its commands. The process runner below
// starts real programs; tests record the vectors instead (recording_runner).
class command_runner {
public:
  virtual ~command_runner() = default;

  // Runs the program and waits for it; its output is not read (it goes where
  // the engine's own standard output goes). True when it ran and ended within
  // its time limit; false when no process could be made for it or it was
  // killed at its limit. Its exit status is not examined: a program that is
  // missing ends at once with status 127, and counts as ended.
  virtual bool run(const argv_t& argv) = 0;
  // Runs the program, waits for it and puts everything it wrote to its
  // standard output into `output` ("" when it could not be started). The
  // result is run's.
  virtual bool exec(const argv_t& argv, std::string& output) = 0;
  // The output alone.
  std::string exec(const argv_t& argv);
};

// Starts real programs with fork and execv, each in a process group of its
// own so that a program killed at its limit takes its children with it.
// argv[0] is the program's path.
class process_runner final : public command_runner {
public:
  explicit process_runner(std::chrono::milliseconds limit = host_command_limit) : limit_(limit) {}

  using command_runner::exec;
  bool run(const argv_t& argv) override;
  bool exec(const argv_t& argv, std::string& output) override;

private:
  std::chrono::milliseconds limit_;
};

// The process's runner: a process_runner. The host-network layer and the
// environment loaders use the runner they were given; this one is theirs by
// default.
command_runner& system_runner();

// Runs a command with the process's runner and returns its standard output
// (see command_runner::exec).
std::string exec(const argv_t& argv);

}  // namespace varnik
