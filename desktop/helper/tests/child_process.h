#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace helper_test {

// Runs a program to its end (argument vector, no shell) and returns its
// standard output; `status` gets its exit status (-1 when it did not exit).
std::string runProgram(const std::vector<std::string>& words, int* status = nullptr);

// Asks `ready` every 20 ms until it holds, for at most 30 s: a guard
// against a hang that a loaded machine stays far inside. Whether it held.
bool waitUntil(const std::function<bool()>& ready);

// Whether a socket serves, as "ss" sees it when run through `prefix`: the
// words that run a command in a network namespace, or none for this one.
// A TCP port or a Unix socket's path must listen (a Unix socket's file
// exists from the bind on, before it listens); a UDP port must be bound.
bool listensOnTcp(std::vector<std::string> prefix, int port);
bool listensOnUdp(std::vector<std::string> prefix, int port);
bool listensOnUnix(std::vector<std::string> prefix, const std::string& path);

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
