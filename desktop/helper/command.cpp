/*
 * Starts a program directly with posix_spawn, its three standard streams on /dev/null, and blocks
 * until it ends.
 */
#include "command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace helper {

int runCommand(const std::vector<std::string>& words) {
  if (words.empty()) return -1;
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // A fixed environment: nothing of the caller's reaches a root command.
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* environment[] = {path, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // posix_spawn does no PATH search, so the first word must be the program's path; it returns its
  // error number instead of setting errno.
  int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // An exit with status 3 returns 3; a child killed by a signal returns -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace helper
