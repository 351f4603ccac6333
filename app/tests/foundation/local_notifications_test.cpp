/*
 * Checks the notification service from set-up to click against a fake platform facility that the
 * fixture shares with the service under test. Set-up goes through the facility, which keeps the
 * click handler it is given; a test then calls that handler, or the service directly, and looks at
 * what was launched, pushed or reported. Clicks can only be driven through the facility after a
 * set-up has stored the handler.
 */
#include "foundation/local_notifications.h"

#include "harness/navigation_test_fixture.h"

#include <QCoreApplication>

#include <deque>
#include <stdexcept>

namespace app::testing {
namespace {

// Set-up results are scripted through `answers`, one per attempt from the front; with the queue
// empty an attempt succeeds.
class FakeNotificationFacility final : public NotificationFacility {
public:
    QCoro::Task<std::optional<bool>> initialize(ClickHandler handler) override
    {
        ++initializations;
        onClick = std::move(handler);
        // The answer is taken off the queue before `failing` is looked at, so an attempt that
        // throws uses up its scripted answer too.
        const std::optional<bool> answer = answers.empty() ? std::optional<bool>(true) : answers.front();
        if (!answers.empty())
            answers.pop_front();
        if (failing)
            throw std::runtime_error("notification service unavailable");
        co_return answer;
    }
    void loadTimeZones() override { ++timeZoneLoads; }
    std::optional<NotificationResponse> launchResponse() override { return launch; }

    int initializations = 0;
    int timeZoneLoads = 0;
    bool failing = false;
    std::deque<std::optional<bool>> answers;
    ClickHandler onClick;
    std::optional<NotificationResponse> launch;
};

class LocalNotificationsTest : public NavigationTest {
protected:
    std::shared_ptr<FakeNotificationFacility> facility_ = std::make_shared<FakeNotificationFacility>();
    // The context is looked up through the lambda at each request, so the service needs no context
    // when it is built.
    NotificationService service_{facility_, [this]() -> ContextPointer { return context_; }};
};

TEST_F(LocalNotificationsTest, SetUpWaitsForThePrivacyAgreementAndSucceedsOnce)
{
    run(service_.initLocalNotifications(false));
    EXPECT_EQ(facility_->initializations, 0);
    EXPECT_EQ(service_.setUpResult(), std::nullopt);

    facility_->failing = true;
    run(service_.initLocalNotifications(true));
    EXPECT_EQ(service_.setUpResult(), std::nullopt) << "an error leaves the result as it was";

    facility_->failing = false;
    facility_->answers = {std::nullopt};
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    run(service_.initLocalNotifications(false));
    EXPECT_EQ(service_.setUpResult(), false) << "no answer counts as false";

    // After a false result a further call tries again, and the empty queue now answers true. The
    // second call finds set-up done and leaves the facility alone.
    run(service_.initLocalNotifications(false));
    run(service_.initLocalNotifications(true));
    EXPECT_EQ(service_.setUpResult(), true);
    // Three attempts got through: the one that threw, the unanswered one and the successful one.
    // The first call stopped at the agreement, the last at the earlier success.
    EXPECT_EQ(facility_->initializations, 3);
    EXPECT_EQ(facility_->timeZoneLoads, 3);
}

TEST_F(LocalNotificationsTest, AClickOpensThePayloadAsALinkFromOutside)
{
    session_ = SessionPlaceholders{{}, QStringLiteral("SECRET"), {}, {}};
    run(service_.initLocalNotifications(true));
    ASSERT_TRUE(facility_->onClick);

    // One click per kind of link: a web address goes to the launcher, a `#` link becomes a pushed
    // route, and a `file:` link does neither.
    facility_->onClick({QStringLiteral("promo"), QStringLiteral("https://example.org/offer?t={{token}}")});
    facility_->onClick({QStringLiteral("faq"), QStringLiteral("#faq")});
    facility_->onClick({QStringLiteral("file"), QStringLiteral("file:///etc/passwd")});
    // Runs whatever the clicks have posted to the event loop before the results are counted.
    QCoreApplication::processEvents();

    ASSERT_EQ(launcher_->launched.size(), 1);
    // The session token must not reach an address that a notification supplied, even where the
    // address asks for it with `{{token}}`.
    EXPECT_FALSE(launcher_->launched[0].toString().contains(QStringLiteral("SECRET")));
    EXPECT_EQ(context_->summary(), QStringList{QStringLiteral("push faq")});
    // The refused `file:` click is still reported. The event carries the id, also as title, but
    // not the payload.
    ASSERT_EQ(analytics_->names().count(QStringLiteral("notification_click")), 3);
    EXPECT_EQ(analytics_->events.back().second, (Json{{"id", "file"}, {"title", "file"}}));
}

TEST_F(LocalNotificationsTest, ANotificationWithoutPayloadDoesNothing)
{
    service_.handleNotificationClick({QStringLiteral("empty"), std::nullopt});
    service_.handleNotificationClick({QStringLiteral("blank"), QString()});
    EXPECT_TRUE(analytics_->events.empty());
    EXPECT_TRUE(context_->operations.empty());

    // The response that started the app goes through the same click handling as a later one.
    facility_->launch = NotificationResponse{QStringLiteral("n1"), QStringLiteral("#store")};
    ASSERT_TRUE(service_.launchNotification());
    service_.handleNotificationClick(*service_.launchNotification());
    EXPECT_EQ(context_->summary(), QStringList{QStringLiteral("push store")});
}

}  // namespace
}  // namespace app::testing
