// A console reporter that also keeps each benchmark's real time per
// iteration in seconds, so that a benchmark program can print ratios against the peers
// it measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class ratio_reporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[run.benchmark_name()] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto& [counter, value] : run.counters)
          counters_[run.benchmark_name()][counter] = value.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time in seconds of the first benchmark whose name starts with
  // `prefix`, 0 when it did not run.
  double time_of(const std::string& prefix) const
  {
    for (const auto& [name, t] : seconds_)
      if (name.rfind(prefix, 0) == 0)
        return t;
    return 0;
  }

  // The counter `counter` of the first benchmark whose name starts with
  // `prefix`, 0 when it did not run or has no such counter.
  double counter_of(const std::string& prefix, const std::string& counter) const
  {
    for (const auto& [name, values] : counters_)
      if (name.rfind(prefix, 0) == 0) {
        const auto found = values.find(counter);
        return found == values.end() ? 0 : found->second;
      }
    return 0;
  }

private:
  std::map<std::string, double> seconds_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace bench
