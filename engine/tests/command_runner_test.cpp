// The process runner starts real programs with argument vectors: no shell
// reads the arguments, output comes back whole, a missing program gives "",
// and a program that never ends is killed at the runner's time limit with
// everything it started.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/host/command_runner.h"

namespace {

namespace fs = std::filesystem;
using varnik::process_runner;

TEST(command_runner, arguments_reach_the_program_unchanged)
{
  process_runner runner;
  EXPECT_EQ(runner.exec({"/bin/echo", "a b", "\"c\"", "$(id)", "-n"}), "a b \"c\" $(id) -n\n");
  // No shell: the text after the semicolon is an argument, not a command.
  const fs::path marker =
      fs::temp_directory_path() / ("command_runner_" + std::to_string(getpid()));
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
  // A missing program and a failing one have ended: their status is not
  // examined, and what a failing one printed still counts.
  EXPECT_TRUE(runner.run({"/nonexistent/tool"}));
  std::string output;
  EXPECT_TRUE(runner.exec({"/bin/sh", "-c", "echo half; exit 3"}, output));
  EXPECT_EQ(output, "half\n");
}

// Whether process `pid` has gone (or is only waiting to be reaped).
bool gone(pid_t pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  const size_t end = line.rfind(')');
  return end != std::string::npos && line.size() > end + 2 && line[end + 2] == 'Z';
}

TEST(command_runner, program_that_never_ends_is_killed_at_the_limit_with_its_children)
{
  // Long enough for the shell to print its child's id on a busy machine:
  // the output written before the limit must be there to check.
  process_runner runner(std::chrono::seconds(3));
  EXPECT_FALSE(runner.run({"/bin/sleep", "1000"}));
  // The shell's child holds the output pipe open and is in the shell's
  // process group: both go, and what was written before the limit stays.
  std::string output;
  EXPECT_FALSE(runner.exec({"/bin/sh", "-c", "/bin/sleep 1000 & echo $!; wait"}, output));
  ASSERT_FALSE(output.empty());
  const pid_t child = static_cast<pid_t>(std::stol(output));
  bool child_gone = false;
  for (int i = 0; i < 500 && !(child_gone = gone(child)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(child_gone) << "pid " << child << " still runs";
  // A program that ends in time is unaffected by the limit.
  process_runner patient(std::chrono::seconds(60));
  EXPECT_TRUE(patient.exec({"/bin/echo", "quick"}, output));
  EXPECT_EQ(output, "quick\n");
}

}  // namespace
