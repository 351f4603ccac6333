#include "hive/dns_path.h"

#include <gtest/gtest.h>

#include "hive/hive_config.h"

namespace hive {
namespace {

// The command datagram as a client builds it, before scrambling.
std::string command(int kind, const std::string& target, const std::string& name) {
  std::string body = "{\"target\":\"" + target + "\",\"name\":\"" + name + "\"}";
  return std::string(1, static_cast<char>((body.size() + 2) % 256)) + static_cast<char>(kind) + body;
}

TEST(dns_path, scrambles_with_the_length_and_the_mask) {
  std::string data(27, 'x');
  std::string scrambled = scramble(data);
  auto key = static_cast<char>(27 | dns_scramble_mask);
  for (char c : scrambled) EXPECT_EQ(c, static_cast<char>('x' ^ key));
  EXPECT_EQ(scramble(scrambled), data);
  // Lengths beyond 255 wrap.
  EXPECT_EQ(scramble(std::string(256 + 27, 'x')).front(), static_cast<char>('x' ^ key));
}

TEST(dns_path, recognises_attach_and_detach_commands) {
  std::string attach = command(1, "h", "u");
  ASSERT_EQ(attach.size(), 27u);
  std::optional<dns_command> parsed = parse_dns_command(attach);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->attach);
  EXPECT_EQ(parsed->target, "h");
  EXPECT_EQ(parsed->name, "u");
  parsed = parse_dns_command(command(0, "hive.test", ""));
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->attach);
  // Values go in unescaped, so a quote breaks the JSON but not the command.
  parsed = parse_dns_command(command(1, "hive.test", "o\"neil"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "o\"neil");
}

TEST(dns_path, takes_anything_else_for_a_query) {
  std::string wrong_length = command(1, "h", "u");
  wrong_length[0] = 3;
  std::string wrong_kind = command(2, "h", "u");
  std::string not_json = command(1, "h", "u");
  not_json.back() = 'x';
  // A query for "a." with id 0x1b01: the id's first byte happens to equal the
  // datagram's length (27 bytes would be needed; this one is 19).
  std::string query("\x1b\x01\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x01\x61\x00\x00\x01\x00\x01", 19);
  for (const std::string& datagram : {wrong_length, wrong_kind, not_json, query, std::string("\x03\x01{", 3)}) {
    EXPECT_FALSE(parse_dns_command(datagram));
  }
}

}  // namespace
}  // namespace hive
