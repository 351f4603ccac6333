// The app's notification service over this desktop's facility and a fake
// notification centre: set-up waits for the privacy agreement unless forced,
// and posts before it are dropped.
#include "foundation/platform_local_notifications.h"

#include "harness/app_test_fixture.h"
#include "notifications/fake_user_notification_center.h"

namespace app::testing {
namespace {

class PlatformLocalNotificationsTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        settings_ = readySettings();
    }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<notifications::FakeUserNotificationCenter> center_ =
        std::make_shared<notifications::FakeUserNotificationCenter>();
};

TEST_F(PlatformLocalNotificationsTest, SetUpWaitsForThePrivacyAgreementUnlessForced)
{
    auto facility = std::make_shared<PlatformNotificationFacility>(center_);
    NotificationService local(facility);
    run(local.initLocalNotifications(false));
    EXPECT_FALSE(local.setUpResult());
    EXPECT_FALSE(facility->post(QStringLiteral("n1"), QStringLiteral("T"), QStringLiteral("B")));

    run(local.initLocalNotifications(true));
    EXPECT_EQ(local.setUpResult(), std::optional<bool>(true));
    EXPECT_TRUE(facility->post(QStringLiteral("n2"), QStringLiteral("Title"), QStringLiteral("Body")));
    ASSERT_EQ(center_->requests().size(), 1u);
    EXPECT_EQ(center_->requests()[0].identifier, "n2");
    EXPECT_EQ(center_->requests()[0].body, "Body");

    NotificationService agreed(std::make_shared<PlatformNotificationFacility>(center_));
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    run(agreed.initLocalNotifications(false));
    EXPECT_EQ(agreed.setUpResult(), std::optional<bool>(true));
}

}  // namespace
}  // namespace app::testing
