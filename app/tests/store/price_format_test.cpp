// Money texts and plan prices in the app's language.
#include "store/records/price_format.h"

#include "harness/app_test_fixture.h"

namespace app {
namespace {

using testing::AppTestFixture;

class PriceFormatTest : public AppTestFixture {
protected:
    // Dumps the price map to text first, because a plan record takes its price as a JSON text
    // inside the entry and not as a nested object.
    static PlanRecord planWithPrice(const Json& price)
    {
        return PlanRecord::fromJson(Json{{"pid", "1"}, {"price", price.dump()}});
    }
};

TEST_F(PriceFormatTest, MoneyTable)
{
    struct Case {
        const char* language;
        double amount;
        std::optional<QString> code;
        std::optional<int> digits;
        QString text;
    };
    // Without a digit count the amount keeps the decimals it has, so 9.9 stays 9.9. With one it is
    // rounded or padded: 0 turns 9.9 into 10, and 2 turns 12.5 into 12.50. "rmb", "CNY" and a
    // missing code all give the same yuan text.
    const Case cases[] = {
        {"en", 30, QStringLiteral("rmb"), std::nullopt, QStringLiteral("CN¥30")},
        {"en", 30, QStringLiteral("CNY"), std::nullopt, QStringLiteral("CN¥30")},
        {"en", 30, std::nullopt, std::nullopt, QStringLiteral("CN¥30")},
        {"en", 9.9, QStringLiteral("rmb"), std::nullopt, QStringLiteral("CN¥9.9")},
        {"en", 9.9, QStringLiteral("rmb"), 0, QStringLiteral("CN¥10")},
        {"en", 12.5, QStringLiteral("usd"), 2, QStringLiteral("$12.50")},
        {"en", 1234.5, QStringLiteral("rmb"), std::nullopt, QStringLiteral("CN¥1,234.5")},
        // Four letters are no ISO code: the code itself, never a truncated "USD".
        {"en", 12.5, QStringLiteral("usdt"), std::nullopt, QStringLiteral("USDT\u00A012.5")},
        {"zh_hans", 30, QStringLiteral("rmb"), std::nullopt, QStringLiteral("¥30")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.amount));
        EXPECT_EQ(formatMoney(QString::fromLatin1(c.language), c.amount, c.code, c.digits), c.text);
    }
}

TEST_F(PriceFormatTest, DiscountTenths)
{
    // The text is what is left to pay, in tenths: (100 - percent) / 10. 15 percent off gives 85 /
    // 10 = 8.5, and 20 gives 8 without a trailing ".0".
    const std::pair<int, QString> cases[] = {{20, "8"}, {15, "8.5"}, {0, "10"}, {25, "7.5"}, {33, "6.7"}};
    for (const auto& [percent, text] : cases)
        EXPECT_EQ(formatDiscountTenths(QStringLiteral("en"), percent), text) << percent;
}

TEST_F(PriceFormatTest, PriceFromMapTable)
{
    struct Case {
        const char* name;
        Json map;
        std::optional<QString> code;
        std::optional<double> yuan;
    };
    // Map amounts are in fen and come as a number or as text: "3000" and 3000 both stand for 30
    // yuan. The code "CNY" is looked up as "rmb", while "USDT" does not find the key "usdt". A
    // missing key, an unreadable amount and a value that is no map all give nullopt.
    const Case cases[] = {
        {"text fen", Json{{"rmb", "3000"}}, std::nullopt, 30.0},
        {"not numeric", Json{{"rmb", "abc"}}, std::nullopt, std::nullopt},
        {"not a map", Json("3000"), std::nullopt, std::nullopt},
        {"cny reads rmb", Json{{"rmb", 1990}}, QStringLiteral("CNY"), 19.9},
        {"other codes keep their case", Json{{"usdt", 500}}, QStringLiteral("USDT"), std::nullopt},
        {"list price key", Json{{"rmb_display", 4500}}, QStringLiteral("rmb_display"), 45.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planPriceFromMap(c.map, c.code), c.yuan);
    }
    // Where planPriceFromMap() answers nullopt, planPrice() answers 0, so its caller cannot tell
    // an unreadable price from a free plan.
    EXPECT_EQ(planPrice(PlanRecord::fromJson(Json{{"price", "{\"rmb\":\"abc\"}"}})), 0);
}

TEST_F(PriceFormatTest, PlanPriceAndDiscountTable)
{
    struct Case {
        const char* name;
        Json price;
        std::optional<double> listPrice;
        bool discount;
        QString priceText;
        QString listText;
    };
    // A discount needs a list price above the price, so equal amounts give none. Without "rmb" the
    // list price is missing too, even with "rmb_display" at 3000, and both texts fall back to
    // zero.
    const Case cases[] = {
        {"discounted", Json{{"rmb", 3000}, {"rmb_display", 4500}}, 45.0, true, "CN¥30", "CN¥45"},
        {"same price", Json{{"rmb", 3000}, {"rmb_display", 3000}}, 30.0, false, "CN¥30", "CN¥30"},
        {"no list price", Json{{"rmb", 3000}}, std::nullopt, false, "CN¥30", "CN¥30"},
        {"no rmb", Json{{"rmb_display", 3000}}, std::nullopt, false, "CN¥0", "CN¥0"},
    };
    const QString en = QStringLiteral("en");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlanRecord plan = planWithPrice(c.price);
        EXPECT_EQ(planListPrice(plan), c.listPrice);
        EXPECT_EQ(planHasDiscount(plan), c.discount);
        EXPECT_EQ(formatPlanPrice(en, plan), c.priceText);
        EXPECT_EQ(formatPlanListPrice(en, plan), c.listText);
    }
    const PlanRecord plan = planWithPrice(Json{{"rmb", 1}});
    // The amount passed in replaces the plan's own price of 1 fen. It is rounded to two decimals
    // and loses trailing zeros: 19.999 becomes 20, 19.994 becomes 19.99.
    EXPECT_EQ(formatPlanPrice(en, plan, 19.999), QStringLiteral("CN¥20"));
    EXPECT_EQ(formatPlanPrice(en, plan, 19.994), QStringLiteral("CN¥19.99"));
    EXPECT_EQ(numberLocaleOf(QStringLiteral("zh_hans")), QStringLiteral("zh_Hans"));
}

}  // namespace
}  // namespace app
