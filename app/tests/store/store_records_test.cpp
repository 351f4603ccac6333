// The plan and coupon readers, the plan order and the page arguments.
#include "store/records/store_records.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_clock.h"

#include <algorithm>

namespace app {
namespace {

using testing::AppTestFixture;

// Feeds small JSON maps to the store records and checks both the fields that come out and what is
// left when a value is missing or malformed. Bad entries mostly do not throw: a plan keeps what
// was read before the bad value and defaults for the rest, and a coupon or payment falls back
// field by field. Plans read this way are then sorted and compared. Pending payments take their
// time from a fake clock, so their expiry can be checked to the millisecond.
class StoreRecordsTest : public AppTestFixture {};

TEST_F(StoreRecordsTest, PlanReaderTable)
{
    struct Case {
        const char* name;
        Json entry;
        std::optional<QString> pid;
        qint64 rmb;
        qint64 time;
        // Time beyond what the price map displays: 44640 - 43200 = 1440 in the first row. With no
        // time_display the whole time counts, as 60 does in the "null" price row.
        qint64 bonusTime;
        // 100 stands in when the weight is missing or is not a number, such as "heavy".
        double weight;
        // True also when the entry has no price key at all; false when the key is there but yields
        // no map.
        bool hasPrice;
        QString displayName;
    };
    // The rows pin the reading order. After an unusable price, pid and weight 10 survive while
    // time 100 and name "x" are lost, so the price has to be read after the first two and before
    // the others.
    const Case cases[] = {
        {"complete",
         Json{{"id", 7},
              {"pid", "12"},
              {"weight", "5"},
              {"name", "Month"},
              {"price", R"({"rmb":"3000","rmb_display":4500,"time_display":43200,"popular":"TRUE"})"},
              {"time", "44640"},
              {"flow", -1},
              {"link", "1"}},
         QStringLiteral("12"), 3000, 44640, 1440, 5, true, QStringLiteral("Month")},
        // A price map sent as an object, not as its JSON text, stops the reading.
        {"price object", Json{{"pid", "3"}, {"weight", 10}, {"price", {{"rmb", 3000}}}, {"time", 100}, {"name", "x"}},
         QStringLiteral("3"), 0, 0, 0, 10, false, QString()},
        {"empty price text", Json{{"pid", "4"}, {"price", ""}, {"time", 100}}, QStringLiteral("4"), 0, 0, 0, 100, false,
         QString()},
        {"price null text", Json{{"pid", "5"}, {"price", "null"}, {"time", 60}}, QStringLiteral("5"), 0, 60, 60, 100,
         false, QString()},
        {"no price, name by language", Json{{"ID", "9"}, {"weight", "heavy"}, {"name", R"({"en":"Year","cn":"年"})"}},
         std::nullopt, 0, 0, 0, 100, true, QStringLiteral("Year")},
        {"empty map", Json::object(), std::nullopt, 0, 0, 0, 100, true, QString()},
        // A duration beyond the 64-bit range cannot be read: the reading stops there.
        {"time beyond 64 bits", Json{{"pid", "6"}, {"price", R"({"rmb":"3000"})"}, {"time", "-1.4e21"}},
         QStringLiteral("6"), 3000, 0, 0, 100, true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlanRecord plan = PlanRecord::fromJson(c.entry);
        EXPECT_EQ(plan.pid, c.pid);
        EXPECT_EQ(plan.rmb, c.rmb);
        EXPECT_EQ(plan.time, c.time);
        EXPECT_EQ(plan.bonusTime, c.bonusTime);
        EXPECT_EQ(plan.weight, c.weight);
        EXPECT_EQ(plan.price.has_value(), c.hasPrice);
        EXPECT_EQ(plan.displayName(), c.displayName);
    }
    // Relies on the complete entry staying the first row.
    const PlanRecord complete = PlanRecord::fromJson(cases[0].entry);
    // The numeric id 7 is kept as text.
    EXPECT_EQ(complete.id, QStringLiteral("7"));
    EXPECT_TRUE(complete.popular);
    EXPECT_EQ(complete.rmb_display, 4500);
    EXPECT_EQ(complete.flow, -1);
    EXPECT_TRUE(complete.text().startsWith(QStringLiteral("Plan {\"id\":\"7\",\"pid\":\"12\",\"name\":\"Month\"")));
    EXPECT_FALSE(complete.toJson().contains("type"));
}

TEST_F(StoreRecordsTest, PlanOrderIsWeightThenPriceThenPid)
{
    auto plan = [](const char* id, Json weight, int rmb, Json pid) {
        // The price goes in as JSON text because the reader rejects an object, which would leave
        // rmb at 0.
        Json entry{{"id", id}, {"price", Json{{"rmb", rmb}}.dump()}, {"pid", pid}};
        // A null weight leaves the key out, so the plan gets the default 100 and sorts behind
        // weights 5 and 10.
        if (!weight.is_null())
            entry["weight"] = weight;
        return PlanRecord::fromJson(entry);
    };
    QList<PlanRecord> plans{plan("abc", Json(), 6000, "abc"), plan("w10", "10", 1, "1"),
                            plan("w5", "5", 1, "1"),          plan("cheap", Json(), 3000, "12"),
                            plan("pid9", Json(), 6000, "9"),  plan("pid12", Json(), 6000, "12")};
    std::sort(plans.begin(), plans.end(), planSortsBefore);
    QStringList order;
    for (const PlanRecord& p : plans)
        order.append(*p.id);
    // Lower weight comes first, then the higher price, so 3000 ends up behind the 6000 plans.
    // Among equal prices pid "12" precedes "9", which ascending numbers would not give. The extra
    // parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(order, (QStringList{"w5", "w10", "pid12", "pid9", "abc", "cheap"}));
    // Equality ignores pid, although the sort order uses it.
    EXPECT_TRUE(PlanRecord::fromJson(Json::object()) == PlanRecord::fromJson(Json{{"pid", "x"}}));
}

TEST_F(StoreRecordsTest, CouponReader)
{
    const CouponRecord coupon = CouponRecord::fromJson(Json{{"code", "SAVE"},
                                                            {"desc", R"({"en":"Save"})"},
                                                            {"discount_type", "percentage"},
                                                            {"discount_amount", "12.7"},
                                                            {"minimum_order_amount", "lots"},
                                                            {"end_time", "2026-03-01 10:00:00"},
                                                            {"used_time", "not a time"}});
    EXPECT_EQ(coupon.code, QStringLiteral("SAVE"));
    EXPECT_TRUE(coupon.desc.is_object());
    EXPECT_DOUBLE_EQ(coupon.discount_amount, 12.7);
    EXPECT_EQ(coupon.minimum_order_amount, 0);
    // Stops the test here if the time is empty, since the next check dereferences it.
    ASSERT_TRUE(coupon.end_time);
    // A time without a zone is read as UTC.
    EXPECT_EQ(coupon.end_time->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
    EXPECT_FALSE(coupon.used_time);
    EXPECT_TRUE(CouponRecord::fromJson(Json::object()).code.isEmpty());
    // Only the wrong container type throws; an empty object gives a coupon with an empty code.
    EXPECT_THROW(CouponRecord::fromJson(Json::array()), std::invalid_argument);
}

TEST_F(StoreRecordsTest, PendingPaymentTable)
{
    testing::FakeClock clock;
    // Taken once, as each row's expiry is measured from this instant.
    const qint64 now = clock.now().toMSecsSinceEpoch();
    Access upgrade;
    upgrade.oid = QStringLiteral("up-1");
    struct Case {
        const char* name;
        Json payment;
        bool qr;
        std::optional<Access> upgradeOrder;
        std::optional<QString> oid;
        // Needs both the qr flag and a non-empty payurl; rows two and three each lack one.
        bool showQr;
        // Whole numbers only: the text "1.5" gives 0, not 1.
        qint64 amount;
        std::optional<qint64> expire;
        // Milliseconds, while expire counts minutes: 15 adds 900000. A missing or unreadable
        // expire adds five minutes, 300000.
        qint64 expiresAt;
    };
    const Case cases[] = {
        {"qr with expire text",
         Json{{"oid", "o1"},
              {"payurl", "https://pay/x"},
              {"method", "CreditCard"},
              {"amount", "12500000"},
              {"expire", "15"}},
         true, std::nullopt, QStringLiteral("o1"), true, 12500000, 15, now + 15 * 60000},
        {"no expire: five minutes", Json{{"oid", "o2"}, {"payurl", "https://pay/y"}}, false, std::nullopt,
         QStringLiteral("o2"), false, 0, std::nullopt, now + 5 * 60000},
        {"qr flag, empty payurl", Json{{"oid", "o3"}, {"payurl", ""}, {"amount", "1.5"}}, true, std::nullopt,
         QStringLiteral("o3"), false, 0, std::nullopt, now + 5 * 60000},
        {"upgrade order's oid", Json{{"expire", "soon"}}, false, upgrade, QStringLiteral("up-1"), false, 0,
         std::nullopt, now + 5 * 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PendingPayment pending(c.payment, c.qr, std::nullopt, std::nullopt, c.upgradeOrder, clock);
        EXPECT_EQ(pending.oid, c.oid);
        EXPECT_EQ(pending.showQrCode, c.showQr);
        EXPECT_EQ(pending.amount, c.amount);
        EXPECT_EQ(pending.expire, c.expire);
        EXPECT_EQ(pending.expiresAt, c.expiresAt);
    }
    // The method is lower-cased. No fake clock is passed here, so the expiry is not checked.
    EXPECT_EQ(PendingPayment(cases[0].payment, true).method, QStringLiteral("creditcard"));
}

TEST_F(StoreRecordsTest, PageArguments)
{
    EXPECT_TRUE(StorePageArgs(QStringLiteral("vip"), std::nullopt, std::nullopt, 3, std::nullopt).isVip);
    // The match is case-sensitive.
    EXPECT_FALSE(StorePageArgs(QStringLiteral("VIP"), std::nullopt, std::nullopt, 3, std::nullopt).isVip);
    const PaymentResultArgs none(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(none.status, QStringLiteral("not_receive"));
    EXPECT_FALSE(none.succeeded());
    EXPECT_TRUE(PaymentResultArgs(std::nullopt, QStringLiteral("success"), std::nullopt).succeeded());
    // An explicit false overrides the "success" status, whereas an absent flag lets it stand.
    EXPECT_FALSE(PaymentResultArgs(std::nullopt, QStringLiteral("success"), false).succeeded());
}

}  // namespace
}  // namespace app
