#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace helper_test {

// Runs a program to its end (argument vector, no shell) and returns its
// standard output; `status` gets its exit status (-1 when it did not exit).
std::string runProgram(const std::vector<std::string>& words, int* status = nullptr);

// A program running in the background, in a process group of its own that
// is ended (SIGTERM) and waited for when the object goes.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(const std::vector<std::string>& words);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace helper_test
