/*
 * Carries out the helper's installation and removal by one of two routes, chosen by whether the
 * process is root. As root the work is done by direct calls in this process; otherwise a child
 * runs the installer tool under pkexec and its exit status becomes the result. authorizationCreate
 * only picks the route and records it in asksWhenUsed; jobBless follows that record, while
 * uninstallHelper asks isRoot again.
 */
#include "installer/linux_service_management.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace installer {

std::string installerToolPath(const std::filesystem::path& bundleRoot) {
  return (bundleRoot / "Library" / "LaunchServices" / "helper-installer").string();
}

// Only an empty isRoot gets the effective-uid check, so a caller can supply its own answer. The
// check reads options_, since options has been moved from.
LinuxServiceManagement::LinuxServiceManagement(Options options) : options_(std::move(options)) {
  if (!options_.isRoot) options_.isRoot = [] { return ::geteuid() == 0; };
}

std::optional<Authorization> LinuxServiceManagement::authorizationCreate(const std::vector<std::string>& rights,
                                                                         std::uint32_t flags) {
  if (options_.isRoot()) return Authorization{rights, false};
  // Without root the only way to the right is pkexec's approval, which needs
  // the user to be asked.
  if (::access(options_.pkexec.c_str(), X_OK) != 0) return std::nullopt;
  // With rights requested, flags of 0 give nothing, while 1 or 3 (interaction plus extend) pass.
  // An empty list of rights passes with any flags.
  if (!rights.empty() && !(flags & kAuthorizationFlagInteractionAllowed)) return std::nullopt;
  return Authorization{rights, true};
}

std::vector<std::string> LinuxServiceManagement::pkexecArguments() const {
  std::vector<std::string> arguments = {options_.pkexec, options_.installerTool};
  for (auto& argument : options_.installation.toArguments()) arguments.push_back(argument);
  return arguments;
}

namespace {

// Runs the installer tool through pkexec and waits for its end.
BlessResult runUnderPkexec(std::vector<std::string> words) {
  // argv holds pointers into the strings of words, so words must not change until the spawn has
  // returned.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (int error = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ); error != 0)
    return {false, false, "installer: cannot run " + words[0] + ": " + std::strerror(error)};
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, false, ""};
  // pkexec: 126 when the user dismissed or was not authorised, 127 when
  // authentication failed.
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127))
    return {false, true, "the administrator's approval was refused"};
  // Status -1 stands for a child that did not exit by itself, such as one ended by a signal.
  // words[1] is read here, so callers must pass at least two words.
  return {
      false, false,
      "installer: " + words[1] + " ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
}

}  // namespace

BlessResult LinuxServiceManagement::jobBless(const std::string& label, const Authorization& authorization) {
  HelperInstallation installation = options_.installation;
  installation.label = label;
  if (!authorization.asksWhenUsed) {
    if (auto failure = installHelperTool(installation)) return {false, false, *failure};
    return {true, false, ""};
  }
  return runUnderPkexec(pkexecArguments());
}

std::optional<std::string> LinuxServiceManagement::uninstallHelper() {
  if (options_.isRoot()) return uninstallHelperTool(options_.installation.paths, options_.installation.systemd);
  const BlessResult ended = runUnderPkexec({options_.pkexec, options_.installerTool, "--uninstall"});
  if (ended.ok) return std::nullopt;
  return ended.error;
}

}  // namespace installer
