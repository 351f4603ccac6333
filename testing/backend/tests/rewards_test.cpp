// The rewards over the ledger: card redeems, points redeems priced by a
// tenth of "points", withdrawals by their refusals, agent applications and
// the check-in counts, each on both path forms where an older one exists.
#include "test_backend.h"

namespace backend::test {
namespace {

// Sends the reward commands as signed requests and reads the ledger back to see what they changed.
// The fixture's call posts to the current paths, while older sends a command as a signed query to
// the dispatch path. Both return just the answer's data and expect HTTP 200 even for refusals,
// which are told by a reason inside the data. Steps within a test build on each other, since a
// redeem, an application or a check-in changes what the next request may do.
constexpr const char* alice = "test-token-alice-0001";
constexpr const char* bob = "test-token-bob-0002";

class RewardsTest : public BackendTest {
 protected:
  // Hides the base fixture's call. The common fields go in before signing, because a field added
  // after signMap would make the signature bad.
  ordered_json call(const std::string& path, ordered_json params) const {
    params = withCommonFields(std::move(params));
    signMap(params);
    const Answer answer = post(path, params);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json()["data"];
  }
  // Puts cmd first, copies the parameters behind it and signs the whole as a query string. Values
  // travel as text there, which is why the check-in test passes "false" here but a real boolean to
  // call.
  ordered_json older(const std::string& command, ordered_json params) const {
    ordered_json query{{"cmd", command}};
    for (const auto& [key, value] : params.items()) query[key] = value;
    const Answer answer = get(signedTarget("/light/dispatch/v2", withCommonFields(std::move(query))));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json()["data"];
  }
  // Gives JSON null for an unknown uid. The result is a copy from one snapshot and does not follow
  // later changes.
  ordered_json user(const std::string& uid) const {
    const ordered_json ledger = ordered_json::parse(server->ledgerSnapshot());
    for (const auto& held : ledger["users"])
      if (held["uid"] == uid) return held;
    return nullptr;
  }
  ordered_json card(const std::string& number) const {
    const ordered_json ledger = ordered_json::parse(server->ledgerSnapshot());
    for (const auto& held : ledger["cards"])
      if (held["number"] == number) return held;
    return nullptr;
  }
};

TEST_F(RewardsTest, ARedeemedCardIsUsedAndExtendsThePlan) {
  const std::string endBefore = user("1001")["plan"]["end"];
  EXPECT_EQ(call("/api/v3/store_credit/redeem", {{"cardno", "GIFT-0001"}, {"token", alice}})["status"], "ok");
  const ordered_json used = card("GIFT-0001");
  EXPECT_EQ(used["state"], "used");
  EXPECT_EQ(used["redeemer"], "1001");
  EXPECT_FALSE(used["redeem_time"].get<std::string>().empty());
  EXPECT_GT(user("1001")["plan"]["end"].get<std::string>(), endBefore);

  struct Case {
    const char* code;
    const char* reason;
  };
  // The first row depends on the redeem above: GIFT-0001 is refused because alice has just used
  // it. The order of the steps therefore matters.
  for (const Case& c :
       {Case{"GIFT-0001", "card used"}, Case{"NOPE-1", "not found"}, Case{"SC-ALICE-3", "card expired"}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(older("card", {{"cardno", c.code}, {"token", alice}})["reason"], c.reason);
  }
}

TEST_F(RewardsTest, PointsRedeemsCostATenthAndFriendsGetACard) {
  // This local hides the fixture's card method for the rest of the test.
  const ordered_json card =
      call("/api/v3/points/redeem", {{"pid", "301"}, {"token", alice}, {"redeem_method", "store_credit"}});
  ASSERT_EQ(card["status"], "ok");
  EXPECT_EQ(card["card"]["number"], card["cardno"]);
  EXPECT_EQ(card["card"]["issuer"], "1001");
  // Scores are held in tenths of a point: 1250 at the start, less 15 * 10 = 150, leaves 1100.
  EXPECT_EQ(user("1001")["score"], 1100) << "15 points at ten to a point off 125";
  const ordered_json pass = older("exchange", {{"pid", "303"}, {"token", alice}, {"redeem_method", "plan"}});
  EXPECT_EQ(pass["status"], "ok") << "a plan without \"points\" costs nothing";
  EXPECT_EQ(user("1001")["score"], 1100);
  EXPECT_EQ(call("/api/v3/points/redeem", {{"pid", "302"}, {"token", alice}, {"redeem_method", "plan"}})["reason"],
            "not enough score");
  // The store sells pid 101, but it cannot be redeemed for points.
  EXPECT_EQ(call("/api/v3/points/redeem", {{"pid", "101"}, {"token", alice}, {"redeem_method", "plan"}})["reason"],
            "not found pid");
  const ordered_json history = call("/api/v3/user/points_history", {{"token", alice}})["points_histories"];
  ASSERT_EQ(history.size(), 6u);
  EXPECT_EQ(history[4]["type"], "redeem_sc");
  // The history text has to name the new card, so that the entry can be traced to it.
  EXPECT_NE(history[4]["desc"].get<std::string>().find(card["cardno"].get<std::string>()), std::string::npos);
}

TEST_F(RewardsTest, WithdrawalsNeedAnActiveAgentWithAWalletAndPoints) {
  EXPECT_EQ(call("/api/v3/user/usdt/withdraw", {{"token", alice}, {"option_id", "w-50"}})["reason"],
            "not active agent");
  const ordered_json applied = call("/api/v3/user/agent/apply", {{"token", alice}});
  EXPECT_EQ(applied["agent"]["status"], "in_review");
  EXPECT_EQ(call("/api/v3/user/agent/status", {{"token", alice}})["agent"]["status"], "in_review");
  // An application in review gives no rights yet, so alice is still refused for the same reason as
  // before she applied.
  EXPECT_EQ(
      call("/api/v3/user/agent/update", {{"token", alice}, {"email", "a@x"}, {"usdt_wallet_address", "W"}})["reason"],
      "not active agent");

  // Bob gets past the agent check that stopped alice, so his requests reach the refusals behind
  // it: score, option and wallet.
  EXPECT_EQ(call("/api/v3/user/usdt/withdraw", {{"token", bob}, {"option_id", "w-50"}})["reason"], "not enough score");
  EXPECT_EQ(call("/api/v3/user/usdt/withdraw", {{"token", bob}, {"option_id", "w-9"}})["reason"], "not qualified");
  // A single space does not count as a wallet address.
  EXPECT_EQ(
      call("/api/v3/user/agent/update", {{"token", bob}, {"email", "b@x"}, {"usdt_wallet_address", " "}})["reason"],
      "invalid withdrawal info");
  const ordered_json options = call("/api/v3/user/usdt/withdrawal-options", {{"token", bob}});
  EXPECT_EQ(options["options"].size(), 2u);
  EXPECT_EQ(call("/api/v3/user/agent/status", {{"token", "test-token-carol-0001"}})["reason"], "not active agent");
}

TEST_F(RewardsTest, CheckinsCountPerUserAndDeviceOncePerDay) {
  // With skip_checkin true the request only reads the counts: the count is 0 here, and the real
  // check-in below brings it to 1.
  const ordered_json status = call("/api/v3/user/checkin", {{"token", alice}, {"skip_checkin", true}});
  EXPECT_EQ(status["status"], "ok");
  EXPECT_EQ(status["current_user_checkin_count"], 0);
  EXPECT_EQ(status["total_checkin_limit"], 5);
  EXPECT_EQ(call("/api/v3/user/checkin", {{"token", alice}, {"skip_checkin", false}})["current_user_checkin_count"], 1);
  const ordered_json again = older("checkin", {{"token", alice}, {"skip_checkin", "false"}});
  EXPECT_EQ(again["reason"], "already checkin");
  EXPECT_EQ(again["error_key"], "checkin");
  // Characters 0 to 10 are the date and a space, so what remains is the time of day: the next
  // check-in opens at midnight.
  EXPECT_EQ(again["next_available_checkin_time"].get<std::string>().substr(11), "00:00:00");
  // Bob has not checked in himself. He is refused because his request names the device that
  // alice's check-in already used.
  EXPECT_EQ(call("/api/v3/user/checkin", {{"token", bob}, {"skip_checkin", false}})["reason"], "already checkin")
      << "the device checked in today already";
  EXPECT_EQ(call("/api/v3/user/checkin", {{"token", "test-token-mallory-0001"}, {"skip_checkin", false}})["reason"],
            "not access");
  // The field still carries a full date in text, in year 1, and is neither null nor left out.
  EXPECT_EQ(
      call("/api/v3/user/checkin", {{"token", "test-token-carol-0001"}, {"skip_checkin", true}})["status_refetch_time"],
      "0001-01-01 00:00:00");
}

}  // namespace
}  // namespace backend::test
