// The notification schedule of "notification_list" on a fake scheduler and
// a fake clock: the spacing of entries without delay, the register, delays
// and their units, keys, targets and time windows, failures, permission,
// push messages and clicks.
#include "backend/local_notification_schedule.h"

#include "backend/text_cipher.h"
#include "foundation/app_context.h"
#include "foundation/local_notifications.h"
#include "foundation/platform_local_notifications.h"
#include "foundation/push_messaging.h"
#include "foundation/targeting.h"
#include "harness/navigation_test_fixture.h"
#include "notifications/fake_notification_scheduler.h"
#include "notifications/fake_user_notification_center.h"

#include <QCoreApplication>

namespace app::testing {
namespace {

using notifications::FakeNotificationScheduler;

// Feeds JSON lists through runList to a real NotificationService whose platform side is a fake
// scheduler, then reads what reached scheduler->scheduled and scheduler->cancelled. Time comes
// from clock_ and the stored appLaunchTime, so a test moves the launch instead of waiting. The
// register of handled keys lasts from run to run within one test, so an entry without delay that
// has been shown must have its key removed before it can appear again.
class LocalNotificationScheduleTest : public NavigationTest {
protected:
    void SetUp() override
    {
        // Must come first: the lines below use appContext(), clock_, settings_ and context_ from
        // the base fixture.
        NavigationTest::SetUp();
        // The version rows of TargetsVersionsAndTimeWindows compare with this number: 1.0.0 is
        // above a max_version of 0.1.0 and below a min_version of 99.0.0.
        PackageInfo package;
        package.version = QStringLiteral("1.0.0");
        appContext()->setPackageInfo(package);
        notifications = std::make_shared<NotificationService>(
            std::make_shared<PlatformNotificationFacility>(
                std::make_shared<notifications::FakeUserNotificationCenter>(), scheduler),
            [this]() -> ContextPointer { return context_; });
        // Without this step the service counts as not set up and the schedule does nothing, as
        // NothingWithoutPermissionOrAUsableList shows.
        run(notifications->initLocalNotifications(true));
        LocalNotificationHooks hooks;
        hooks.clock = clock_.get();
        hooks.refreshConfig = [this] { ++refreshes; };
        hooks.analytics = [this] { return analyticsService_; };
        // The status is read through the lambda at the time of the call, so a test can assign the
        // member between two runs without building the schedule again.
        hooks.targeting = {[] { return false; }, [this] { return std::optional<QString>(status); }, appContext()};
        schedule = std::make_unique<LocalNotificationSchedule>(settings_, notifications, std::move(hooks));
        // With the launch at the present moment, a delay counted from the launch equals the offset
        // from now that newOffsets returns.
        launchedSecondsAgo(0);
    }

    // Moves the launch relative to the fake clock and leaves the clock alone. The schedule takes
    // the launch time from this setting, so call it before the run it should affect.
    void launchedSecondsAgo(qint64 seconds)
    {
        settings_->setString(QStringLiteral("appLaunchTime"),
                             clock_->now().addSecs(-seconds).toString(Qt::ISODateWithMs));
    }
    void runList(const Json& list) { run(schedule->scheduleFromConfig(toQString(list.dump()))); }
    // Seconds from now of each notification scheduled since the last call.
    QList<qint64> newOffsets()
    {
        QList<qint64> offsets;
        const qint64 now = clock_->now().toMSecsSinceEpoch();
        // Starts at the first record not yet reported. Cancelling does not matter here: what was
        // scheduled earlier is skipped because of seen, not because it is gone.
        for (size_t i = seen; i < scheduler->scheduled.size(); ++i) {
            const auto at =
                std::chrono::duration_cast<std::chrono::milliseconds>(scheduler->scheduled[i].at.time_since_epoch());
            // Whole seconds, with the milliseconds cut off: 25400 ms from now gives 25.
            offsets.append((at.count() - now) / 1000);
        }
        seen = scheduler->scheduled.size();
        return offsets;
    }

    std::shared_ptr<FakeNotificationScheduler> scheduler = std::make_shared<FakeNotificationScheduler>();
    std::shared_ptr<NotificationService> notifications;
    std::unique_ptr<LocalNotificationSchedule> schedule;
    QString status = QStringLiteral("anonymous");
    int refreshes = 0;
    // Index of the first record in scheduler->scheduled that newOffsets has not returned yet.
    size_t seen = 0;
};

Json entry(int id, Json extra = Json::object())
{
    Json item{{"id", id}, {"title", "Title " + std::to_string(id)}, {"payload", "Body"}, {"url", "#store"}};
    // Fields in extra replace the defaults of the same name, which is how a test puts a number
    // where the title text belongs.
    item.update(extra);
    return item;
}

TEST_F(LocalNotificationScheduleTest, EntriesWithoutDelayComeFiveSecondsApartAfterTheLaunch)
{
    launchedSecondsAgo(10);
    runList(Json::array({entry(1), entry(2), entry(3)}));
    // The first slot lies 35 s after the launch. The launch was 10 s ago, so it is 25 s away, and
    // each further entry adds 5 s.
    EXPECT_EQ(newOffsets(), (QList<qint64>{25, 30, 35}));
    ASSERT_EQ(scheduler->scheduled.size(), 3u);
    EXPECT_EQ(scheduler->scheduled[0].title, "Title 1");
    EXPECT_EQ(scheduler->scheduled[0].body, "Body");
    EXPECT_EQ(scheduler->scheduled[0].payload, "#store");
    EXPECT_EQ(analytics_->named(QStringLiteral("notification_show")).size(), 3u);
    EXPECT_EQ(analytics_->events.back().second, (Json{{"id", 3}, {"title", "Title 3"}}));

    // Now 35 s after the launch is long past, so the spacing counts from the present instead: 5,
    // 10, 15.
    launchedSecondsAgo(120);
    runList(Json::array({entry(4), entry(5), entry(6)}));
    EXPECT_EQ(newOffsets(), (QList<qint64>{5, 10, 15}));
}

TEST_F(LocalNotificationScheduleTest, AnEntryWithoutDelayIsShownOnceUntilRemoved)
{
    runList(Json::array({entry(7)}));
    runList(Json::array({entry(7)}));
    EXPECT_EQ(newOffsets().size(), 1);
    // The register is keyed by the notification key as text. The presence of "7" holds back the
    // second run, although its value is false.
    EXPECT_EQ(schedule->readRegister(), (Json{{"7", false}}));

    // The word is matched without regard to case, and removing a key that is already gone changes
    // nothing. Neither run schedules the entry.
    runList(Json::array({entry(7, {{"disabled", "Remove"}})}));
    runList(Json::array({entry(7, {{"disabled", "remove"}})}));
    EXPECT_TRUE(newOffsets().isEmpty());
    EXPECT_EQ(schedule->readRegister(), Json::object());
    // With its key out of the register, the entry counts as new and is scheduled again.
    runList(Json::array({entry(7)}));
    EXPECT_EQ(newOffsets().size(), 1);

    // These values switch the entry off without showing it, again in any case, as "ON" proves.
    for (const char* off : {"true", "1", "ON"}) {
        runList(Json::array({entry(8, {{"disabled", off}})}));
        EXPECT_TRUE(newOffsets().isEmpty()) << off;
    }
}

TEST_F(LocalNotificationScheduleTest, DelayedEntriesAreRescheduledFromTheLaunchInTheirUnits)
{
    struct Row {
        Json delay;
        qint64 seconds;
    };
    // The last three rows pin the fallbacks: an unknown or absent unit means days, so "2" gives
    // 172800 s, and an unreadable amount becomes 7 in the unit given, so "soon" with "h" gives
    // 25200 s.
    const std::vector<Row> rows = {
        {{{"delay_time", "2"}, {"delay_unit", "HOURS"}}, 2 * 3600},
        {{{"delay_time", "3"}, {"delay_unit", "min"}}, 180},
        {{{"delay_time", "45"}, {"delay_unit", "s"}}, 45},
        {{{"delay_time", "2"}, {"delay_unit", "weeks"}}, 2 * 86400},
        {{{"delay_time", "2"}}, 2 * 86400},
        {{{"delay_time", "soon"}, {"delay_unit", "h"}}, 7 * 3600},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].delay.dump());
        runList(Json::array({entry(int(20 + i), rows[i].delay)}));
        EXPECT_EQ(newOffsets(), QList<qint64>{rows[i].seconds});
        // A delayed entry is only planned at this point, so no show event is logged, unlike for
        // entries without delay.
        EXPECT_TRUE(analytics_->named(QStringLiteral("notification_show")).empty());
    }
    // Every run cancels the delayed keys first and schedules them again.
    scheduler->cancelled.clear();
    runList(Json::array({entry(20, rows[0].delay)}));
    // All six keys, 20 to 25, are cancelled although the list names just 20. The five others are
    // not scheduled again, so an entry dropped from the list loses its pending notification.
    EXPECT_EQ(scheduler->cancelled.size(), rows.size());
    EXPECT_EQ(newOffsets(), QList<qint64>{2 * 3600});
}

TEST_F(LocalNotificationScheduleTest, ADelayedEntryWhoseTimeHasPassedStaysCancelled)
{
    runList(Json::array({entry(30, {{"delay_time", "1"}, {"delay_unit", "h"}})}));
    EXPECT_EQ(newOffsets().size(), 1);
    scheduler->cancelled.clear();
    // The entry was due one hour after the launch, which is now one hour in the past.
    launchedSecondsAgo(2 * 3600);
    runList(Json::array({entry(30, {{"delay_time", "1"}, {"delay_unit", "h"}})}));
    EXPECT_TRUE(newOffsets().isEmpty());
    // The cancellation still happens although nothing replaces it; otherwise the notification
    // planned by the first run would stay pending.
    EXPECT_EQ(scheduler->cancelled, std::vector<int>{30});
    EXPECT_TRUE(scheduler->pending.empty());
    // It stops qualifying: still cancelled on every run.
    runList(Json::array());
    EXPECT_EQ(scheduler->cancelled, (std::vector<int>{30, 30}));
}

TEST_F(LocalNotificationScheduleTest, KeysOfIds)
{
    EXPECT_EQ(notificationKeyOf(Json(17)), 17);
    EXPECT_EQ(notificationKeyOf(Json("17")), 17);
    // Text that is not a number is hashed into 2147483648 buckets, the count of non-negative
    // values a 32-bit int can hold.
    EXPECT_EQ(notificationKeyOf(Json("sale")), int(stringBucket(QStringLiteral("sale"), 2147483648LL)));
    EXPECT_EQ(notificationKeyOf(Json()), int(stringBucket(QStringLiteral("null"), 2147483648LL)));
    // A fraction is hashed by its text and not cut down to 17, so it does not collide with the id
    // 17.
    EXPECT_EQ(notificationKeyOf(Json(17.5)), int(stringBucket(QStringLiteral("17.5"), 2147483648LL)));

    // Entries without an id share one key: only the first is ever shown.
    Json first = entry(0);
    first.erase("id");
    Json second = first;
    second["title"] = "Second";
    runList(Json::array({first, second}));
    ASSERT_EQ(scheduler->scheduled.size(), 1u);
    EXPECT_EQ(scheduler->scheduled[0].title, "Title 0");
    // Even alone in the list the second entry stays hidden, because the first one put their shared
    // key in the register.
    runList(Json::array({second}));
    EXPECT_EQ(scheduler->scheduled.size(), 1u);
}

TEST_F(LocalNotificationScheduleTest, TargetsVersionsAndTimeWindows)
{
    const qint64 nowMs = clock_->now().toMSecsSinceEpoch();
    struct Row {
        const char* name;
        QString status;
        Json extra;
        bool shown;
    };
    // Covers the matching rules: include and exclude take a single text or a list, case is
    // ignored, "logged-out" matches anonymous but not regular, and "loggedin" matches regular but
    // not guest. Times may be epoch milliseconds or ISO text, and a start that cannot be read
    // hides the entry.
    const std::vector<Row> rows = {
        {"exclude guest, as guest", "guest", {{"exclude", "guest"}}, false},
        {"exclude guest, as vip", "vip", {{"exclude", "guest"}}, true},
        {"include logged-out, as anonymous", "anonymous", {{"include", Json::array({"Logged-Out"})}}, true},
        {"include logged-out, as regular", "regular", {{"include", Json::array({"logged-out"})}}, false},
        {"include loggedin, as regular", "regular", {{"include", Json::array({"loggedin"})}}, true},
        {"include loggedin, as guest", "guest", {{"include", "loggedin"}}, false},
        {"include the platform", "guest", {{"include", "macos"}}, true},
        {"too new for it", "guest", {{"max_version", "0.1.0"}}, false},
        {"too old for it", "guest", {{"min_version", "99.0.0"}}, false},
        {"started", "guest", {{"start_time", nowMs - 1000}}, true},
        {"not started", "guest", {{"start_time", nowMs + 60'000}}, false},
        {"ended", "guest", {{"end_time", nowMs - 1000}}, false},
        {"not ended (text)",
         "guest",
         {{"end_time", clock_->now().addDays(1).toString(Qt::ISODate).toStdString()}},
         true},
        {"unreadable start", "guest", {{"start_time", "someday"}}, false},
    };
    // Each row gets an id of its own, from 101 on; with a repeated id the register would hide
    // later rows whatever their target says.
    int id = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        status = row.status;
        runList(Json::array({entry(++id, row.extra)}));
        EXPECT_EQ(newOffsets().size(), row.shown ? 1 : 0);
    }
}

TEST_F(LocalNotificationScheduleTest, AFailedScheduleIsTriedAgainOnTheNextRun)
{
    scheduler->failing = true;
    runList(Json::array({entry(40), entry(41)}));
    EXPECT_TRUE(scheduler->scheduled.empty());
    // A key enters the register only once scheduling has worked. If it were written before, the
    // failure would hide the entry for good.
    EXPECT_EQ(schedule->readRegister(), Json::object());
    scheduler->failing = false;
    runList(Json::array({entry(40), entry(41)}));
    EXPECT_EQ(newOffsets().size(), 2);
    EXPECT_EQ(schedule->readRegister(), (Json{{"40", false}, {"41", false}}));
}

TEST_F(LocalNotificationScheduleTest, RunsWaitForEachOther)
{
    // Two applies in a row: the second sees what the first registered.
    auto first = schedule->scheduleFromConfig(toQString(Json::array({entry(50)}).dump()));
    auto second = schedule->scheduleFromConfig(toQString(Json::array({entry(50)}).dump()));
    // The later run is awaited first, so it can finish only if it waits for the earlier one by
    // itself. Without that wait both could read a register lacking "50" and schedule it twice.
    run(std::move(second));
    run(std::move(first));
    EXPECT_EQ(scheduler->scheduled.size(), 1u);
}

TEST_F(LocalNotificationScheduleTest, NothingWithoutPermissionOrAUsableList)
{
    // The platform no longer shows notifications.
    scheduler->allowed = false;
    runList(Json::array({entry(60), entry(61, {{"delay_time", "1"}})}));
    EXPECT_TRUE(scheduler->scheduled.empty());
    // Without permission the run stops before it touches the platform, for the delayed entry 61 as
    // well.
    EXPECT_TRUE(scheduler->cancelled.empty());
    scheduler->allowed = true;

    // Never set up.
    auto never = std::make_shared<NotificationService>(
        std::make_shared<PlatformNotificationFacility>(std::make_shared<notifications::FakeUserNotificationCenter>(),
                                                       scheduler),
        nullptr);
    // Permission is back and the scheduler is the shared one, so the missing
    // initLocalNotifications call is what keeps this schedule idle.
    LocalNotificationSchedule unset(settings_, never, {});
    run(unset.scheduleFromConfig(toQString(Json::array({entry(62)}).dump())));
    run(unset.scheduleFromConfig(std::nullopt));
    EXPECT_TRUE(scheduler->scheduled.empty());

    // Lists that cannot be read leave the register as it was.
    settings_->setString(QStringLiteral("storedNotifications"), QStringLiteral(R"({"9": true})"));
    // In turn: no JSON at all, an object instead of an array, an element that is not an object,
    // and a title that is not text.
    for (const QString& bad : {QStringLiteral("not json"), QStringLiteral("{}"), QStringLiteral("[1]"),
                               toQString(Json::array({entry(63, {{"title", 5}})}).dump())}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_TRUE(run(schedule->selectNotifications(bad)).isEmpty());
        EXPECT_EQ(schedule->readRegister(), (Json{{"9", true}}));
    }
    run(schedule->scheduleFromConfig(std::nullopt));
    EXPECT_TRUE(scheduler->scheduled.empty());
}

TEST_F(LocalNotificationScheduleTest, PushMessagesMarkTheirNotificationAndRefresh)
{
    // A message with data but no notification part neither marks its id nor asks for a refresh.
    run(schedule->pushBackgroundHandler(PushMessage{Json{{"id", "70"}}, std::nullopt}));
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(schedule->readRegister(), Json::object());

    run(schedule->pushBackgroundHandler(PushMessage{Json{{"id", "70"}}, Json{{"title", "Sale"}}}));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(schedule->readRegister(), (Json{{"70", false}}));
    // The text id "70" of the push message and the number 70 in the list lead to the same key, so
    // the user does not get the notification twice.
    runList(Json::array({entry(70)}));
    EXPECT_TRUE(scheduler->scheduled.empty()) << "handled by the push message";

    // Without an id there is nothing to mark, but the refresh still happens.
    run(schedule->pushBackgroundHandler(PushMessage{Json::object(), Json{{"title", "No id"}}}));
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(schedule->readRegister(), (Json{{"70", false}}));
}

TEST_F(LocalNotificationScheduleTest, AClickOpensThePayload)
{
    runList(Json::array({entry(80)}));
    scheduler->click(80, "#store");
    // An empty payload opens nothing and logs no click, so the checks below find just the first
    // click.
    scheduler->click(81, "");
    // Lets work that the clicks left in the event loop run before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(context_->summary(), QStringList{QStringLiteral("push store")});
    ASSERT_EQ(analytics_->named(QStringLiteral("notification_click")).size(), 1u);
    // The click event carries the key as text in both fields, not the number and "Title 80" that
    // the show event would hold.
    EXPECT_EQ(analytics_->named(QStringLiteral("notification_click"))[0], (Json{{"id", "80"}, {"title", "80"}}));
}

}  // namespace
}  // namespace app::testing
