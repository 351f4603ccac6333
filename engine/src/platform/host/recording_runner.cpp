/*
 * Each run or exec is appended to one ordered list, and the whole argument vector is the key for
 * its output and result, so answers and stuck marks have to be set before the command runs;
 * clearing the calls keeps both.
 */
#include "platform/host/recording_runner.h"

namespace varnik {

bool recording_runner::run(const argv_t& argv)
{
  calls_.push_back({argv, false});
  return stuck_.count(argv) == 0;
}

bool recording_runner::exec(const argv_t& argv, std::string& output)
{
  calls_.push_back({argv, true});
  const auto found = answers_.find(argv);
  output = found == answers_.end() ? std::string() : found->second;
  // A stuck command still hands over its prepared output; only the result turns false.
  return stuck_.count(argv) == 0;
}

void recording_runner::answer(const argv_t& argv, std::string output)
{
  answers_[argv] = std::move(output);
}

void recording_runner::stuck(const argv_t& argv)
{
  stuck_.insert(argv);
}

std::vector<argv_t> recording_runner::commands() const
{
  std::vector<argv_t> out;
  out.reserve(calls_.size());
  for (const call& c : calls_)
    out.push_back(c.argv);
  return out;
}

}  // namespace varnik
