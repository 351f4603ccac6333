// The package's polkit action for the helper's installation and the pkexec
// call that runs under it: pkexec chooses the action whose exec.path is the
// program it runs, so the path in the policy and the installer's argument
// vector must be the same, or the user is asked under pkexec's generic
// "run a program as root" instead.

#include "installer/linux_service_management.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

std::string readPolicy() {
  std::ifstream in(HELPER_POLICY_FILE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string element(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

TEST(HelperPolicy, PkexecRunsTheToolTheActionNames) {
  const std::string policy = readPolicy();
  ASSERT_FALSE(policy.empty()) << HELPER_POLICY_FILE;
  EXPECT_EQ(element(policy, "<action id=\"([^\"]+)\">"), "com.tamblor.app.helper.install");
  EXPECT_EQ(element(policy, "<allow_active>([^<]+)</allow_active>"), "auth_admin_keep");
  EXPECT_FALSE(element(policy, "<message>([^<]+)</message>").empty());
  const std::string execPath =
      element(policy, "<annotate key=\"org\\.freedesktop\\.policykit\\.exec\\.path\">([^<]+)</annotate>");
  ASSERT_EQ(execPath, BRASK_INSTALL_PATH "/Library/LaunchServices/helper-installer");

  // The program configures its installer from the installed bundle's root.
  installer::LinuxServiceManagement::Options options;
  options.installation.bundleDir = BRASK_INSTALL_PATH;
  options.installation.allowedUid = 1000;
  options.installation.braskExecutable = BRASK_INSTALL_PATH "/Brask";
  options.installerTool = installer::installerToolPath(BRASK_INSTALL_PATH);
  options.isRoot = [] { return false; };
  const std::vector<std::string> words = installer::LinuxServiceManagement(options).pkexecArguments();
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[0], "/usr/bin/pkexec");
  // pkexec matches the path as given: no relative path, no "..", no link.
  EXPECT_EQ(words[1], execPath);
}

// Without root, "brask --uninstall-helper" is the installer tool's
// "--uninstall" under the same action, and nothing more (the tool takes no
// paths); pkexec's refusal is told apart from a failed uninstall.
TEST(HelperPolicy, UninstallWithoutRootRunsTheToolsUninstallUnderPkexec) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brask-uninstall-pkexec-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string calls = (dir / "calls").string();
  struct Case {
    int status;
    std::optional<std::string> failure;
  } cases[] = {{0, std::nullopt},
               {126, "the administrator's approval was refused"},
               {1, "installer: " BRASK_INSTALL_PATH "/Library/LaunchServices/helper-installer ended with status 1"}};
  for (const Case& c : cases) {
    const std::string pkexec = (dir / "pkexec").string();
    std::ofstream(pkexec, std::ios::trunc) << "#!/bin/sh\necho \"$*\" > " << calls << "\nexit " << c.status << "\n";
    std::filesystem::permissions(pkexec, std::filesystem::perms(0755));
    installer::LinuxServiceManagement::Options options;
    options.installerTool = installer::installerToolPath(BRASK_INSTALL_PATH);
    options.pkexec = pkexec;
    options.isRoot = [] { return false; };
    EXPECT_EQ(installer::LinuxServiceManagement(options).uninstallHelper(), c.failure) << c.status;
    std::ifstream recorded(calls);
    std::string line;
    std::getline(recorded, line);
    EXPECT_EQ(line, options.installerTool + " --uninstall");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
