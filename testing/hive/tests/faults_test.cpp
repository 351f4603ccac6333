/*
 * Feeds one-line text commands to apply_fault_command and checks both the switches it sets and the
 * text it returns. An empty text means the command was taken; otherwise the text says why it was
 * not. The fault_switches object carries the state from one command to the next.
 */
#include "hive/faults.h"

#include <gtest/gtest.h>

namespace hive {
namespace {

TEST(faults, control_commands_set_the_switches) {
  fault_switches faults;
  for (const char* command : {"refuse on", "drop-dns on", "stall on", "close-after 1234"}) {
    EXPECT_EQ(apply_fault_command(faults, command), "") << command;
  }
  EXPECT_TRUE(faults.refuse);
  EXPECT_TRUE(faults.drop_dns);
  EXPECT_TRUE(faults.stall);
  EXPECT_EQ(faults.close_after, 1234u);
  for (const char* command : {"refuse off", "drop-dns off", "stall off", "close-after 0"}) {
    EXPECT_EQ(apply_fault_command(faults, command), "") << command;
  }
  EXPECT_FALSE(faults.refuse || faults.drop_dns || faults.stall);
  EXPECT_EQ(faults.close_after, 0u);
}

TEST(faults, bad_commands_change_nothing_and_say_why) {
  struct example {
    const char* command;
    const char* error;
  };
  const example examples[] = {
      {"", "expected: NAME VALUE"},
      {"stall", "expected: NAME VALUE"},
      {"stall on now", "expected: NAME VALUE"},
      {"stall yes", "stall needs on or off"},
      {"close-after -1", "close-after needs a byte count"},
      {"close-after 12k", "close-after needs a byte count"},
      {"explode on", "unknown switch explode"},
  };
  // One object takes all the bad commands, so the checks at the end catch any of them that set a
  // switch, such as "12k" being taken for 12.
  fault_switches faults;
  for (const example& e : examples) EXPECT_EQ(apply_fault_command(faults, e.command), e.error) << e.command;
  EXPECT_FALSE(faults.refuse || faults.drop_dns || faults.stall);
  EXPECT_EQ(faults.close_after, 0u);
}

}  // namespace
}  // namespace hive
