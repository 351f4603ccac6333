#include "platform/host/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log.h"

namespace varnik {

namespace {

using clock = std::chrono::steady_clock;

// The argument vector in the form execv wants. The pointers point into
// `argv`, which outlives the child's exec.
std::vector<char*> c_vector(const argv_t& argv)
{
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& arg : argv)
    out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string command_text(const argv_t& argv)
{
  std::string text;
  for (const std::string& word : argv)
    text.append(text.empty() ? "" : " ").append(word);
  return text;
}

// Forks and execs. When `out_fd` is not -1 the child's standard output goes
// to it. Returns the child's pid, or -1 when no child could be started. Only
// async-signal-safe calls happen between fork and exec. The child leads a
// process group of its own (set on both sides, so that it is in place
// whichever runs first).
pid_t start(const argv_t& argv, int out_fd, int close_fd)
{
  if (argv.empty() || argv[0].empty())
    return -1;
  std::vector<char*> args = c_vector(argv);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (out_fd != -1) {
      dup2(out_fd, STDOUT_FILENO);
      close(out_fd);
    }
    if (close_fd != -1)
      close(close_fd);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0)
    log_line(std::string("exec start ").append(argv[0]).append(" ").append(std::strerror(errno)));
  else
    setpgid(pid, pid);
  return pid;
}

int milliseconds_until(clock::time_point deadline)
{
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// A descriptor that becomes readable when the child ends, or -1 where the
// kernel has none (the caller then looks every few milliseconds).
int exit_watch(pid_t pid)
{
#if defined(SYS_pidfd_open)
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The running child and its output pipe (-1 when the output is not read).
// Reads the pipe into `output` until the child has ended or the deadline has
// passed; a child still there then is killed with its process group. Returns
// whether it ended by itself.
bool wait_for(const argv_t& argv, pid_t pid, int pipe_fd, std::string* output,
              std::chrono::milliseconds limit)
{
  const clock::time_point deadline = clock::now() + limit;
  const int watch = exit_watch(pid);
  bool ended = false;
  int status = 0;
  for (;;) {
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno != EINTR)) {
      ended = true;
      break;
    }
    const int left = milliseconds_until(deadline);
    if (left == 0)
      break;
    pollfd waits[2];
    nfds_t count = 0;
    if (pipe_fd != -1)
      waits[count++] = {pipe_fd, POLLIN, 0};
    if (watch != -1)
      waits[count++] = {watch, POLLIN, 0};
    // Without an exit descriptor the child is looked at every 10 ms.
    const int wait_ms = watch == -1 ? std::min(left, 10) : left;
    if (poll(waits, count, wait_ms) <= 0 || pipe_fd == -1 ||
        !(waits[0].revents & (POLLIN | POLLHUP)))
      continue;
    // Pieces of at most 255 bytes, appended in order, until the child
    // closes its end.
    char piece[255];
    const ssize_t n = read(pipe_fd, piece, sizeof piece);
    if (n > 0)
      output->append(piece, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      pipe_fd = -1;
  }
  // What the child wrote just before it ended is still in the pipe.
  if (ended && pipe_fd != -1) {
    char piece[255];
    for (;;) {
      pollfd ready{pipe_fd, POLLIN, 0};
      if (poll(&ready, 1, 0) != 1)
        break;
      const ssize_t n = read(pipe_fd, piece, sizeof piece);
      if (n <= 0)
        break;
      output->append(piece, static_cast<size_t>(n));
    }
  }
  if (watch != -1)
    close(watch);
  if (ended)
    return true;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  log_line("host command killed after " + std::to_string(limit.count()) +
           " ms: " + command_text(argv));
  return false;
}

}  // namespace

std::string command_runner::exec(const argv_t& argv)
{
  std::string output;
  exec(argv, output);
  return output;
}

bool process_runner::run(const argv_t& argv)
{
  const pid_t pid = start(argv, -1, -1);
  return pid > 0 && wait_for(argv, pid, -1, nullptr, limit_);
}

bool process_runner::exec(const argv_t& argv, std::string& output)
{
  output.clear();
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return false;
  const pid_t pid = start(argv, pipe_fds[1], pipe_fds[0]);
  close(pipe_fds[1]);
  const bool ended = pid > 0 && wait_for(argv, pid, pipe_fds[0], &output, limit_);
  close(pipe_fds[0]);
  return ended;
}

command_runner& system_runner()
{
  // Never destroyed: the device modes' threads may still run commands while
  // the host process exits.
  static process_runner& runner = *new process_runner;
  return runner;
}

std::string exec(const argv_t& argv)
{
  return system_runner().exec(argv);
}

}  // namespace varnik
