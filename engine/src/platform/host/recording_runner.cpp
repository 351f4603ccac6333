#include "platform/host/recording_runner.h"

namespace varnik {

void recording_runner::run(const argv_t& argv)
{
  calls_.push_back({argv, false});
}

std::string recording_runner::exec(const argv_t& argv)
{
  calls_.push_back({argv, true});
  const auto found = answers_.find(argv);
  return found == answers_.end() ? std::string() : found->second;
}

void recording_runner::answer(const argv_t& argv, std::string output)
{
  answers_[argv] = std::move(output);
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
