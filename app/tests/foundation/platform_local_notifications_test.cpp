// The app's notification service over this desktop's facility and a fake
// notification centre: set-up waits for the privacy agreement unless forced,
// and posts before it are dropped.
#include "foundation/platform_local_notifications.h"

#include "harness/app_test_fixture.h"
#include "notifications/fake_notification_scheduler.h"
#include "notifications/fake_user_notification_center.h"

namespace app::testing {
namespace {

// Services in a test share one fake centre, so its request list shows whatever any of them really
// posted.
class PlatformLocalNotificationsTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        // Comes after the base set-up and gives the store in which a test can record the privacy
        // agreement.
        settings_ = readySettings();
    }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<notifications::FakeUserNotificationCenter> center_ =
        std::make_shared<notifications::FakeUserNotificationCenter>();
};

TEST_F(PlatformLocalNotificationsTest, SetUpWaitsForThePrivacyAgreementUnlessForced)
{
    auto facility = std::make_shared<PlatformNotificationFacility>(center_);
    NotificationService local(facility, {});
    // Without agreement or force, set-up does not run: its result stays unset, which differs from
    // false, and the facility turns posts away.
    run(local.initLocalNotifications(false));
    EXPECT_FALSE(local.setUpResult());
    EXPECT_FALSE(facility->post(QStringLiteral("n1"), QStringLiteral("T"), QStringLiteral("B")));

    run(local.initLocalNotifications(true));
    EXPECT_EQ(local.setUpResult(), std::optional<bool>(true));
    EXPECT_TRUE(facility->post(QStringLiteral("n2"), QStringLiteral("Title"), QStringLiteral("Body")));
    // One request, not two: n1 was dropped for good and not kept to be posted once set-up had run.
    ASSERT_EQ(center_->requests().size(), 1u);
    EXPECT_EQ(center_->requests()[0].identifier, "n2");
    EXPECT_EQ(center_->requests()[0].body, "Body");

    NotificationService agreed(std::make_shared<PlatformNotificationFacility>(center_), {});
    // Set after the service was built, so the agreement has to be read when set-up runs. This
    // service has its own facility and is not forced; the agreement alone lets it through.
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    run(agreed.initLocalNotifications(false));
    EXPECT_EQ(agreed.setUpResult(), std::optional<bool>(true));
}

TEST_F(PlatformLocalNotificationsTest, ScheduledNotificationsGoToTheSchedulerAndComeBackAsClicks)
{
    auto scheduler = std::make_shared<notifications::FakeNotificationScheduler>();
    auto facility = std::make_shared<PlatformNotificationFacility>(center_, scheduler);
    std::vector<NotificationResponse> clicks;
    scheduler->allowed = false;
    // A named handler: a temporary one handed to the coroutine would be destroyed twice by GCC 12.
    const NotificationFacility::ClickHandler record = [&clicks](const NotificationResponse& r) { clicks.push_back(r); };
    // The scheduler refuses permission, so initialize yields false. The handler is registered all
    // the same: the click further down reaches it without a second initialize.
    EXPECT_EQ(run(facility->initialize(record)), false);
    scheduler->allowed = true;
    EXPECT_EQ(run(facility->permissionEnabled()), std::optional<bool>(true));
    EXPECT_TRUE(facility->canSchedule());

    // 10:00 UTC on this day is 1767348000000 ms since the epoch. The scheduler holds a time point
    // with its own tick, so both sides are compared in milliseconds.
    const QDateTime at(QDate(2026, 1, 2), QTime(10, 0), Qt::UTC);
    facility->schedule(
        {17, QStringLiteral("Title"), QStringLiteral("Body"), at, QStringLiteral("UTC"), QStringLiteral("#store")});
    ASSERT_EQ(scheduler->scheduled.size(), 1u);
    EXPECT_EQ(scheduler->scheduled[0].id, 17);
    EXPECT_EQ(scheduler->scheduled[0].payload, "#store");
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::milliseconds>(scheduler->scheduled[0].at.time_since_epoch()).count(),
        at.toMSecsSinceEpoch());
    // The cancellation goes on to the scheduler under the same integer id that was scheduled.
    facility->cancel(17);
    EXPECT_EQ(scheduler->cancelled, std::vector<int>{17});

    scheduler->click(17, "#store");
    ASSERT_EQ(clicks.size(), 1u);
    // The scheduler's integer 17 comes back as text, while the payload is unchanged.
    EXPECT_EQ(clicks[0].id, QStringLiteral("17"));
    EXPECT_EQ(clicks[0].payload, QStringLiteral("#store"));

    // Without a scheduler nothing is scheduled and nothing is said of permission.
    PlatformNotificationFacility plain(center_);
    EXPECT_FALSE(plain.canSchedule());
    // No value means that permission is unknown here, as opposed to false for refused.
    EXPECT_EQ(run(plain.permissionEnabled()), std::nullopt);
}

}  // namespace
}  // namespace app::testing
