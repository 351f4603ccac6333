/*
 * Runs the headless start and its helpers against recording fakes, then checks what they asked
 * for: the messages sent to a UI, the API hosts tried and the scheduled_process_run event. The
 * fixture passes the same shared fakes to each run, so a test reads back what the code under test
 * left in them. A fake UI must exist before the run starts, because it is found by a port name
 * made from the bundle id. The wait for its answer ends only when a test advances the fake timer.
 */
#include "foundation/headless_start.h"

#include "foundation/message_port.h"

#include "harness/fake_platform.h"
#include "harness/navigation_test_fixture.h"

#include <QCoreApplication>

namespace app::testing {
namespace {

// Feeds both the fake UI's port name and the environment's bundle id. If the two differed, the run
// would not find the UI.
constexpr auto bundleId = "com.tamblor.app";

// Each coroutine records its call and returns without suspending, so no test has to wait for these
// services.
class FakeHeadlessServices final : public HeadlessServices {
public:
    QCoro::Task<> startServices() override
    {
        steps.append(QStringLiteral("start"));
        co_return;
    }
    QCoro::Task<> loadStoredState() override
    {
        steps.append(QStringLiteral("load"));
        co_return;
    }
    QString currentApiHost() const override { return current; }
    bool userIsAdmin() const override { return admin; }
    QStringList storedApiHosts() const override { return stored; }
    QCoro::Task<bool> refreshConfig(QString host, QString state) override
    {
        // One entry per attempt, host and state joined by a space: "a.example bp" is one try of
        // a.example with state "bp".
        refreshes.append(host + QLatin1Char(' ') + state);
        // A host succeeds only if the test listed it, so by default every refresh fails.
        co_return succeeding.contains(host);
    }
    QCoro::Task<> recheckApiHosts() override
    {
        ++rechecks;
        co_return;
    }

    QStringList steps;
    QString current = QStringLiteral("a.example");
    bool admin = false;
    // The current host is in this list too, yet the runs below expect it to be tried once:
    // a.example, then c.example.
    QStringList stored{QStringLiteral("a.example"), QStringLiteral("c.example")};
    QStringList succeeding;
    QStringList refreshes;
    int rechecks = 0;
};

// Keeps the task ids in order and with repeats, so a task finished twice would show.
class FakeBackgroundFetch final : public BackgroundFetch {
public:
    void finish(const QString& taskId) override { finished.append(taskId); }
    QStringList finished;
};

// A running UI: its port answers each first message with `state`, or not at
// all when `state` is empty, and keeps every message it got.
class FakeUi final {
public:
    explicit FakeUi(QString answerState, QVariant frequency = QVariant())
        : port_(MessagePort::open(uiPortName(QString::fromLatin1(bundleId))))
    {
        // The lambda holds `this`, so the object must stay where it was built: a copy would share
        // the port, but its own `received` would stop growing.
        QObject::connect(port_.get(), &MessagePort::received, port_.get(),
                         [this, answerState, frequency](const QVariantMap& message) {
                             // Recorded before the checks for a reply, so a UI that stays silent
                             // still shows what it was asked.
                             received.append(message);
                             const auto reply =
                                 MessagePort::lookUp(message.value(QStringLiteral("sendPort")).toString());
                             if (!reply || answerState.isEmpty())
                                 return;
                             QVariantMap answer{{QStringLiteral("state"), answerState}};
                             if (frequency.isValid())
                                 answer.insert(QStringLiteral("scheduleFrequency"), frequency);
                             reply->send(answer);
                         });
    }

    QList<QVariantMap> received;

private:
    std::shared_ptr<MessagePort> port_;
};

class HeadlessStartTest : public NavigationTest {
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        // The headless state lives outside the fixture. It is cleared here and in TearDown so that
        // isHeadless() cannot carry over from one test to the next.
        resetHeadlessState();
        timer_ = std::make_shared<FakeDelayTimer>(*clock_);
    }
    void TearDown() override
    {
        resetHeadlessState();
        NavigationTest::TearDown();
    }

    // Built anew on each call but over the same fakes, so a second run in one test adds to the
    // records of the first.
    HeadlessEnvironment environment()
    {
        return {.services = services_,
                .notifications = nullptr,
                .timer = timer_,
                .bundleId = QString::fromLatin1(bundleId),
                .configInterval = interval_,
                .clock = clock_.get()};
    }

    // Gives the first matching event, so a test that logs several runs must clear the events in
    // between. Without a match it returns a null Json, on which value() throws instead of using
    // its default.
    Json scheduledRun() const
    {
        for (const auto& [name, parameters] : analytics_->events)
            if (name == QLatin1String("scheduled_process_run"))
                return parameters;
        return Json();
    }

    std::shared_ptr<FakeHeadlessServices> services_ = std::make_shared<FakeHeadlessServices>();
    std::shared_ptr<FakeDelayTimer> timer_;
    QList<int> scheduled_;
    // Declared after scheduled_, which its callback fills: members go in reverse order, so the
    // list outlives the fixture's hold on the interval.
    std::shared_ptr<ConfigUpdateInterval> interval_ =
        std::make_shared<ConfigUpdateInterval>([this](int minutes) { scheduled_.append(minutes); });
};

TEST_F(HeadlessStartTest, AnActiveUiAnswersAndNoConfigurationIsFetched)
{
    FakeUi ui(QStringLiteral("AppLifecycleState.resumed"), 30);
    run(runHeadlessStart(QStringLiteral("background"), environment()));

    EXPECT_TRUE(isHeadless());
    EXPECT_EQ(services_->steps, (QStringList{QStringLiteral("start"), QStringLiteral("load")}));
    ASSERT_EQ(ui.received.size(), 1);
    const QVariantMap first = ui.received[0];
    EXPECT_EQ(first.value(QStringLiteral("loadConfig")), QVariant(true));
    EXPECT_EQ(first.value(QStringLiteral("forceConfig")), QVariant(false));
    EXPECT_EQ(first.value(QStringLiteral("reloadSharedPref")), QVariant(false));
    // The type is the run name, " - " and the part of the state after its dot:
    // "AppLifecycleState.resumed" gives "resumed".
    EXPECT_EQ(scheduledRun().value("type", ""), "background - resumed");
    EXPECT_EQ(interval_->minutes(), 30);
    EXPECT_EQ(scheduled_, QList<int>{30}) << "the schedule follows the UI's interval";
    EXPECT_TRUE(services_->refreshes.isEmpty());
    EXPECT_EQ(services_->rechecks, 0);
}

TEST_F(HeadlessStartTest, AnInactiveUiIsToldToReloadAfterTheRefresh)
{
    FakeUi ui(QStringLiteral("AppLifecycleState.paused"));
    services_->admin = true;
    settings_->setString(QStringLiteral("host"), QStringLiteral("b.example"));
    services_->succeeding = {QStringLiteral("c.example")};
    run(runHeadlessStart(QStringLiteral("Background"), environment()));
    // Lets a message still queued for the UI's port arrive before the count below.
    QCoreApplication::processEvents();

    // The order is the current host, the one from the "host" setting, then the stored ones. "bp"
    // is made of the small first letters of "Background" and "paused"; a run without a UI ends in
    // "h" for "headless".
    EXPECT_EQ(
        services_->refreshes,
        (QStringList{QStringLiteral("a.example bp"), QStringLiteral("b.example bp"), QStringLiteral("c.example bp")}));
    ASSERT_EQ(ui.received.size(), 2);
    EXPECT_EQ(ui.received[1], (QVariantMap{{QStringLiteral("reloadSharedPref"), true}}));
    // One success is enough to leave out the recheck, although two hosts failed before it.
    EXPECT_EQ(services_->rechecks, 0);
    EXPECT_EQ(scheduledRun().value("type", ""), "Background - paused");
    EXPECT_TRUE(settings_->containsKey(QStringLiteral("backgroundLastRun")));
}

TEST_F(HeadlessStartTest, WithoutAnAnswerWithin3SecondsTheRunFetchesItself)
{
    // The braces matter: with round brackets this line would declare a function instead of an
    // object.
    FakeUi ui{QString()};
    auto running = runHeadlessStart(QStringLiteral("background"), environment());
    // Waits until the question has reached the UI before any time passes. The cap of 100 turns
    // lets a broken run fail instead of hanging the test.
    for (int turn = 0; turn < 100 && ui.received.isEmpty(); ++turn)
        QCoreApplication::processEvents();
    ASSERT_EQ(ui.received.size(), 1);
    // Each move is let through before the next: the fake timer's wake-ups are
    // queued, and a second one queued for the same wait would find it gone.
    timer_->advance(2999);
    QCoreApplication::processEvents();
    EXPECT_FALSE(running.isReady());
    // 2999 + 1 makes exactly 3000 ms, which already counts as the end of the wait.
    timer_->advance(1);
    for (int turn = 0; turn < 100 && !running.isReady(); ++turn)
        QCoreApplication::processEvents();
    ASSERT_TRUE(running.isReady());
    EXPECT_EQ(scheduledRun().value("type", ""), "background - headless");
    EXPECT_EQ(services_->refreshes, (QStringList{QStringLiteral("a.example bh"), QStringLiteral("c.example bh")}));
    EXPECT_EQ(services_->rechecks, 1) << "every host failed";
}

TEST_F(HeadlessStartTest, WithoutAUiAFutureNextConfigOnlyLogsTheRun)
{
    // A nextConfig 600 seconds ahead holds back the fetch but not the log entry; one second in the
    // past, as set further down, lets the fetch through.
    settings_->setString(QStringLiteral("nextConfig"), clock_->now().addSecs(600).toString(Qt::ISODateWithMs));
    run(runHeadlessStart(QStringLiteral("background"), environment()));
    EXPECT_EQ(analytics_->names(), QStringList{QStringLiteral("scheduled_process_run")});
    EXPECT_TRUE(services_->refreshes.isEmpty());
    EXPECT_EQ(services_->rechecks, 0);

    settings_->setString(QStringLiteral("nextConfig"), clock_->now().addSecs(-1).toString(Qt::ISODateWithMs));
    services_->succeeding = {QStringLiteral("a.example")};
    run(runHeadlessStart(QStringLiteral("fcm"), environment()));
    // c.example is stored as well but not tried, because the hosts are gone through only until one
    // succeeds.
    EXPECT_EQ(services_->refreshes, QStringList{QStringLiteral("a.example fh")});
}

TEST_F(HeadlessStartTest, TheBackgroundFetchEntryAlwaysFinishesItsTask)
{
    FakeBackgroundFetch fetch;
    // With the flag true none of the start steps run, yet the task is still finished.
    run(handleBackgroundFetch(QStringLiteral("t1"), true, environment(), fetch));
    EXPECT_TRUE(services_->steps.isEmpty());
    run(handleBackgroundFetch(QStringLiteral("t2"), false, environment(), fetch));
    EXPECT_EQ(services_->steps.first(), QStringLiteral("start"));
    EXPECT_EQ(fetch.finished, (QStringList{QStringLiteral("t1"), QStringLiteral("t2")}));
}

TEST_F(HeadlessStartTest, ScheduledRunsReportTheMinutesAndTheLastRunToTheMinute)
{
    const QString format = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
    // 63 minutes and 35 seconds ago. The expected duration is 63, so only whole minutes count, and
    // the first 16 characters of the stamp reach just to its minutes.
    const QString previous = clock_->now().toLocalTime().addSecs(-(63 * 60 + 35)).toString(format);
    // "value" arrives as 1 or 0: the analytics service sends flags as numbers.
    const struct {
        const char* name;
        std::optional<QString> previous;
        Json expected;
    } cases[] = {
        {"first run",
         std::nullopt,
         {{"value", 1}, {"type", "Foreground - resumed"}, {"duration", 0}, {"last_run", ""}}},
        {"an hour ago",
         previous,
         {{"value", 0},
          {"type", "Foreground - resumed"},
          {"duration", 63},
          {"last_run", previous.left(16).toStdString()}}},
        {"unreadable counts as now",
         QStringLiteral("yesterday"),
         {{"value", 0}, {"type", "Foreground - resumed"}, {"duration", 0}, {"last_run", "yesterday"}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        analytics_->events.clear();
        // The run before has written this key itself, so the first-run case needs it removed and
        // the others need it replaced.
        if (testCase.previous)
            settings_->setString(QStringLiteral("foregroundLastRun"), *testCase.previous);
        else
            settings_->remove(QStringLiteral("foregroundLastRun"));
        run(logScheduledRun(QStringLiteral("Foreground"), QStringLiteral("resumed"), *clock_));
        EXPECT_EQ(scheduledRun(), testCase.expected);
        const QString written = settings_->getString(QStringLiteral("foregroundLastRun")).value_or(QString());
        // The stamp is local time without a zone mark, so reading it back as local time must give
        // the same instant to the millisecond.
        EXPECT_EQ(QDateTime::fromString(written, Qt::ISODateWithMs), clock_->now()) << written.toStdString();
        EXPECT_FALSE(written.endsWith(QLatin1Char('Z')));
    }
    analytics_->events.clear();
    run(logScheduledRun(QStringLiteral("fcm"), QString(), *clock_));
    // An empty state leaves out the dash but keeps the space after the name.
    EXPECT_EQ(scheduledRun().value("type", ""), "fcm ");
}

// The text is kept up to the dot's position minus three: with the dot at 19, 16 characters stay,
// which drops ":05.678". At position 3 nothing is left. When the result is negative, as for "ab.c"
// or a text without a dot, the whole text stays.
TEST(LastRunTextTest, CutsThreeCharactersBeforeTheFirstDot)
{
    const struct {
        const char* stamp;
        const char* cut;
    } cases[] = {
        {"2026-01-02T03:04:05.678", "2026-01-02T03:04"},
        {"2026-01-02T03:04:05", "2026-01-02T03:04:05"},
        {"ab.c", "ab.c"},
        {"abc.d", ""},
        {"abcd.e", "a"},
        {"", ""},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(lastRunText(QString::fromLatin1(testCase.stamp)), QString::fromLatin1(testCase.cut))
            << testCase.stamp;
}

}  // namespace
}  // namespace app::testing
