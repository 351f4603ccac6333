// The store's small widgets alone, offscreen, in English: the plan card's
// texts in both layouts and the coupon entry field's states.
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/locale_model.h"
#include "store/pages/coupon_entry_field.h"
#include "store/pages/plan_card.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace app::testing {
namespace {

// Drives the plan card and the coupon entry field directly, without a store page around them. A
// plan record goes through planCardInputs, then planCardTexts, and the same inputs build a real
// PlanCard whose labels are compared with those texts. The coupon field is fed states through
// setState, and its callbacks are recorded in a list. The models behind the texts are one instance
// shared by the process, so the fixture resets it before and after each test and loads the English
// table that the literal expectations depend on.
class PlanWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppModels::instance().reset();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
    }
    void TearDown() override { AppModels::instance().reset(); }
};

// A plan in the client's form: the price map as a JSON text.
PlanRecord plan(Json price, Json fields)
{
    // The defaults describe a plain monthly plan: 43200 minutes are 30 days, a flow of -1 reads as
    // unlimited data, and a link of 1 as one device.
    Json map = Json{{"id", "1"},     {"pid", "101"}, {"type", "regular"}, {"name", "Monthly"}, {"price", price.dump()},
                    {"time", 43200}, {"flow", -1},   {"link", 1}};
    // Fields given by the caller replace defaults of the same key, so a case names only what
    // differs; an empty argument changes nothing.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        map[it.key()] = it.value();
    return PlanRecord::fromJson(map);
}

TEST_F(PlanWidgetsTest, CardTextsTable)
{
    const Json base = Json{{"rmb", 3000}, {"rmb_display", 3000}, {"time_display", 43200}};
    // Works on a copy of the base price map, so one case's extra keys never leak into the next.
    auto with = [&](Json extra) {
        Json price = base;
        for (auto it = extra.begin(); it != extra.end(); ++it)
            price[it.key()] = it.value();
        return price;
    };
    // An empty optional means that the line must be absent from the card, which is different from
    // an empty text.
    struct Case {
        const char* name;
        PlanRecord plan;
        PlanStyle style;
        QString days;
        std::optional<QString> baseDays;
        std::optional<QString> bonus;
        QString devices;
        QString data;
        std::optional<QString> discount;
        std::optional<QString> tag;
        std::optional<QString> unitPrice;
    };
    // The numbers behind the texts: 44640 minutes are 31 days against 43200 displayed, hence 30 +
    // 1 bonus; 107374182400 is 100 × 1024³ bytes; 3000 against a displayed 4000 is 25% off; 3000
    // over 30 days is 100 a day, shown as CN¥1. 600 minutes come to 0 whole days, so no daily
    // price appears even with show_unit_price set. The same undiscounted plan gives no discount
    // line in kivStyle but a 0% one in braskStyle, and recommended wins over popular.
    const Case cases[] = {
        {"thirty days", plan(base, {}), PlanStyle::kivStyle, "30 days", std::nullopt, std::nullopt, "1 device",
         "Unlimited data", std::nullopt, std::nullopt, std::nullopt},
        {"a bonus day", plan(base, {{"time", 44640}}), PlanStyle::kivStyle, "31 days", "30", "30 days + 1 bonus days",
         "1 device", "Unlimited data", std::nullopt, std::nullopt, std::nullopt},
        {"three devices, 100 GB", plan(base, {{"link", 3}, {"flow", 107374182400}}), PlanStyle::kivStyle, "30 days",
         std::nullopt, std::nullopt, "3 devices", "100 GB data", std::nullopt, std::nullopt, std::nullopt},
        {"no discount in the header card", plan(with({{"show_discount_rate", "1"}}), {}), PlanStyle::kivStyle,
         "30 days", std::nullopt, std::nullopt, "1 device", "Unlimited data", std::nullopt, std::nullopt, std::nullopt},
        {"0 % off in the row card", plan(with({{"show_discount_rate", "1"}}), {}), PlanStyle::braskStyle, "30 days",
         std::nullopt, std::nullopt, "1 device", "Unlimited data", "0% off (10 tenths)", std::nullopt, std::nullopt},
        {"25 % off", plan(with({{"rmb_display", 4000}, {"show_discount_rate", "1"}}), {}), PlanStyle::kivStyle,
         "30 days", std::nullopt, std::nullopt, "1 device", "Unlimited data", "25% off (7.5 tenths)", std::nullopt,
         std::nullopt},
        {"popular", plan(with({{"popular", "true"}}), {}), PlanStyle::kivStyle, "30 days", std::nullopt, std::nullopt,
         "1 device", "Unlimited data", std::nullopt, "Special", std::nullopt},
        {"popular and recommended", plan(with({{"popular", "true"}, {"recommended", "1"}}), {}), PlanStyle::kivStyle,
         "30 days", std::nullopt, std::nullopt, "1 device", "Unlimited data", std::nullopt, "Recommended",
         std::nullopt},
        {"a price per day", plan(with({{"show_unit_price", "1"}}), {}), PlanStyle::kivStyle, "30 days", std::nullopt,
         std::nullopt, "1 device", "Unlimited data", std::nullopt, std::nullopt, "CN¥1 per day"},
        {"under one day: no price per day",
         plan(with({{"show_unit_price", "1"}, {"time_display", 600}}), {{"time", 600}}), PlanStyle::kivStyle, "0 days",
         std::nullopt, std::nullopt, "1 device", "Unlimited data", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The checks below don't stop the test, so the case name is what ties a failure to its
        // row.
        SCOPED_TRACE(c.name);
        const PlanCardInputs inputs = planCardInputs(c.plan, std::nullopt, false, QStringLiteral("en"));
        const PlanCardTexts texts = planCardTexts(inputs, c.style);
        EXPECT_EQ(texts.days, c.days);
        EXPECT_EQ(texts.baseDays, c.baseDays);
        EXPECT_EQ(texts.bonus, c.bonus);
        EXPECT_EQ(texts.devices, c.devices);
        EXPECT_EQ(texts.data, c.data);
        EXPECT_EQ(texts.discount, c.discount);
        EXPECT_EQ(texts.tag, c.tag);
        EXPECT_EQ(texts.unitPrice, c.unitPrice);
        // Derived from the plan instead of a table column: a list price is expected only where the
        // two amounts differ, here just the 25% case.
        EXPECT_EQ(texts.listPrice.has_value(), c.plan.rmb_display != c.plan.rmb);

        // The card shows exactly the lines the texts hold.
        const PlanCard card(inputs, c.style);
        EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("plan_days"))->text(), c.days);
        // The optional labels are compared by existence, so a card that creates one and merely
        // hides it fails.
        EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("plan_tag")) != nullptr, c.tag.has_value());
        EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("plan_discount")) != nullptr, c.discount.has_value());
        EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("plan_unit_price")) != nullptr, c.unitPrice.has_value());
    }
}

TEST_F(PlanWidgetsTest, ACardShowsTheLevelIconUntilItsBadgeIsKnownAndFollowsTheSelection)
{
    // Passing the plan itself as the second argument is what makes the card start selected; the
    // table test passes nothing there.
    const PlanRecord monthly = plan(Json{{"rmb", 3000}, {"time_display", 43200}}, {});
    PlanCardInputs inputs = planCardInputs(monthly, monthly, false, QStringLiteral("en"));
    // The resolver has to be in the inputs before the card is built from them.
    inputs.assets = std::make_shared<AssetResolver>();
    PlanCard card(inputs);
    // Checked before any event loop turn, while the badge is still pending and the level icon
    // stands in for it.
    EXPECT_FALSE(card.badgeResolved());
    EXPECT_NE(card.findChild<QLabel*>(QStringLiteral("plan_badge_icon")), nullptr);
    EXPECT_TRUE(card.isSelected());
    card.setSelected(false);
    EXPECT_FALSE(card.isSelected());
    // Each wait runs the event loop so that the badge can resolve; 20 turns of 10 ms bound it to
    // roughly 200 ms, and the loop leaves early on success.
    for (int turn = 0; turn < 20 && !card.badgeResolved(); ++turn)
        QTest::qWait(10);
    EXPECT_TRUE(card.badgeResolved());

    int taps = 0;
    QObject::connect(&card, &PlanCard::tapped, [&] { ++taps; });
    // Gives the card a known size, so that the click at (20, 20) surely lands inside it.
    card.resize(200, 100);
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(taps, 1);
}

TEST_F(PlanWidgetsTest, CouponEntryFieldStates)
{
    // One list for all four callbacks, so the final comparison checks their order as well as their
    // number.
    QStringList calls;
    CouponEntryActions actions;
    actions.onApply = [&](const std::optional<QString>& currency) {
        calls.append("apply:" + currency.value_or("none"));
    };
    actions.onToggle = [&] { calls.append("toggle"); };
    actions.onClear = [&] { calls.append("clear"); };
    actions.onReset = [&] { calls.append("reset"); };
    CouponEntryField field(actions, false);
    // Looked up once and used through every later state, which relies on setState showing and
    // hiding these children, not recreating them.
    auto* open = field.findChild<QPushButton*>(QStringLiteral("apply_coupon"));
    auto* input = field.findChild<QLineEdit*>(QStringLiteral("coupon_input"));
    auto* apply = field.findChild<QPushButton*>(QStringLiteral("coupon_apply"));
    auto* clear = field.findChild<QPushButton*>(QStringLiteral("coupon_clear"));

    struct Case {
        const char* name;
        bool expanded, invalid, applied;
        bool openShown, inputShown, applyShown, clearShown, readOnly;
    };
    // Clear takes the place of apply once a code is applied or refused; only the applied code is
    // locked against editing.
    const Case cases[] = {
        {"closed", false, false, false, true, false, false, false, false},
        {"open", true, false, false, false, true, true, false, false},
        {"applied", true, false, true, false, true, false, true, true},
        {"refused", true, true, false, false, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field.setState(c.expanded, c.invalid, c.applied);
        // isVisibleTo tells whether the child would show if the field did; plain isVisible would
        // be false here because the field has not been shown yet.
        EXPECT_EQ(open->isVisibleTo(&field), c.openShown);
        EXPECT_EQ(input->isVisibleTo(&field), c.inputShown);
        EXPECT_EQ(apply->isVisibleTo(&field), c.applyShown);
        EXPECT_EQ(clear->isVisibleTo(&field), c.clearShown);
        EXPECT_EQ(input->isReadOnly(), c.readOnly);
    }

    // Typing resets only after a refusal; Enter applies like the button.
    field.show();
    field.setState(true, false, false);
    QTest::keyClicks(input, "AB");
    EXPECT_TRUE(calls.isEmpty());
    QTest::keyClick(input, Qt::Key_Return);
    apply->click();
    // After a refusal the next keystroke must report a reset. The callbacks only record, so the
    // field stays in the refused state and its clear button can still be clicked.
    field.setState(true, true, false);
    QTest::keyClicks(input, "C");
    clear->click();
    field.setState(false, false, false);
    open->click();
    // Enter and the button give the two applies, "C" the reset, then come the clear button and the
    // closed field's open button. "AB" leaves no entry, and "none" stands for an apply without a
    // currency.
    EXPECT_EQ(calls, (QStringList{"apply:none", "apply:none", "reset", "clear", "toggle"}));
}

}  // namespace
}  // namespace app::testing
