// The package's polkit action for the helper's installation and the pkexec
// call that runs under it: pkexec chooses the action whose exec.path is the
// program it runs, so the path in the policy and the installer's argument
// vector must be the same, or the user is asked under pkexec's generic
// "run a program as root" instead.

#include "installer/linux_service_management.h"

#include <gtest/gtest.h>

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

}  // namespace
