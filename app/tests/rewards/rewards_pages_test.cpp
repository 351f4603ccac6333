// The rewards pages on a real app root over testing/backend in-process (real
// HTTPS): the coupon centre (coupon labels, the tab a route opens, the
// redeem-code field from the route or the clipboard, its checks before a
// request, one request for a double press, the store-credit rows by state),
// the share history's cells and the refer page's link.
#include "account/access_model.h"
#include "account/user_model.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/route_extras.h"
#include "foundation/route_records.h"
#include "foundation/startup.h"
#include "foundation/user_account.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/root_navigation_context.h"
#include "rewards/pages/coupon_centre.h"
#include "rewards/pages/coupon_texts.h"
#include "rewards/pages/refer_app_page.h"
#include "rewards/pages/rewards_pages.h"
#include "rewards/pages/share_history_page.h"
#include "store/model/store_model.h"
#include "store/records/price_format.h"
#include "store/records/store_records.h"

#include "rewards_pages_fixture.h"
#include "harness/fake_platform.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace app::testing {
namespace {

// Each table is named after a made-up language code, and its templates reduce a label to one
// letter plus the values filled in. The expected text therefore shows both which key was picked
// and which numbers reached it.
TEST_F(RewardsPagesTest, CouponLabelsByKind)
{
    QTemporaryDir tables;
    // The file is flushed and closed when the lambda's QFile goes out of scope, so a table is
    // complete on disk before the locale loads it.
    const auto writeTable = [&tables](const char* code, const QByteArray& json) {
        QFile file(tables.filePath(QString::fromLatin1(code) + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    };
    // Only the inner members are here, without the outer braces, so that each table can add keys
    // of its own before closing the object.
    const QByteArray common = R"("coupon_off_percentage_label": "P{{percentage_off}} R{{remaining_price}}",
        "coupon_off_fixed_label": "F{{amount}}", "coupon_extra_days_label": "D{{days}} {{day_unit}}", "day_unit": "d")";
    // The two tables differ in one key: only "t_free" has a label for a free coupon, which lets a
    // 100 percent coupon be tried with and without it.
    writeTable("t_free", "{" + common + R"(, "coupon_free_label": "FREE"})");
    writeTable("t_plain", "{" + common + "}");
    struct Case {
        const char* table;
        QString type;
        double amount;
        QString label;
    };
    // The remaining price is in tenths and comes from the percentage already cut to a whole
    // number: 12.7 becomes 12, and (100 - 12) / 10 gives 8.8, where 12.7 itself would give 8.73.
    // The extra-days amounts agree with minutes rounded to the nearest day: 2160 / 1440 is 1.5 and
    // shows 2, while 2159 stays just under and shows 1. A kind without a label, such as "points",
    // gives an empty text.
    const Case cases[] = {
        {"t_free", "percentage", 20, "P20 R8"},
        {"t_free", "percentage", 100, "FREE"},
        {"t_plain", "percentage", 100, "P100 R0"},
        {"t_free", "percentage", 12.7, "P12 R8.8"},
        {"t_free", "fixed", 9.5, "F" + formatMoney(QStringLiteral("en"), 9.5, QStringLiteral("rmb"), 0)},
        {"t_free", "extra_days", 2160, "D2 d"},
        {"t_free", "extra_days", 2159, "D1 d"},
        {"t_free", "points", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(c.table), c.type).arg(c.amount).toStdString());
        // Loading comes before selecting, and the same name serves as file name and language code.
        // The language for money is passed to couponLabelText separately as "en", so the made-up
        // code does not affect number formatting.
        AppModels::instance().locale().loadBuiltInTable(tables.path(), QString::fromLatin1(c.table));
        AppModels::instance().locale().setLanguageCode(QString::fromLatin1(c.table));
        CouponRecord coupon;
        coupon.code = QStringLiteral("C");
        coupon.discount_type = c.type;
        coupon.discount_amount = c.amount;
        coupon.currency = QStringLiteral("rmb");
        EXPECT_EQ(couponLabelText(coupon, QStringLiteral("en")), c.label);
    }
    // The "fixed" case builds its expected text with formatMoney itself, so a change in rounding
    // would alter both sides alike. This line pins the format on its own: with 0 decimals, 9.5
    // shows no decimal point.
    EXPECT_FALSE(formatMoney(QStringLiteral("en"), 9.5, QStringLiteral("rmb"), 0).contains(QLatin1Char('.')));
}

// Covers how a route's extra chooses the tab. The coupon centre and the redeem route both show a
// CouponCentre, and only the starting tab and the code differ.
TEST_F(RewardsPagesTest, RoutesOpenTheirTab)
{
    struct Case {
        const char* route;
        QVariantMap extra;
        int tab;
    };
    // A tab that is no number ("x"), out of range (7) or absent falls back to tab 0. The redeem
    // route names no tab and still opens tab 1, where the code field is.
    const Case cases[] = {
        {"couponCenter", {{"tab", "1"}}, 1},    {"couponCenter", {{"tab", "x"}}, 0},
        {"couponCenter", {{"tab", "7"}}, 0},    {"couponCenter", {}, 0},
        {"redeem", {{"code", "GIFT-0001"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        // Every case expects the same page type, so going home first keeps the previous case's
        // page from being the one on top when the next route is pushed.
        root->router().go(QStringLiteral("home"));
        CouponCentre* page = openPage<CouponCentre>(QString::fromLatin1(c.route), c.extra);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->currentTab(), c.tab);
    }
    // Depends on the redeem case being the last of the table: its page is still on top after the
    // loop, with the route's code already in the field.
    EXPECT_EQ(qobject_cast<CouponCentre*>(root->currentPage())->storeCreditTab()->form()->field()->text(), "GIFT-0001");
}

TEST_F(RewardsPagesTest, UsingACouponOpensTheStoreWithItsCode)
{
    CouponCentre* page = openPage<CouponCentre>(QStringLiteral("couponCenter"));
    // The coupon rows appear only after the backend has answered, so the test waits for a first
    // button before it looks for a particular row.
    ASSERT_TRUE(waitUntil([page] { return page->findChild<QPushButton*>(QStringLiteral("coupon_use")) != nullptr; }));
    QWidget* row = page->findChild<QWidget*>(QStringLiteral("coupon_SAVE20"));
    ASSERT_NE(row, nullptr);
    // The button is looked up inside the SAVE20 row, because a search from the page could return
    // another coupon's button of the same name.
    row->findChild<QPushButton*>(QStringLiteral("coupon_use"))->click();
    ASSERT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("store"); }));
    EXPECT_EQ(root->router().top().extra.toMap().value("coupon"), "SAVE20");
}

// A form without a route code reads the clipboard and passes what it finds through the global
// launch parameters. The code reaches the field only when the link carries both "sc" and "u"; with
// "sc" alone the parameters are stored but the field stays empty.
TEST_F(RewardsPagesTest, TheRedeemFieldTakesAStoreCreditLinkFromTheClipboard)
{
    struct Case {
        const char* clipboard;
        QString field;
    };
    const Case cases[] = {
        {"https://www.example.org/gift?sc=SC-ALICE-2&u=1001", "SC-ALICE-2"},
        {"https://www.example.org/gift?sc=SC-ALICE-2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clipboard);
        // Launch parameters are global. Left over from the previous case, they would satisfy the
        // wait below before this form had read its own clipboard.
        clearLaunchParams();
        auto clipboard = std::make_shared<FakeClipboard>(QString::fromLatin1(c.clipboard));
        // std::nullopt stands for "the route gave no code", which is what sends the form to the
        // clipboard.
        RedeemCodeForm form(pageServices(), std::nullopt, clipboard);
        ASSERT_TRUE(waitUntil([&] { return !launchParams().isEmpty(); }));
        EXPECT_EQ(form.field()->text(), c.field);
    }
    clearLaunchParams();
    // This text has both "sc" and "u", so the form would take it if it looked. Empty parameters at
    // the end thus show that the clipboard was not used, not that its text was unsuitable.
    auto clipboard = std::make_shared<FakeClipboard>(QStringLiteral("x?sc=A&u=1"));
    RedeemCodeForm given(pageServices(), QStringLiteral(""), clipboard);
    // Lets work already queued by the constructor run, so that a clipboard read posted to the
    // event loop would show up before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(launchParams().isEmpty()) << "a route code, even an empty one, leaves the clipboard alone";
}

TEST_F(RewardsPagesTest, TheRedeemFormChecksBeforeItSends)
{
    // The empty code counts as given, so the clipboard plays no part and each case starts from
    // what it types.
    CouponCentre* page = openPage<CouponCentre>(QStringLiteral("redeem"), {{"code", ""}});
    RedeemCodeForm* form = page->storeCreditTab()->form();
    struct Case {
        QString typed;
        QString message;
        // The backend's refusal in place of its own answer, if any; its own
        // reasons are shown as they come.
        const char* refusal = nullptr;
    };
    // The first two cases stop in the form. " NOPE-1 " goes out and meets the backend's own
    // refusal, and "NOPE-2" gets the raw reason "record not found"; both show the translated
    // invalid-code text. For SC-ALICE-1 the backend's reason "card used" is shown unchanged.
    const Case cases[] = {
        {"   ", text("redemption_code_required")},
        {"GIFT#1", text("invalid_character")},
        {" NOPE-1 ", text("redemption_code_invalid")},
        {"NOPE-2", text("redemption_code_invalid"), "record not found"},
        {"SC-ALICE-1", "card used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The override has to be in place before the click, since the click starts the request it
        // answers. Cases without a refusal reach the backend's normal handling.
        if (c.refusal) {
            backend::Override refusal;
            refusal.data = Json{{"status", "fail"}, {"reason", c.refusal}}.dump();
            backend().server->pushOverride("/api/v3/store_credit/redeem", refusal);
        }
        form->field()->setText(c.typed);
        form->findChild<QPushButton*>(QStringLiteral("redeem_button"))->click();
        ASSERT_TRUE(waitUntil([this] { return !dialogTexts().isEmpty(); }));
        // The list holds the title first and then the single line, so this also checks that no
        // further line is shown.
        EXPECT_EQ(dialogTexts(), (QStringList{text("redeem_failed"), c.message}));
        // An open dialog would satisfy the next case's wait at once, and its old texts would be
        // compared with the new message.
        closeDialog();
        EXPECT_EQ(form->field()->text(), c.typed) << "a failure keeps the typed code";
    }
    // Of the five cases two end before a request, leaving three entries in order: NOPE-1, NOPE-2,
    // SC-ALICE-1. The first is logged without its surrounding spaces, although the field still
    // shows them.
    const auto sent = backend().logOf("/api/v3/store_credit/redeem");
    ASSERT_EQ(sent.size(), 3u) << "blanks and \"#\" send nothing";
    EXPECT_EQ(sent[0]["params"]["cardno"], "NOPE-1");
    EXPECT_EQ(sent[2]["params"]["cardno"], "SC-ALICE-1");
}

TEST_F(RewardsPagesTest, ADoublePressRedeemsOnceAndTheSuccessEmptiesTheField)
{
    CouponCentre* page = openPage<CouponCentre>(QStringLiteral("redeem"), {{"code", "GIFT-0001"}});
    RedeemCodeForm* form = page->storeCreditTab()->form();
    auto* button = form->findChild<QPushButton*>(QStringLiteral("redeem_button"));
    // Both clicks run without the event loop in between, so the second arrives before any reply to
    // the first can be handled.
    button->click();
    button->click();
    ASSERT_TRUE(waitUntil([this] { return dialogTexts().contains(text("redeem_success")); }));
    EXPECT_EQ(backend().logOf("/api/v3/store_credit/redeem").size(), 1u);
    // Checked while the success dialog is still open: the form stops being busy without waiting
    // for the dialog to be dismissed.
    EXPECT_FALSE(form->busy());
    closeDialog();
    EXPECT_TRUE(waitUntil([form] { return form->field()->text().isEmpty(); })) << "the success empties the field";
}

TEST_F(RewardsPagesTest, CardRowsByState)
{
    CouponCentre* page = openPage<CouponCentre>(QStringLiteral("couponCenter"), {{"tab", "1"}});
    ASSERT_TRUE(waitUntil([page] { return page->findChildren<StoreCreditCardItem*>().size() == 3; }));
    const auto stateOf = [page](const char* number) {
        auto* row = page->findChild<StoreCreditCardItem*>(QStringLiteral("store_credit_card_") + QLatin1String(number));
        return row ? row->findChild<QLabel*>(QStringLiteral("store_credit_state"))->text() : QStringLiteral("<none>");
    };
    // Expected texts are resolved from a list of keys through the loaded locale, so the test does
    // not hard-code the English wording.
    const auto firstOf = [](const QStringList& keys) { return translateFirstOf(AppModels::instance().locale(), keys); };
    EXPECT_EQ(stateOf("SC-ALICE-2"), firstOf({"store_credit_unused_label", "unused"}));
    EXPECT_EQ(stateOf("SC-ALICE-1"), firstOf({"store_credit_used_label", "used"}));
    EXPECT_EQ(stateOf("SC-ALICE-3"), firstOf({"store_credit_expired_label", "expired"}));
    const QList<StoreCreditCardItem*> rows = page->findChildren<StoreCreditCardItem*>();
    EXPECT_EQ(rows.first()->objectName(), "store_credit_card_SC-ALICE-2") << "unused cards first";
    auto* count = page->findChild<QLabel*>(QStringLiteral("store_credits_count"));
    // Only one of alice's three cards is unused, so the label must contain a 1; a count of all
    // cards would read 3.
    EXPECT_TRUE(count->text().contains(QLatin1Char('1'))) << count->text().toStdString();

    // The row itself takes the click, with no button involved, so a real mouse event is sent to
    // it.
    QTest::mouseClick(rows.first(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("giftCode"); }));
    // The route's extra holds the card in encoded form and must be decoded before it can be read
    // as a StoreCredit. The history page opens the same route with just a card number under
    // "card_no".
    EXPECT_EQ(decodeRouteExtra(root->router().top().extra).toMap().value("card").value<StoreCredit>().number,
              "SC-ALICE-2");
}

TEST_F(RewardsPagesTest, HistoryRowsShowDateActivityCardAndPoints)
{
    root->router().push(QStringLiteral("shareHistory"));
    // Rows are numbered from 0, so the label of row 3 marks the point where all four rows checked
    // below exist.
    ASSERT_TRUE(waitUntil(
        [this] { return root->currentPage() && root->currentPage()->findChild<QLabel*>("history_points_3"); }));
    QWidget* page = root->currentPage();
    const auto cellText = [page](const QString& name) {
        auto* label = page->findChild<QLabel*>(name);
        return label ? label->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(cellText("history_activity_0"), "Redeemed: A week for points");
    EXPECT_EQ(cellText("history_points_0"), "-15");
    EXPECT_TRUE(page->findChild<QLabel*>("history_points_0")->alignment().testFlag(Qt::AlignRight));
    EXPECT_EQ(cellText("history_date_3"), text("not_applicable")) << "the undated entry is last";
    // SetUp clears the request log as its last step, so the single entry belongs to this page's
    // opening.
    EXPECT_EQ(backend().logOf("/api/v3/user/points_history").size(), 1u);
    user->notifyListeners();
    EXPECT_EQ(backend().logOf("/api/v3/user/points_history").size(), 1u) << "a notification alone fetches nothing";

    // The card cell is a button that hands the gift-code route only the number, as plain text
    // under "card_no".
    auto* tag = page->findChild<QPushButton*>("history_card_0");
    ASSERT_NE(tag, nullptr);
    tag->click();
    ASSERT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("giftCode"); }));
    EXPECT_EQ(root->router().top().extra.toMap().value("card_no"), "SC-ALICE-2");
}

TEST_F(RewardsPagesTest, HistoryActivityTexts)
{
    QTemporaryDir tables;
    QFile file(tables.filePath(QStringLiteral("t_history.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"act": "A {{item}} {{activityStatus}}", "act_gift": "G {{rewardType}}", "act_gift_type": "present",
                  "act_done": "finished", "wd": "W {{amount}}", "not_applicable": "n/a"})");
    // The QFile stays in scope for the whole test, so it must be closed by hand; otherwise the
    // locale could read the table before the buffered text is written.
    file.close();
    AppModels::instance().locale().loadBuiltInTable(tables.path(), QStringLiteral("t_history"));
    AppModels::instance().locale().setLanguageCode(QStringLiteral("t_history"));
    struct Case {
        Json entry;
        QString shown;
    };
    // Lookup keys are built from the activity: status "done" finds "act_done" and shows
    // "finished", while "odd" has no "act_odd" and is shown raw. With reward type "gift" the
    // template is "act_gift" and its word comes from "act_gift_type". An amount given as the text
    // "12.5" is formatted as money, and an activity without a translation shows its own key.
    const Case cases[] = {
        {Json{{"activity", "act"}, {"activityItem", "X"}, {"status", "done"}}, "A X finished"},
        {Json{{"activity", "act"}, {"activityItem", "X"}, {"status", "odd"}}, "A X odd"},
        {Json{{"activity", "act"}, {"reward_type", "gift"}}, "G present"},
        {Json{{"activity", "wd"}, {"rmb", "12.5"}},
         "W " + formatMoney(QStringLiteral("en"), 12.5, QStringLiteral("rmb"))},
        {Json{{"activity", "unknown_key"}}, "unknown_key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        EXPECT_EQ(historyActivityText(c.entry, QStringLiteral("en")), c.shown);
    }
    // An entry without a status shows the not-applicable text, not an empty one.
    EXPECT_EQ(historyStatusText(Json{{"activity", "act"}}), "n/a");
}

TEST_F(RewardsPagesTest, ReferPageShowsTheFirstConfiguredLink)
{
    struct Case {
        const char* name;
        Json config;
        QString link;
        bool code;
    };
    // The keys are tried from top to bottom, so the first case ignores its other two links. The
    // last link has 18 + 4000 = 4018 characters, more than the 2953 bytes the largest QR code can
    // hold, so it is shown without a code.
    const Case cases[] = {
        {"refer link first",
         Json{{"refer_app_link", "https://a.example/app"},
              {"computer_refer_mobile", "https://b.example"},
              {"official_web_domain", "https://c.example"}},
         "https://a.example/app", true},
        {"web domain alone", Json{{"official_web_domain", "https://c.example"}}, "https://c.example", true},
        {"none", Json::object(), "", false},
        {"too long for a code", Json{{"refer_app_link", "https://a.example/" + std::string(4000, 'x')}},
         QStringLiteral("https://a.example/") + QString(4000, QLatin1Char('x')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent key answers nullopt, not a null value, which lets the page move on to its next
        // key. The lambda refers to the loop's case, so it must not outlive the iteration; the
        // page built below is destroyed with it.
        const ConfigValueSource values = [&c](const QString& key) -> std::optional<Json> {
            return c.config.contains(key.toStdString()) ? std::optional<Json>(c.config[key.toStdString()])
                                                        : std::nullopt;
        };
        ReferAppPage page(root->context(), {}, values);
        EXPECT_EQ(page.link(), c.link);
        EXPECT_EQ(page.findChild<QLabel*>("refer_qr_code") != nullptr, c.code);
        // The copy button depends on the link alone, not on the code: an overlong link can still
        // be copied and gets the fallback label, while no link at all leaves neither code nor
        // button.
        EXPECT_EQ(page.findChild<QPushButton*>("refer_copy") != nullptr, !c.link.isEmpty());
        if (!c.link.isEmpty() && !c.code) {
            EXPECT_NE(page.findChild<QLabel*>("refer_qr_fallback"), nullptr);
        }
    }
}

}  // namespace
}  // namespace app::testing
