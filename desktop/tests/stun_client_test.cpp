// The extension's STUN query against a STUN responder on loopback: the
// address it reports per family, noise skipped, and its failures.
#include "stun_client.h"
#include "stun_responder.h"

#include <gtest/gtest.h>

namespace {

using packet_tunnel::StunAddress;
using packet_tunnel::StunClient;
using stun_test::StunResponder;

// Runs the client against a responder thread in the same process: the responder binds a free port,
// and the test passes that port to the query as text. The query returns a variant that holds a
// StunAddress on success and a string with the error text on failure, so the tests branch on the
// alternative it holds. The parameterised suite covers the successful answers, and the plain test
// covers the error texts.
struct FamilyCase {
  const char* name;
  const char* address;
  StunResponder::Mode mode;
};

class StunClientTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(StunClientTest, ReportsTheAddressTheServerSaw) {
  StunResponder responder(GetParam().address, 0, GetParam().mode);
  ASSERT_TRUE(responder.ok());
  responder.startThread();
  auto result = StunClient().query(GetParam().address, std::to_string(responder.port()), false);
  // The streamed std::get runs only when the assertion fails, that is, when the variant may hold
  // the error string. On success it is not evaluated, so it cannot throw.
  ASSERT_TRUE(std::holds_alternative<StunAddress>(result)) << std::get<std::string>(result);
  const auto& seen = std::get<StunAddress>(result);
  EXPECT_EQ(seen.ip, GetParam().address);
  EXPECT_EQ(seen.ipv6, std::string(GetParam().address) == "::1");
  EXPECT_NE(seen.port, 0);
  EXPECT_NE(seen.port, 9) << "an answer for another transaction is skipped";
}

INSTANTIATE_TEST_SUITE_P(Families, StunClientTest,
                         ::testing::Values(FamilyCase{"IPv4", "127.0.0.1", StunResponder::Mode::answer},
                                           FamilyCase{"IPv6", "::1", StunResponder::Mode::answer},
                                           FamilyCase{"NoiseFirst", "127.0.0.1", StunResponder::Mode::noiseFirst}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StunClientFailures, SayWhatWentWrong) {
  StunResponder silent("127.0.0.1", 0, StunResponder::Mode::silent);
  ASSERT_TRUE(silent.ok());
  silent.startThread();
  const StunClient client(StunClient::Options{2, std::chrono::milliseconds(100)});
  struct Row {
    std::string server, port, starts;
  };
  const Row rows[] = {
      {"127.0.0.1", std::to_string(silent.port()), "stun query 127.0.0.1:"},
      {"", "3478", "stun query: no server or port given"},
      {"127.0.0.1", "no-such-port", "stun lookup 127.0.0.1: "},
  };
  for (const Row& row : rows) {
    auto result = client.query(row.server, row.port, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << row.server;
    // With position 0, rfind can match only at the very start, so a result of 0 means "begins
    // with". The rest of the text, such as the port, stays free.
    EXPECT_EQ(std::get<std::string>(result).rfind(row.starts, 0), 0u) << std::get<std::string>(result);
  }
  EXPECT_NE(std::get<std::string>(client.query("127.0.0.1", std::to_string(silent.port()), false)).find("timeout"),
            std::string::npos);
}

}  // namespace
