#pragma once

#include <string>
#include <vector>

namespace helper {

// Runs one program with an argument vector (no shell), its output thrown
// away, and waits for it. Returns its exit status, or -1 when it could not
// run or did not exit normally.
int runCommand(const std::vector<std::string>& argv);

}  // namespace helper
