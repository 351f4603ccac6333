// The installer tool that pkexec runs as root when the program itself is
// not root. It carries out one helper installation given by its arguments,
// or installs the packet-tunnel extension and becomes the installed copy:
//
//   helper-installer --label ... --bundle ... (see HelperInstallation)
//   helper-installer --extension-bundle BUNDLE --extension-root ROOT -- ARGUMENTS...
#include "installer/helper_installation.h"
#include "loader/root_chain.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int installAndRunExtension(const std::vector<std::string>& words) {
  if (words.size() < 5 || words[0] != "--extension-bundle" || words[2] != "--extension-root" || words[4] != "--") {
    std::fprintf(stderr, "installer: usage: --extension-bundle BUNDLE --extension-root ROOT -- ARGUMENTS...\n");
    return 2;
  }
  const installer::ExtensionInstallation installation{words[1], words[3]};
  // The extension's launcher reads its first line: a failure goes there.
  if (auto failure = installer::installExtension(installation)) {
    std::printf("error: %s\n", failure->c_str());
    return 1;
  }
  std::string executable = installation.executable();
  if (auto refused = loader::checkRootChain(executable)) {
    std::printf("error: %s; root does not run it\n", refused->c_str());
    return 1;
  }
  std::vector<char*> argv = {executable.data()};
  std::vector<std::string> arguments(words.begin() + 5, words.end());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  std::printf("error: installer: cannot run %s: %s\n", executable.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (!words.empty() && words[0] == "--extension-bundle") return installAndRunExtension(words);
  std::string error;
  auto installation = installer::HelperInstallation::fromArguments(words, error);
  if (!installation) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  if (auto failure = installer::installHelperTool(*installation)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  return 0;
}
