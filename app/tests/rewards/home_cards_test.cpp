// The rewards' home cards on a real app root over testing/backend in-process
// (real HTTPS): the check-in card's refusal dialogs and events, one request
// for two taps, the success from the reply when the reload after it fails,
// a card gone during the configuration refresh, and the share card's route
// and focus look.
#include "account/access_model.h"
#include "account/user_model.h"
#include "backend/api_exception.h"
#include "backend/config_service.h"
#include "backend/host_lists.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/startup.h"
#include "foundation/startup_loads.h"
#include "foundation/user_account.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/root_navigation_context.h"
#include "rewards/model/rewards_records.h"
#include "rewards/pages/checkin_card.h"
#include "rewards/pages/share_home_card.h"

#include "rewards_widget_fixture.h"

#include <QLabel>
#include <QPushButton>

namespace app::testing {
namespace {

// Drives the check-in card and the share card and checks what reaches the user, the event log and
// the backend. One test hands the check-in card ready-made refusals, so no request is needed to
// reach each dialog; two others click it and let the request run against the in-process backend.
// The cards are built directly from the fixture's page services or navigation context rather than
// found on a page. Dialogs open on the shared root and events pile up in one log, so dialogs are
// closed between steps and events are counted from a known start.
class HomeCardsTest : public RewardsWidgetFixture {};

TEST_F(HomeCardsTest, RefusalsPickTheirTitlesMessagesAndEventTypes)
{
    CheckinCard card(pageServices());
    // The server's time is UTC and the dialog shows local time, so the expected text is converted
    // the same way and holds in any time zone: 08:30 UTC reads 10:30 at two hours ahead.
    const QString next =
        QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // The expected texts are worked out here, before the loop merges the variant translations, so
    // the earlier "vip" rows hold the general wording. A next time in year 1 counts as none: that
    // row expects the same empty value as the row that lacks the field.
    const struct {
        const char* name;
        Json data;
        QString title;
        QString message;
        // An empty optional means the event must carry no "type" key at all.
        std::optional<std::string> type;
        bool warning;
    } cases[] = {
        {"not access",
         {{"status", "fail"}, {"reason", "not access"}},
         text("checkin_not_needed_title"),
         text("checkin_not_needed_msg"),
         "not needed",
         true},
        {"already, with a next time",
         {{"status", "fail"},
          {"reason", "already checkin"},
          {"error_key", "vip"},
          {"next_available_checkin_time", "2024-05-01T08:30:00Z"}},
         text("checked_in_title"),
         translateKey(
             AppModels::instance().locale(), QStringLiteral("checked_in_msg"), std::nullopt, nullptr,
             Json{{"next_available_checkin_time", next.toStdString()}, {"checkedInCount", ""}, {"checkInLimit", ""}}),
         "checked in",
         true},
        {"already, year 1",
         {{"status", "fail"},
          {"reason", "already checkin"},
          {"error_key", "vip"},
          {"next_available_checkin_time", "0001-01-01T00:00:00Z"}},
         text("checked_in_title"),
         translateKey(AppModels::instance().locale(), QStringLiteral("checked_in_msg"), std::nullopt, nullptr,
                      Json{{"next_available_checkin_time", ""}, {"checkedInCount", ""}, {"checkInLimit", ""}}),
         "checked in",
         true},
        {"already, without a next time",
         {{"status", "fail"}, {"reason", "already checkin"}, {"error_key", "vip"}},
         text("checked_in_title"),
         translateKey(AppModels::instance().locale(), QStringLiteral("checked_in_msg"), std::nullopt, nullptr,
                      Json{{"next_available_checkin_time", ""}, {"checkedInCount", ""}, {"checkInLimit", ""}}),
         "checked in",
         true},
        {"another reason",
         {{"status", "fail"}, {"reason", "device banned"}},
         text("checkin_failed_title"),
         QStringLiteral("device banned"),
         std::nullopt,
         false},
        // The server's error key picks a variant text once it is translated.
        {"already, a translated variant",
         {{"status", "fail"},
          {"reason", "already checkin"},
          {"error_key", "vip"},
          {"next_available_checkin_time", "2024-05-01T08:30:00Z"}},
         QStringLiteral("VIP check-in done"),
         QStringLiteral("Next for VIPs: ") + next,
         "checked in",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The merged texts stay in the locale for the rest of the test, so this case has to come
        // last: the rows before it send the same "vip" key and expect the general title.
        if (std::string_view(c.name) == "already, a translated variant")
            AppModels::instance().locale().mergeTable(
                QStringLiteral("en"),
                {{QStringLiteral("vip_checked_in_title"), QStringLiteral("VIP check-in done")},
                 {QStringLiteral("vip_checked_in_msg"),
                  QStringLiteral("Next for VIPs: {{next_available_checkin_time}}")}});
        // The log keeps the events of earlier cases, so each case is measured by its growth, which
        // must be exactly one.
        const size_t before = events(QStringLiteral("check_in")).size();
        card.showCheckinFailure(std::make_exception_ptr(ApiException(c.data, RequestLocale())));
        ModalOverlay* dialog = dialogNamed("checkin_failed_dialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(labelText(dialog, "popup_title"), c.title);
        EXPECT_EQ(lines(dialog), QStringList{c.message});
        EXPECT_NE(dialog->findChild<QPushButton*>(QStringLiteral("popup_action_share")), nullptr);
        const std::vector<Json> logged = events(QStringLiteral("check_in"));
        ASSERT_EQ(logged.size(), before + 1);
        EXPECT_EQ(logged.back()["value"], 0);
        EXPECT_EQ(logged.back().contains("type") ? std::optional<std::string>(logged.back()["type"].get<std::string>())
                                                 : std::nullopt,
                  c.type);
        // A dialog left open could be the one found by name in the next case.
        closeDialogs();
    }
}

TEST_F(HomeCardsTest, TwoTapsCheckInOnceAndTheReplyShowsTheSuccessWhenTheReloadFails)
{
    CheckinCard card(pageServices());
    // The card itself is never shown, so visibility is asked relative to it: would the label show
    // if the card did?
    EXPECT_FALSE(card.findChild<QLabel*>(QStringLiteral("checkin_card_status"))->isVisibleTo(&card));
    EXPECT_FALSE(card.property("counted").toBool());
    EXPECT_EQ(labelText(&card, "checkin_card_icon"), iconGlyphText(0xE158));
    // Only the user reload is made to fail; the check-in request itself still gets its normal
    // answer.
    backend::Override failure;
    failure.error = R"({"code": 500, "reason": "busy", "message": "try later"})";
    backend().server->pushOverride("/api/v3/user/get", failure);

    card.click();
    card.click();
    ModalOverlay* success = dialogNamed("checkin_success_dialog");
    ASSERT_NE(success, nullptr);
    // Requests to this path that skip the check-in are logged too, so only those with skip_checkin
    // false are counted.
    size_t checkins = 0;
    for (const Json& entry : backend().logOf("/api/v3/user/checkin"))
        checkins += entry["params"]["skip_checkin"] == false ? 1 : 0;
    EXPECT_EQ(checkins, 1u);
    EXPECT_EQ(ModalOverlay::openOn(root.get()).size(), 1) << "no failure dialog beside the success";
    // Comparing the whole list also proves that the failed reload logged no event of its own.
    EXPECT_EQ(events(QStringLiteral("check_in")), (std::vector<Json>{Json{{"value", 1}}}));
    // The reload brought no record, so this count has to come from the check-in reply.
    EXPECT_EQ(labelText(&card, "checkin_card_status"), QStringLiteral("1/5"));
    EXPECT_TRUE(card.property("counted").toBool());
    EXPECT_EQ(labelText(&card, "checkin_card_icon"), iconGlyphText(0xEF46));
    // The card must be free again here, or the click further down would not reach the server.
    EXPECT_FALSE(card.busy());
    closeDialogs();

    // The second check-in of the day is refused with the next time.
    card.click();
    ModalOverlay* refused = dialogNamed("checkin_failed_dialog");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(labelText(refused, "popup_title"), text("checked_in_title"))
        << lines(refused).join(QLatin1Char('|')).toStdString();
    // The success event is still first in the log, so only the last entry is compared.
    EXPECT_EQ(events(QStringLiteral("check_in")).back(), (Json{{"value", 0}, {"type", "checked in"}}));
}

TEST_F(HomeCardsTest, ACardGoneDuringTheConfigurationRefreshAsksNothingMore)
{
    ConfigHooks hooks;
    hooks.appContext = appContext();
    hooks.settings = [this] { return settings; };
    const auto config = std::make_shared<ConfigService>(client, std::make_shared<StaticHostLists>(hosts), hooks);
    // Raised only after the delete, so the card may ask for the client freely until then.
    bool gone = false;
    RewardsPageServices services = pageServices();
    services.config = [config] { return config; };
    services.client = [this, &gone] {
        EXPECT_FALSE(gone) << "the client is asked for once the card is gone";
        return client;
    };
    // On the heap, so that the test can destroy it in the middle of its own click handling.
    auto* card = new CheckinCard(std::move(services));
    // Any overlay on the root counts as the refresh running, so no other dialog may be open during
    // this test.
    const auto loading = [this] { return !ModalOverlay::openOn(root.get()).isEmpty(); };

    card->click();
    // Without this wait the card could be deleted before the refresh began, and the test would
    // pass without covering the case.
    ASSERT_TRUE(waitUntil(loading)) << "the refresh started";
    delete card;
    gone = true;
    // Waiting also keeps the event loop turning, so whatever follows the refresh gets its chance
    // to run without the card.
    ASSERT_TRUE(waitUntil([&] { return !loading(); })) << "the refresh ended and took its overlay along";
    // Shows that the refresh reached the server; otherwise the empty check-in log below would
    // prove little.
    EXPECT_FALSE(backend().logOf("/api/v3/configurations").empty());
    EXPECT_TRUE(backend().logOf("/api/v3/user/checkin").empty());
}

TEST_F(HomeCardsTest, TheShareCardOpensTheReferralCentre)
{
    ShareHomeCard card(root->context());
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("share_home_card_label"))->text(), text("share_home"));
    card.click();
    // "share" is the route under which the referral centre opens.
    EXPECT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("share"); }));
}

}  // namespace
}  // namespace app::testing
