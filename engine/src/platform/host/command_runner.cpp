#include "platform/host/command_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"

namespace varnik {

namespace {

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

// Forks and execs. When `out_fd` is not -1 the child's standard output goes
// to it. Returns the child's pid, or -1 when no child could be started. Only
// async-signal-safe calls happen between fork and exec.
pid_t start(const argv_t& argv, int out_fd, int close_fd)
{
  if (argv.empty() || argv[0].empty())
    return -1;
  std::vector<char*> args = c_vector(argv);
  const pid_t pid = fork();
  if (pid == 0) {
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
  return pid;
}

void wait_for(pid_t pid)
{
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void process_runner::run(const argv_t& argv)
{
  const pid_t pid = start(argv, -1, -1);
  if (pid > 0)
    wait_for(pid);
}

std::string process_runner::exec(const argv_t& argv)
{
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return "";
  const pid_t pid = start(argv, pipe_fds[1], pipe_fds[0]);
  close(pipe_fds[1]);
  std::string output;
  if (pid > 0) {
    // Pieces of at most 255 bytes, appended in order, until the child closes
    // its end.
    char piece[255];
    for (;;) {
      const ssize_t n = read(pipe_fds[0], piece, sizeof piece);
      if (n > 0)
        output.append(piece, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        break;
    }
  }
  close(pipe_fds[0]);
  if (pid > 0)
    wait_for(pid);
  return output;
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
