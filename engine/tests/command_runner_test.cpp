// The process runner starts real programs with argument vectors: no shell
// reads the arguments, output comes back whole, a missing program gives "".
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host/command_runner.h"

namespace {

namespace fs = std::filesystem;
using varnik::process_runner;

TEST(command_runner, arguments_reach_the_program_unchanged)
{
  process_runner runner;
  EXPECT_EQ(runner.exec({"/bin/echo", "a b", "\"c\"", "$(id)", "-n"}), "a b \"c\" $(id) -n\n");
  // No shell: the text after the semicolon is an argument, not a command.
  const fs::path marker = fs::temp_directory_path() / ("command_runner_" + std::to_string(getpid()));
  runner.run({"/bin/echo", "x; touch " + marker.string()});
  EXPECT_FALSE(fs::exists(marker));
}

TEST(command_runner, output_longer_than_one_piece_comes_back_whole)
{
  process_runner runner;
  const std::string output = runner.exec({"/usr/bin/seq", "1", "2000"});
  std::string expected;
  for (int i = 1; i <= 2000; ++i)
    expected += std::to_string(i) + "\n";
  EXPECT_EQ(output, expected);
}

TEST(command_runner, program_that_cannot_start_gives_nothing)
{
  process_runner runner;
  EXPECT_EQ(runner.exec({"/nonexistent/tool", "-x"}), "");
  EXPECT_EQ(runner.exec({}), "");
  runner.run({"/nonexistent/tool"});
  // A failing program's status is not examined; what it printed still counts.
  EXPECT_EQ(runner.exec({"/bin/sh", "-c", "echo half; exit 3"}), "half\n");
}

}  // namespace
