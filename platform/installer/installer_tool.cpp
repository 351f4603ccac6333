// The installer tool that pkexec runs as root when the program itself is
// not root: it carries out one helper installation given by its arguments.
#include "installer/helper_installation.h"

#include <cstdio>

int main(int argc, char** argv) {
  std::string error;
  auto installation = installer::HelperInstallation::fromArguments(std::vector<std::string>(argv + 1, argv + argc), error);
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
