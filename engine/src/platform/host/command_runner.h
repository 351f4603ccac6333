// Running host programs: one program with an argument vector at a time,
// waited for, never through a shell. Every value that comes from outside the
// engine (a service name, the server address, a URL) travels as exactly one
// argument, so no value can change which program runs or what it is told.
#pragma once

#include <string>
#include <vector>

namespace varnik {

using argv_t = std::vector<std::string>;

// Where the host-network layer sends its commands. The process runner below
// starts real programs; tests record the vectors instead (recording_runner).
class command_runner {
public:
  virtual ~command_runner() = default;

  // Runs the program and waits for it; its output is not read (it goes where
  // the engine's own standard output goes).
  virtual void run(const argv_t& argv) = 0;
  // Runs the program, waits for it and returns everything it wrote to its
  // standard output; "" when it could not be started.
  virtual std::string exec(const argv_t& argv) = 0;
};

// Starts real programs with fork and execv. argv[0] is the program's path;
// exit statuses are not examined.
class process_runner final : public command_runner {
public:
  void run(const argv_t& argv) override;
  std::string exec(const argv_t& argv) override;
};

// The process's runner: a process_runner. The host-network layer and the
// environment loaders use the runner they were given; this one is theirs by
// default.
command_runner& system_runner();

// Runs a command with the process's runner and returns its standard output
// (see command_runner::exec).
std::string exec(const argv_t& argv);

}  // namespace varnik
