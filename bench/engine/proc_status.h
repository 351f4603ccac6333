// Figures of a process's memory from /proc, for the benchmarks' memory
// reports.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); pid 0 is this
// process. 0 when the field cannot be read.
inline long memory_kib(pid_t pid, const char* field)
{
  std::ifstream status("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0)
      return std::atol(line.c_str() + std::string(field).size() + 1);
  return 0;
}

// Starts this process's peak resident size (VmHWM) afresh from its present
// size.
inline void reset_peak_memory()
{
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace bench
