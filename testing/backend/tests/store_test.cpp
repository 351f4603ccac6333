// The store over the ledger: plans, pay requests priced by the server's
// plans and coupons with their refusals, the checkout page that settles an
// order, the access forms, upgrades and the coupon validation.
#include "test_backend.h"

namespace backend::test {
namespace {

// Buys, upgrades and switches plans through signed requests, nearly all as alice, and follows each
// order through the access reply and the ledger. A pay request creates an order and gives its oid,
// which the later steps use to read its state, settle it on the checkout page or change it
// directly on the server. Refusals come back in the answer's data as a status of "fail" with a
// reason, so the tables compare those texts. Amounts are in fen, and plan 101 at 3000 is the base
// for the worked prices.
constexpr const char* alice = "test-token-alice-0001";

class StoreTest : public BackendTest {
 protected:
  // The defaults make a plain order: no coupons and a link of "0". The link is sent as text and
  // the currency as an explicit null.
  ordered_json pay(const std::string& method, const std::string& pid, ordered_json coupons = ordered_json::array(),
                   const std::string& link = "0") const {
    return call("/api/v3/pay", {{"token", alice},
                                {"method", method},
                                {"pid", pid},
                                {"currency", nullptr},
                                {"link", link},
                                {"coupons", coupons}});
  }
  // Asks the server again on each call, so the same oid can be watched as its state changes.
  ordered_json access(const std::string& oid) const {
    return call("/api/v3/access/get", {{"oid", oid}, {"token", alice}})["access"];
  }
  // Depends on alice being the first user in the ledger.
  ordered_json alicePlan() const { return ordered_json::parse(server->ledgerSnapshot())["users"][0]["plan"]; }
  // Presses a button of the checkout page: the request is an empty form post and carries no
  // signature or token. If no response came, it gives a default Answer, so the status check fails
  // instead of a null result being read.
  Answer checkoutPost(const std::string& oid, const std::string& action) const {
    auto answer = client()->Post("/checkout/" + oid + "/" + action, "", "application/x-www-form-urlencoded");
    return answer ? Answer{answer->status, answer->body} : Answer{};
  }
};

TEST_F(StoreTest, PlansComeInTheClientsFormOnBothPaths) {
  const ordered_json current = call("/api/v3/plan/get", {{"method", "buy"}, {"token", ""}});
  ASSERT_EQ(current["status"], "ok");
  ASSERT_GE(current["prices"].size(), 5u);
  EXPECT_TRUE(current["prices"][0]["price"].is_string());
  const std::string older = signedTarget("/light/dispatch/v2", withCommonFields({{"cmd", "price"}, {"method", "buy"}}));
  // The older path must give the same price list, not just one that looks alike.
  EXPECT_EQ(get(older).json()["data"]["prices"], current["prices"]);
}

TEST_F(StoreTest, PayRefusalsTable) {
  struct Case {
    const char* name;
    std::string method;
    std::string pid;
    // A braced list such as {"SAVE20", "SAVE20"} becomes a JSON array of two strings, the form in
    // which coupons are sent.
    ordered_json coupons;
    std::string reason;
  };
  const Case cases[] = {
      {"unknown pid", "creditcard", "999", ordered_json::array(), "not found pid"},
      {"unknown coupon", "creditcard", "101", {"NOPE"}, "not found coupon"},
      {"repeated coupon", "creditcard", "101", {"SAVE20", "SAVE20"}, "found duplicate coupon"},
      {"used coupon", "creditcard", "101", {"USED"}, "invalid coupon"},
      {"expired coupon", "creditcard", "101", {"EXPIRED"}, "invalid coupon"},
      {"free with a price", "free", "101", ordered_json::array(), "invalid amount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ordered_json data = pay(c.method, c.pid, c.coupons);
    EXPECT_EQ(data["status"], "fail");
    EXPECT_EQ(data["reason"], c.reason);
  }
  // Checked apart from the table because pay always sends alice's token.
  EXPECT_EQ(call("/api/v3/pay", {{"token", "nobody"}, {"method", "creditcard"}, {"pid", "101"}})["reason"],
            "invalid token");
}

TEST_F(StoreTest, APaymentLinkPaysOnItsCheckoutPageAndExtendsThePlan) {
  const std::string endBefore = alicePlan()["end"];
  const ordered_json reply = pay("creditcard", "101", ordered_json::array(), "2");
  ASSERT_EQ(reply["status"], "ok") << reply.dump();
  const std::string oid = reply["oid"];
  EXPECT_EQ(reply["payurl"], server->httpsBase() + "/checkout/" + oid);
  // The link of "2" stands for two devices on top of the first: 3000 * (1 + 2) = 9000.
  EXPECT_EQ(reply["amount"], 9000);  // 30 yuan for one device, three devices
  EXPECT_EQ(access(oid)["state"], "paying");
  // The amount is JSON kept inside a string, so it is compared as text, character for character.
  EXPECT_EQ(access(oid)["payamount"], "{\"rmb\":9000}");
  // 44640 minutes are 31 days; times 60 that is 2678400 seconds.
  EXPECT_EQ(access(oid)["time"], 44640 * 60);

  const Answer page = get("/checkout/" + oid);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"pay\""), std::string::npos);
  EXPECT_NE(page.body.find("id=\"fail\""), std::string::npos);
  EXPECT_EQ(checkoutPost(oid, "pay").status, 200);
  EXPECT_EQ(access(oid)["state"], "enable");
  // Text comparison of two dates. The old end was copied before the order was placed, since paying
  // moves it.
  EXPECT_GT(std::string(alicePlan()["end"]), endBefore);
  EXPECT_EQ(alicePlan()["oid"], oid);
  // Settled: a second press changes nothing.
  EXPECT_EQ(checkoutPost(oid, "fail").status, 409);
  EXPECT_EQ(access(oid)["state"], "enable");
}

TEST_F(StoreTest, MethodsShapeTheirReplies) {
  const ordered_json qr = pay("qrpay", "101");
  EXPECT_EQ(qr["mode"], "QRCODE");
  const ordered_json usdt = pay("usdt", "101");
  EXPECT_EQ(usdt["payurl"], "TXk9brask0made0up0wallet0address01");
  // The plan's 3000 fen times 1400 gives 4200000, so this method's amount is not in fen like the
  // others.
  EXPECT_EQ(usdt["amount"], 3000 * 1400);
  const ordered_json quick = pay("card_quick", "101");
  EXPECT_EQ(quick["expire"], 1);
  EXPECT_EQ(access(quick["oid"])["state"], "paying");
  // Moves the server's clock forward instead of waiting for the order to lapse. The offset is put
  // back below so that the remaining steps run at the normal time.
  server->setClockOffset(120);
  EXPECT_EQ(access(quick["oid"])["state"], "timeout");
  server->setClockOffset(0);
  // The control port's way: a failed order.
  EXPECT_TRUE(server->setOrderState(qr["oid"], "disable"));
  EXPECT_EQ(access(qr["oid"])["state"], "disable");
  // An unknown order is reported by false and not by an exception.
  EXPECT_FALSE(server->setOrderState("no-such-order", "enable"));
}

TEST_F(StoreTest, AFreeCheckoutIsEnabledAtOnceAndUsesItsCoupon) {
  // FREE100 brings the price to 0, which is what the "free" method needs: without a coupon the
  // same order is refused as "invalid amount" in the refusals table. Nothing is left to pay, so
  // the order skips "paying".
  const ordered_json reply = pay("free", "101", {"FREE100"});
  ASSERT_EQ(reply["status"], "ok") << reply.dump();
  EXPECT_EQ(reply["amount"], 0);
  EXPECT_EQ(access(reply["oid"])["state"], "enable");
  const ordered_json coupons = call("/api/v3/user/coupon/get", {{"token", alice}});
  bool used = false;
  for (const auto& coupon : coupons["used_coupons"]) used = used || coupon["code"] == "FREE100";
  EXPECT_TRUE(used);
  // Placing the order used the coupon up, so a second try with it fails.
  EXPECT_EQ(pay("free", "101", {"FREE100"})["reason"], "invalid coupon");
}

TEST_F(StoreTest, CouponValidationTable) {
  struct Case {
    const char* name;
    ordered_json coupons;
    std::string status;
    std::string reason;
    // In the rows that expect "fail" this and the next field are fillers and are not compared.
    int64_t finalFen;
    int64_t extraTime;
  };
  const Case cases[] = {
      {"20 %", {"SAVE20"}, "ok", "", 2400, 0},
      {"12.7 %", {"ODD127"}, "ok", "", 2619, 0},
      {"fixed 9.5", {"FIXED95"}, "ok", "", 2050, 0},
      {"extra days", {"DAYS"}, "ok", "", 3000, 2160},
      {"minimum", {"MIN50"}, "fail", "below minimum order amount", 0, 0},
      {"inactive", {"INACTIVE"}, "fail", "inactive coupon", 0, 0},
      {"not yet", {"LATER"}, "fail", "not yet valid coupon", 0, 0},
      {"paid only", {"PAIDONLY"}, "fail", "not paid user", 0, 0},
  };
  // Each coupon is validated once per path and must give the same result both times, so validating
  // does not use a coupon up. The loop variable is a std::string so that the trace text can be
  // joined with +.
  for (const std::string path : {"/api/v3/coupons/validate", "/api/v2/coupons/validate"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(path + " " + c.name);
      const ordered_json data =
          call(path, {{"token", alice}, {"pid", "101"}, {"currency", nullptr}, {"link", "0"}, {"coupons", c.coupons}});
      EXPECT_EQ(data["status"], c.status);
      if (c.status == "ok") {
        // From 3000 fen: 20 % off leaves 2400, 12.7 % takes 381 and leaves 2619, and a fixed 9.5
        // yuan takes 950 and leaves 2050. Extra days leave the price alone and show only in
        // extra_time.
        EXPECT_EQ(data["final_prices"]["rmb"], c.finalFen);
        EXPECT_EQ(data["extra_time"], c.extraTime);
      } else {
        EXPECT_EQ(data["reason"], c.reason);
      }
    }
  }
  const ordered_json below =
      call("/api/v3/coupons/validate", {{"token", alice}, {"pid", "101"}, {"coupons", {"MIN50"}}});
  // This 50 is in yuan, unlike the prices above in fen: an order of 3000 fen is 30 yuan and so
  // falls below it, while 50 fen would have let it pass.
  EXPECT_EQ(below["invalid_coupons"][0]["minimum_order_amount"]["rmb"], 50);
}

TEST_F(StoreTest, AnUpgradeOrderShowsAsTheUpgradeAccessUntilCancelled) {
  // Naming order 9001 in upgrading_from_oid ties the new order to it, which is how the access
  // reply below can show both.
  const ordered_json reply =
      call("/api/v3/pay",
           {{"token", alice}, {"method", "creditcard"}, {"pid", "abc"}, {"link", "0"}, {"upgrading_from_oid", "9001"}});
  ASSERT_EQ(reply["status"], "ok") << reply.dump();
  const ordered_json both =
      call("/api/app/access", {{"oid", "9001"}, {"token", alice}, {"include_upgrade_access", "true"}});
  EXPECT_EQ(both["access"]["oid"], "9001");
  EXPECT_EQ(both["upgrade_access"]["oid"], reply["oid"]);
  const ordered_json price =
      call("/api/v3/pay/discount", {{"upgrading_from_oid", "9001"}, {"token", alice}, {"pid", "abc"}});
  EXPECT_EQ(price["status"], "ok");
  EXPECT_TRUE(price["price"].contains("rmb"));
  EXPECT_EQ(call("/api/app/upgrade/cancel", {{"upgrading_from_oid", "9001"}, {"token", alice}})["status"], "ok");
  // Cancelling removes the tie: the same question about 9001, now on the current path, no longer
  // brings an upgrade along.
  EXPECT_FALSE(call("/api/v3/access/get", {{"oid", "9001"}, {"token", alice}, {"include_upgrade_access", "true"}})
                   .contains("upgrade_access"));
}

TEST_F(StoreTest, AnUpgradeQuoteIsShapedByTheNewPlan) {
  struct Case {
    const char* pid;
    bool price;
    // Null here means that the quote has no such field. Where it is present it is the text
    // "false", not a boolean.
    ordered_json dynamic;
  };
  const Case cases[] = {{"102", true, nullptr}, {"101", false, nullptr}, {"201", true, "false"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    const ordered_json quote =
        call("/api/v3/pay/discount", {{"upgrading_from_oid", "9001"}, {"token", alice}, {"pid", c.pid}});
    ASSERT_EQ(quote["status"], "ok") << quote.dump();
    // Checked alike for all three plans, as the discount comes from the old order and not from the
    // plan being bought.
    EXPECT_EQ(quote["discount"]["rmb"], 15) << "half of the order's amount read as 30 fen";
    EXPECT_EQ(quote.contains("price"), c.price);
    // The default given to value is JSON null, so a missing field equals the nullptr of the table
    // and needs no branch.
    EXPECT_EQ(quote.value("dynamic", ordered_json()), c.dynamic);
  }
}

TEST_F(StoreTest, AliceHoldsTwoEnabledOrdersAndADisabledOne) {
  const ordered_json list = call("/api/v3/user/access/get", {{"token", alice}});
  std::vector<std::string> oids;
  for (const auto& access : list["accesses"])
    oids.push_back(access["oid"].get<std::string>() + ":" + access["state"].get<std::string>());
  // The order of the list and the spelling of each state both count: 9001 has "Enable" with a
  // capital while 9101 has "enable".
  EXPECT_EQ(oids, (std::vector<std::string>{"9001:Enable", "9101:enable", "8001:disable", "7001:refunded"}));
  const ordered_json current = access("9001");
  EXPECT_EQ(current["pid"], "102");
  EXPECT_EQ(current["link"], 2);
  EXPECT_EQ(current["app"], "brask");
  const ordered_json switched = call("/api/v3/user/plan/switch", {{"token", alice}, {"oid", "9101"}});
  EXPECT_EQ(switched["status"], "ok") << switched.dump();
  // The switch shows in the ledger too: the plan now points at the other order.
  EXPECT_EQ(alicePlan()["oid"], "9101");
}

TEST_F(StoreTest, APlanSwitchAnswersASignInForAnEnabledOrderOfTheUser) {
  constexpr const char* bob = "test-token-bob-0002";
  struct Case {
    const char* name;
    const char* path;
    const char* token;
    const char* oid;
    const char* status;
    const char* reason;
  };
  const Case cases[] = {
      {"a disabled order", "/api/v3/user/plan/switch", alice, "8001", "fail", "order not enabled"},
      {"another user's order", "/api/v3/user/plan/switch", alice, "9004", "fail", "not found order"},
      {"data used up", "/api/v3/user/plan/switch", bob, "9004", "fail", "not flow"},
      {"the older path", "/api/app/user_plan/switch", bob, "9002", "ok", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ordered_json data = call(c.path, {{"token", c.token}, {"oid", c.oid}});
    EXPECT_EQ(data["status"], c.status);
    // A successful answer may leave the reason out; the empty default then matches the "" in the
    // table.
    EXPECT_EQ(data.value("reason", std::string()), c.reason);
    // "not flow" is a special case: the status is "fail", yet the switch has taken place and the
    // answer carries a token and the user with the new order. A client that looks at the status
    // alone would miss it.
    const bool switched = std::string(c.status) == "ok" || std::string(c.reason) == "not flow";
    // Checked in both directions, so a real refusal must not hand out a token.
    EXPECT_EQ(data.contains("token"), switched);
    if (switched) {
      EXPECT_EQ(data["user"]["oid"], c.oid);
    }
  }
}

}  // namespace
}  // namespace backend::test
