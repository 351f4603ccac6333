// The fake command runner of the tests: it starts nothing, records every
// argument vector in order, and answers exec with output given beforehand.
#pragma once

#include <map>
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

  void run(const argv_t& argv) override;
  std::string exec(const argv_t& argv) override;

  // What exec answers for exactly this vector; "" for any other.
  void answer(const argv_t& argv, std::string output);

  const std::vector<call>& calls() const { return calls_; }
  // The recorded vectors alone, in order.
  std::vector<argv_t> commands() const;
  void clear() { calls_.clear(); }

private:
  std::vector<call> calls_;
  std::map<argv_t, std::string> answers_;
};

}  // namespace varnik
