// The remaining-time chip: its texts for whole days and for the last day's
// countdown, the turn-off when time or traffic runs out (only with an API
// host), the plan-expired notice once per order across a restart, and the
// press that shows the other quantity.
#include "account/widgets/remaining_chip.h"

#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/secure_settings.h"

#include "harness/app_test_fixture.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace app::testing {
namespace {

// Runs the chip's state and widget against fakes backed by the fields below. A test sets the
// inputs (left, data, oid, hostAvailable) and reads what came back in ticking, turnOffs and
// notices. The fakes capture this, so no state or chip may outlive the fixture; the tests keep
// them as locals.
class RemainingChipTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        readySettings();
        // AppModels is one instance for the whole process, so it is reset here and again in
        // TearDown, before the base fixture goes. The locale reference is taken only after this
        // reset.
        AppModels::instance().reset();
        LocaleModel& locale = AppModels::instance().locale();
        // The tests compare literal English texts such as "Data left", so both the table and the
        // language code are fixed to English.
        locale.loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        locale.setLanguageCode(QStringLiteral("en"));
    }
    void TearDown() override
    {
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }
    // The getters read the fields at each call, not at construction, so a test can change oid or
    // hostAvailable and the next recompute() sees it.
    RemainingChipServices services()
    {
        RemainingChipServices made;
        made.remainingTime = [this] { return left; };
        made.dataText = [this] { return data; };
        made.orderId = [this] { return oid; };
        made.signedIn = [] { return true; };
        made.hostAvailable = [this] { return hostAvailable; };
        made.turnOff = [this] { ++turnOffs; };
        made.setTicker = [this](bool running) { ticking = running; };
        // Closes the notice at once, within the call, so whatever waits on closed has run by the
        // time the test checks.
        made.showNotice = [this](bool, std::function<void()> closed) {
            ++notices;
            closed();
        };
        // Every state made in one test shares this store, which lets a second state stand in for
        // the app after a restart.
        made.secure = secure_;
        return made;
    }

    std::chrono::seconds left{0};
    QString data = QStringLiteral("50 GB");
    std::optional<QString> oid = QStringLiteral("9001");
    bool hostAvailable = true;
    bool ticking = false;
    int turnOffs = 0;
    int notices = 0;
};

TEST_F(RemainingChipTest, TextsForDaysTheLastDayAndTheTraffic)
{
    // From a day up the text counts whole days, with a plus for a remainder: 27h is one day and 3
    // hours, "1+ days", while 48h is just "2 days". Below a day it is h:mm:ss, and the ticker runs
    // unless nothing is left.
    const struct {
        const char* name;
        std::chrono::seconds left;
        const char* data;
        const char* time;
        bool ticks;
        bool showsData;
        bool expired;
        bool exhausted;
    } cases[] = {
        {"1 day 3 hours", 27h, "50 GB", "1+ days", false, false, false, false},
        {"exactly 2 days", 48h, "50 GB", "2 days", false, false, false, false},
        {"59:59 left", 59min + 59s, "50 GB", "0:59:59", true, false, false, false},
        {"5:07:09 left", 5h + 7min + 9s, "∞", "5:07:09", true, false, false, false},
        {"traffic used up", 48h, "0 B", "2 days", false, true, false, true},
        {"nothing left", 0s, "50 GB", "0:00:00", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        left = c.left;
        data = QString::fromUtf8(c.data);
        // A countdown row leaves this true, which would carry over into the next row.
        ticking = false;
        RemainingChipState state(services());
        state.recompute();
        EXPECT_EQ(state.timeText(), QString::fromUtf8(c.time));
        EXPECT_EQ(state.dataText(), QString::fromUtf8(c.data));
        EXPECT_EQ(state.tickerRunning(), c.ticks);
        EXPECT_EQ(ticking, c.ticks);
        EXPECT_EQ(state.showsData(), c.showsData);
        EXPECT_EQ(state.timeExpired(), c.expired);
        EXPECT_EQ(state.dataExhausted(), c.exhausted);
    }
}

TEST_F(RemainingChipTest, TheLastSecondsCountDownTurnTheTunnelOffAndNoticeOncePerOrder)
{
    // left stays at 3s through the ticks, so the falling texts show that tick() counts down by
    // itself.
    left = 3s;
    RemainingChipState state(services());
    state.recompute();
    EXPECT_EQ(state.timeText(), QStringLiteral("0:00:03"));
    state.tick();
    EXPECT_EQ(state.timeText(), QStringLiteral("0:00:02"));
    state.tick();
    EXPECT_EQ(state.timeText(), QStringLiteral("0:00:01"));
    EXPECT_EQ(turnOffs, 0);
    state.tick();
    EXPECT_EQ(state.timeText(), QStringLiteral("0:00:00"));
    EXPECT_TRUE(state.timeExpired());
    EXPECT_FALSE(ticking);
    EXPECT_EQ(turnOffs, 1);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(secure_->read(QStringLiteral("lastOid")), QStringLiteral("9001"));

    // After a restart the same order's expiry shows no notice; a new order does.
    left = 0s;
    RemainingChipState restarted(services());
    restarted.recompute();
    EXPECT_EQ(notices, 1);
    oid = QStringLiteral("9002");
    restarted.recompute();
    EXPECT_EQ(notices, 2);

    // Without an API host the tunnel stays as it is.
    hostAvailable = false;
    // Compared with a snapshot because the earlier recomputes may have raised the count already.
    const int before = turnOffs;
    restarted.recompute();
    EXPECT_EQ(turnOffs, before);
}

TEST_F(RemainingChipTest, ThePressShowsTheOtherQuantityInRedWhenUsedUp)
{
    left = 48h;
    data = QStringLiteral("0 B");
    // No recompute() follows: the checks below, turn-off included, rely on construction alone.
    RemainingChip chip(nullptr, services());
    auto* label = chip.findChild<QLabel*>(QStringLiteral("remaining_chip_label"));
    auto* value = chip.findChild<QLabel*>(QStringLiteral("remaining_chip_value"));
    EXPECT_EQ(label->text(), QStringLiteral("Data left")) << "used-up traffic comes first";
    EXPECT_EQ(value->text(), QStringLiteral("0 B"));
    EXPECT_TRUE(value->styleSheet().contains(QStringLiteral("#f44336")));
    EXPECT_EQ(turnOffs, 1);
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_EQ(label->text(), QStringLiteral("Time left"));
    EXPECT_EQ(value->text(), QStringLiteral("2 days"));
    // The red belongs to the quantity shown: 48h are left, so the time is not red although the
    // traffic is used up.
    EXPECT_FALSE(value->styleSheet().contains(QStringLiteral("#f44336")));
}

}  // namespace
}  // namespace app::testing
