/*
 * Starts the extension as a detached process and waits on a pipe for its first line. As root it
 * installs and checks the copy itself before forking; otherwise it only makes sure the installer
 * tool can be executed and leaves the install to that tool. The child forks again and the
 * grandchild becomes the command, with its standard output on the pipe. The parent then reads
 * either "ready" or the reason for failing, for no longer than readyTimeout.
 */
#include "netext/extension_launcher.h"

#include "installer/helper_installation.h"
#include "loader/root_chain.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace netext {

std::string ExtensionLaunch::executable() const {
  return installer::ExtensionInstallation{bundleDir, installRoot}.executable();
}

std::vector<std::string> ExtensionLaunch::extensionArguments() const {
  return {"--socket",       socketPath, "--allowed-uid", std::to_string(allowedUid), "--client-executable",
          clientExecutable, "--log",    logPath};
}

// Without root the words are prefix, pkexec, the installer tool with its two folders, "--", then
// the extension's arguments; "--" parts the tool's options from those it passes on.
std::vector<std::string> ExtensionLaunch::arguments() const {
  std::vector<std::string> words = prefix;
  if (asRoot) {
    words.push_back(executable());
  } else {
    words.insert(words.end(),
                 {pkexec, installerTool, "--extension-bundle", bundleDir, "--extension-root", installRoot, "--"});
  }
  for (auto& word : extensionArguments()) words.push_back(word);
  return words;
}

namespace {

// Reads the child's first line, waiting at most `timeout`.
std::string firstLine(int fd, std::chrono::seconds timeout) {
  std::string said;
  pollfd wait{fd, POLLIN, 0};
  // The deadline is fixed once, so output arriving in small pieces cannot stretch the wait; each
  // poll gets only the time left.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (said.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Zero means that every write end is closed, as when the child has ended. What came before is
    // still returned, even without a line break.
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  return said;
}

}  // namespace

std::optional<std::string> launchExtension(const ExtensionLaunch& launch) {
  if (launch.asRoot) {
    const installer::ExtensionInstallation installation{launch.bundleDir, launch.installRoot};
    if (auto refused = installer::installExtension(installation)) return "extension launch: " + *refused;
    // Checked after the install, which puts the file there, and before the fork, so a refused path
    // is never run.
    if (auto refused = loader::checkRootChain(installation.executable()))
      return "extension launch: " + *refused + "; root does not run it";
  } else if (::access(launch.installerTool.c_str(), X_OK) != 0) {
    return "extension launch: " + launch.installerTool + ": " + std::strerror(errno);
  }
  int ready[2];
  // Close-on-exec keeps the pipe's own descriptors out of the command; only the copy on descriptor
  // 1 survives exec.
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::string("extension launch: pipe: ") + std::strerror(errno);
  std::vector<std::string> words = launch.arguments();
  // The pointers lead into the strings of words, which must stay unchanged until exec. Both are
  // built before the fork because allocating memory is not async-signal-safe.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return std::string("extension launch: fork: ") + std::strerror(errno);
  }
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setsid();
    // The middle process ends at once, which orphans the grandchild. No longer a session leader,
    // the grandchild cannot pick up a controlling terminal.
    if (::fork() != 0) ::_exit(0);
    const int in = ::open("/dev/null", O_RDWR);
    if (in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(ready[1], 1);  // dup2 clears close-on-exec on the copy
    ::dup2(in, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  // The parent's write end is closed first, or the read below would never see the end of the pipe.
  // This reaps only the short-lived middle process and does not wait for the extension.
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string said = firstLine(ready[0], launch.readyTimeout);
  ::close(ready[0]);
  if (said.rfind("ready", 0) == 0) return std::nullopt;
  // An extension that cannot serve says why on the same line.
  std::string why = said.substr(0, said.find('\n'));
  // Nothing was said, for example after a timeout or a failed exec, which leaves with 127 without
  // writing a line.
  if (why.empty()) why = "see " + launch.logPath;
  return "extension launch: " + launch.executable() + " did not start: " + why;
}

}  // namespace netext
