// The environment's own parts: the program's folders, the TLS pair scan and
// the open-file limit.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "env/env.h"

namespace {

namespace env = varnik::env;
namespace fs = std::filesystem;

TEST(env, paths_follow_the_working_directory_and_program_name)
{
  env::init_path();
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(env::app, cwd + "/" + program_invocation_short_name);
  EXPECT_EQ(env::dir, cwd + "/");
  EXPECT_EQ(env::dir_tls, cwd + "/tls/");
  for (char c : env::program)
    EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
}

TEST(env, tls_scan_builds_every_cer_with_its_key)
{
  char pattern[] = "/tmp/env_tls_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  const std::map<std::string, std::string> files = {
      {"a.cer", "CERT A"}, {"a.key", "KEY A"}, {"b.key", "KEY B"},
      {"x.cer.bak", "OLD"}, {"cer", "ALL ENDING"}, {"c.cer", "CERT C"}};
  for (const auto& [name, text] : files)
    std::ofstream(folder / name) << text;
  std::map<std::string, std::pair<std::string, std::string>> made;
  env::set_cerkey_hook([&](const std::string& base, const std::string& cert, const std::string& key) {
    made[base] = {cert, key};
    return true;
  });
  const std::string saved = env::dir_tls;
  env::dir_tls = folder.string() + "/";
  EXPECT_EQ(env::init_tls_certkey(), 0);
  env::dir_tls = folder.string() + "/missing/";
  EXPECT_EQ(env::init_tls_certkey(), 0);
  env::dir_tls = saved;
  env::set_cerkey_hook({});
  fs::remove_all(folder);

  // A file named "cer" is all ending and all base, so its pair is read from
  // "cer.cer" and "cer.key" (both missing). The hook gets what was read and
  // decides whether a pair can be made of it.
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"a", {"CERT A", "KEY A"}}, {"c", {"CERT C", ""}}, {"cer", {"", ""}}};
  EXPECT_EQ(made, expected);
}

TEST(env, open_file_soft_limit_is_raised_within_the_hard_limit)
{
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  env::set_max_limit_handle();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  if (before.rlim_max >= 10240)
    EXPECT_EQ(after.rlim_cur, 10240u);
  else
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
}

}  // namespace
