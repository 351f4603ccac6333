// The ledger behind the account routes: sessions made and replaced by
// sign-in, the clock that ends plans, the reset to the seed and the one
// guest session per device.
#include "test_backend.h"

namespace backend::test {
namespace {

class LedgerTest : public BackendTest {
 protected:
  // `user` is the position in the snapshot's list, not the uid: alice is 0 here while her uid is
  // "1001". The snapshot is JSON text and is parsed anew on each call, so the count is current.
  size_t sessionsOf(size_t user) const {
    return ordered_json::parse(server->ledgerSnapshot())["users"][user]["sessions"].size();
  }
};

TEST_F(LedgerTest, SignInMakesASessionThatTheResetTakesBack) {
  const ordered_json signedIn = call("/api/v3/user/signin", {{"name", "alice"}, {"password", "alice-pass-1"}});
  ASSERT_EQ(signedIn["status"], "ok");
  // The seed gives alice two sessions, as the count after the reset shows, and the sign-in adds a
  // third.
  EXPECT_EQ(sessionsOf(0), 3u);
  const std::string token = signedIn["token"]["token"];
  EXPECT_EQ(call("/api/v3/user/get", {{"token", token}})["user"]["uid"], "1001");

  // A second sign-in from the same device replaces its session.
  call("/api/v3/user/signin", {{"name", "alice@example.org"}, {"password", "alice-pass-1"}});
  EXPECT_EQ(sessionsOf(0), 3u);

  server->resetLedger();
  EXPECT_EQ(sessionsOf(0), 2u);
  // The token went with its session, so the reset also ends sign-ins that a client still holds.
  EXPECT_EQ(call("/api/v3/user/get", {{"token", token}})["reason"], "invalid token");
}

TEST_F(LedgerTest, TheClockEndsPlansAndTrafficEndsToo) {
  EXPECT_EQ(call("/api/v3/user/get", {{"token", "test-token-alice-0001"}})["status"], "ok");
  // 400 days are 34,560,000 seconds, far enough to pass the end of alice's plan. The LL suffix
  // makes the product 64 bits wide.
  server->setClockOffset(400LL * 24 * 3600);
  const ordered_json ended = call("/api/v3/user/get", {{"token", "test-token-alice-0001"}});
  EXPECT_EQ(ended["reason"], "not time");
  // An ended plan is a refusal that still carries the user.
  EXPECT_EQ(ended["user"]["name"], "alice");
  // Put back first, so that erin's refusal is due to her traffic and not to the moved clock.
  server->setClockOffset(0);
  EXPECT_EQ(call("/api/v3/user/get", {{"token", "test-token-erin-0001"}})["reason"], "not flow");
}

TEST_F(LedgerTest, AGuestRequestWithAForgedSignIsRefusedAndLogged) {
  ordered_json params = withCommonFields({{"security_version", "1526"},
                                          {"device_name", "x"},
                                          {"device_brand", "apple"},
                                          {"device_model", "m"},
                                          {"device_os_version", "14"},
                                          {"sign", "0123456789abcdef0123456789abcdef"}});
  // Sent without signMap, with only the forged "sign". The refusal comes inside the data with
  // status 200, not as the 403 that a wrong signature gets on other routes.
  const Answer answer = post("/api/v3/guest/get", params);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["data"]["reason"], "invalid request");
  const ordered_json ledger = ordered_json::parse(server->ledgerSnapshot());
  // back() is the latest entry: the refused request is recorded, yet no grant is made.
  EXPECT_EQ(ledger["guest_requests"].back()["sign"], "bad");
  EXPECT_TRUE(ledger["guest_grants"].empty());
}

}  // namespace
}  // namespace backend::test
