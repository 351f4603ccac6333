/*
 * Checks how clipboard text turns into launch parameters and what a slow clipboard does to the
 * reading. The parameters sit in one store outside the fixture, filled by the readers and read
 * back through launchParams(), so it is cleared before and after each test. The limit ends only
 * the caller's wait: the reading itself goes on and can still fill the store later.
 */
#include "foundation/launch_params.h"

#include "foundation/startup_state.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_platform.h"

#include <QCoreApplication>

namespace app::testing {
namespace {

struct ClipboardCase {
    QString text;
    LaunchParams expected;
    double progress;
};

class LaunchParamsTest : public AppTestFixture {
protected:
    static void settle()
    {
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
    }

    void SetUp() override
    {
        AppTestFixture::SetUp();
        clearLaunchParams();
    }
    void TearDown() override
    {
        clearLaunchParams();
        AppTestFixture::TearDown();
    }
};

TEST_F(LaunchParamsTest, ClipboardTextsGiveTheirParameters)
{
    // A "?" before the first "=" drops all that precedes it, while one after it belongs to the
    // value. Parts without a name or without "=" are left out, an empty value is kept, and the
    // last of two equal names wins.
    const QList<ClipboardCase> cases{
        {"https://dl.kivrun.test/page?source=abc&code=X1", {{"source", "abc"}, {"code", "X1"}}, 13},
        {"a?b?c=d&e=f", {{"c", "d"}, {"e", "f"}}, 13},
        {"x=1?y=2", {{"x", "1?y=2"}}, 13},
        {"source%3Dabc%26code%3DX", {{"source", "abc"}, {"code", "X"}}, 13},
        {"source = abc", {{"source", "abc"}}, 13},
        {"=abc&plain&k=", {{"k", ""}}, 13},
        {"a=1&a=2", {{"a", "2"}}, 13},
        {"", {}, 13},
        // Not percent-decodable: traced, progress 11, parsed as it is.
        {"source=100%&x=1", {{"source", "100%"}, {"x", "1"}}, 13},
    };
    for (const ClipboardCase& given : cases) {
        // The cases share one store, so entries of the case before would otherwise mix in.
        clearLaunchParams();
        FakeClipboard clipboard(given.text);
        QList<double> progress;
        run(readClipboardParams(clipboard,
                                std::make_shared<StartupProgress>([&](double value) { progress.append(value); })));
        EXPECT_EQ(launchParams(), given.expected) << given.text.toStdString();
        EXPECT_EQ(progress.back(), given.progress) << given.text.toStdString();
        // The value 11 is reported only for the text that cannot be decoded, and 13 still follows
        // it.
        EXPECT_EQ(progress.contains(11), given.text.contains(QStringLiteral("100%"))) << given.text.toStdString();
    }
}

TEST_F(LaunchParamsTest, TheReadingGivesUpAtTheLimitAndItsEntriesArriveLater)
{
    FakeClipboard clipboard;
    clipboard.hang();
    FakeDelayTimer timer(*clock_);
    std::optional<bool> inTime;
    // The closure outlives the coroutine that refers to its captures.
    auto body = [&]() -> QCoro::Task<> {
        inTime = co_await readClipboardParamsWithin(clipboard, timer, std::chrono::milliseconds(2000));
    };
    auto task = body();
    timer.advance(1999);
    settle();
    EXPECT_FALSE(inTime.has_value());
    timer.advance(1);
    settle();
    // Has to stop the test when there is no answer, because the next line reads the optional.
    ASSERT_TRUE(inTime.has_value());
    EXPECT_FALSE(*inTime);
    EXPECT_TRUE(launchParams().isEmpty());

    clipboard.release(QStringLiteral("source=late"));
    settle();
    EXPECT_EQ(launchParams().value(QStringLiteral("source")), QStringLiteral("late"));
}

TEST_F(LaunchParamsTest, AnAnswerWithinTheLimitIsInTime)
{
    FakeClipboard clipboard(QStringLiteral("source=abc"));
    FakeDelayTimer timer(*clock_);
    EXPECT_TRUE(run(readClipboardParamsWithin(clipboard, timer, std::chrono::milliseconds(2000))));
    EXPECT_EQ(launchParams().value(QStringLiteral("source")), QStringLiteral("abc"));
}

}  // namespace
}  // namespace app::testing
