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
  // app keeps the program's file name as spelled: started as Foo in /srv/x, it is /srv/x/Foo. Only
  // the two folders end in a slash.
  EXPECT_EQ(env::app, cwd + "/" + program_invocation_short_name);
  EXPECT_EQ(env::dir, cwd + "/");
  EXPECT_EQ(env::dir_tls, cwd + "/tls/");
  // isupper is undefined for negative values, hence the cast.
  for (char c : env::program)
    EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
}

TEST(env, open_file_soft_limit_is_raised_within_the_hard_limit)
{
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  env::set_max_limit_handle();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  // A hard limit of 4096 leaves the soft limit as it was; 65536 gives exactly 10240, not the whole
  // hard limit.
  if (before.rlim_max >= 10240)
    EXPECT_EQ(after.rlim_cur, 10240u);
  else
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
}

}  // namespace
