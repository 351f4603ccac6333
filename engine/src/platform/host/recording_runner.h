// The fake command runner of the tests: it starts nothing, records every
// argument vector in order, and answers exec with output given beforehand.
// A command marked as stuck is recorded and then reported as killed at its
// time limit, as the process runner reports a tool that never ends.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/command_runner.h"

namespace varnik {

class recording_runner final : public command_runner {
public:
  struct call {
    argv_t argv;
    // Whether the caller read the output (exec) or only ran it (run).
    bool read_output;
    bool operator==(const call&) const = default;
  };

  using command_runner::exec;
  bool run(const argv_t& argv) override;
  bool exec(const argv_t& argv, std::string& output) override;

  // What exec answers for exactly this vector; "" for any other.
  void answer(const argv_t& argv, std::string output);
  // Exactly this vector never ends: run and exec report it killed.
  void stuck(const argv_t& argv);

  const std::vector<call>& calls() const { return calls_; }
  // The recorded vectors alone, in order.
  std::vector<argv_t> commands() const;
  void clear() { calls_.clear(); }

private:
  std::vector<call> calls_;
  std::map<argv_t, std::string> answers_;
  std::set<argv_t> stuck_;
};

}  // namespace varnik
