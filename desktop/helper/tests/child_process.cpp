#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace helper_test {
namespace {

[[noreturn]] void execute(const std::vector<std::string>& words) {
  // Nothing beyond the standard three reaches the program: a server that
  // outlives a test killed at its time limit would otherwise hold what the
  // test was given (the suite's lock, held by the caller's flock) for ever.
  ::close_range(3, ~0U, 0);
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

std::string runProgram(const std::vector<std::string>& words, int* status) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    execute(words);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int code = 0;
  ::waitpid(child, &code, 0);
  if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return text;
}

bool waitUntil(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {

// "ss" prints one line for each socket that passes its filter, none else.
bool ssFinds(std::vector<std::string> prefix, const std::vector<std::string>& query) {
  prefix.push_back("ss");
  prefix.insert(prefix.end(), query.begin(), query.end());
  return !runProgram(prefix).empty();
}

}  // namespace

bool listensOnTcp(std::vector<std::string> prefix, int port) {
  return ssFinds(std::move(prefix), {"-Hltn", "sport = :" + std::to_string(port)});
}

bool listensOnUdp(std::vector<std::string> prefix, int port) {
  return ssFinds(std::move(prefix), {"-Hlun", "sport = :" + std::to_string(port)});
}

bool listensOnUnix(std::vector<std::string> prefix, const std::string& path) {
  return ssFinds(std::move(prefix), {"-Hx", "state", "listening", "src", path});
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& words) {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    execute(words);
  }
  // Both sides set the group, so that it exists whoever runs first.
  if (pid_ > 0) ::setpgid(pid_, pid_);
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace helper_test
