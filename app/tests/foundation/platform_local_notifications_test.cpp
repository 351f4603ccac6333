// The app's local notifications over a fake notification centre: set-up
// waits for the privacy agreement unless forced, posts before it are
// dropped, and a click opens only a payload that is present.
#include "foundation/platform_local_notifications.h"

#include "foundation/analytics_service.h"
#include "foundation/route_names.h"

#include "harness/app_test_fixture.h"
#include "harness/recording_analytics_client.h"
#include "notifications/fake_user_notification_center.h"

namespace app::testing {
namespace {

class PlatformLocalNotificationsTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        settings_ = readySettings();
        registerReady(std::make_shared<AnalyticsService>(analytics_));
        setLinkOpener([this](const QString& link) { links_.append(link); });
    }
    void TearDown() override
    {
        setLinkOpener({});
        AppTestFixture::TearDown();
    }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<RecordingAnalyticsClient> analytics_ = std::make_shared<RecordingAnalyticsClient>();
    std::shared_ptr<notifications::FakeUserNotificationCenter> center_ =
        std::make_shared<notifications::FakeUserNotificationCenter>();
    QStringList links_;
};

TEST_F(PlatformLocalNotificationsTest, SetUpWaitsForThePrivacyAgreementUnlessForced)
{
    PlatformLocalNotifications local(center_);
    run(local.initLocalNotifications(false));
    EXPECT_FALSE(local.setUpResult());
    EXPECT_FALSE(local.post(QStringLiteral("n1"), QStringLiteral("T"), QStringLiteral("B")));

    run(local.initLocalNotifications(true));
    EXPECT_EQ(local.setUpResult(), std::optional<bool>(true));
    EXPECT_TRUE(local.post(QStringLiteral("n2"), QStringLiteral("Title"), QStringLiteral("Body")));
    ASSERT_EQ(center_->requests().size(), 1u);
    EXPECT_EQ(center_->requests()[0].identifier, "n2");
    EXPECT_EQ(center_->requests()[0].body, "Body");

    PlatformLocalNotifications agreed(center_);
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    run(agreed.initLocalNotifications(false));
    EXPECT_EQ(agreed.setUpResult(), std::optional<bool>(true));
}

TEST_F(PlatformLocalNotificationsTest, AClickOpensItsPayloadAndANotificationWithoutOneDoesNothing)
{
    PlatformLocalNotifications local(center_);
    local.handleNotificationClick(QString());
    EXPECT_TRUE(links_.isEmpty());
    EXPECT_TRUE(analytics_->events.isEmpty());

    local.handleNotificationClick(QStringLiteral("https://www.example.test/news"));
    EXPECT_EQ(links_, QStringList{QStringLiteral("https://www.example.test/news")});
    EXPECT_EQ(analytics_->events, QStringList{QStringLiteral("notification_click")});
}

}  // namespace
}  // namespace app::testing
