// The start-up page on screen: the privacy dialog as an overlay that keeps
// coming back until the user agrees, the progress shown, and the error text.
#include "foundation/widgets/startup_page.h"

#include "foundation/startup_page_state.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/modal_overlay.h"

#include "harness/fake_platform.h"
#include "harness/fake_startup_services.h"
#include "harness/fake_user_account.h"
#include "widget_test_support.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace app::testing {
namespace {

// Puts a start-up page over fakes into a plain host window. A test first prepares the settings and
// fakes, then calls showPage() and spins the event loop until the page reaches the state it wants
// to check.
class StartupPageTest : public WidgetTest {
protected:
    void SetUp() override
    {
        // The base has to go first: it makes the clock that the timer is built on and empties the
        // service locator, into which readySettings() then registers the store.
        WidgetTest::SetUp();
        settings_ = readySettings();
        timer_ = std::make_shared<FakeDelayTimer>(*clock_);
        host_.resize(420, 720);
    }

    // The page becomes a child of the host, so callers must not delete it. Both tests finish
    // changing settings and fakes before they call this.
    StartupPage* showPage()
    {
        StartupPageServices services;
        services.clock = clock_.get();
        services.hosts = hosts_;
        services.data = data_;
        services.routing = std::make_shared<FakeRoutingMode>();
        services.user = std::make_shared<FakeUserAccount>();
        services.vpn = std::make_shared<FakeStartupVpn>();
        services.notifications = std::make_shared<FakeLocalNotifications>();
        services.timer = timer_;
        services.openFirstRoute = [this](const QString& link) { opened_.append(link); };
        auto* page = new StartupPage(std::move(services), &host_);
        page->resize(host_.size());
        host_.show();
        page->show();
        return page;
    }

    // Looks in the last overlay of the host's list and gives null when none is open or it has no
    // such button. Call it again after each click, because a declined dialog is replaced by a new
    // one.
    QPushButton* dialogButton(const char* name)
    {
        const QList<ModalOverlay*> open = ModalOverlay::openOn(&host_);
        return open.isEmpty() ? nullptr : open.back()->findChild<QPushButton*>(QLatin1String(name));
    }

    QWidget host_;
    // Not handed to the page in showPage(); readySettings() has registered it in the service
    // locator.
    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<FakeDelayTimer> timer_;
    std::shared_ptr<FakeStartupHosts> hosts_ = std::make_shared<FakeStartupHosts>();
    std::shared_ptr<FakeStartupData> data_ = std::make_shared<FakeStartupData>();
    // The links given to openFirstRoute; while it is empty, the page has not moved on.
    QStringList opened_;
};

TEST_F(StartupPageTest, DecliningThePrivacyDialogShowsItAgainAndAgreeingOpensTheFirstRoute)
{
    StartupPage* page = showPage();
    // This has to be an assertion, as the next line takes the last element of the overlay list,
    // which must not be empty.
    ASSERT_TRUE(spinUntil([&] { return dialogButton("confirm_cancel_button") != nullptr; }));
    EXPECT_TRUE(ModalOverlay::openOn(&host_).back()->findChild<QLabel*>(QStringLiteral("privacy_policy_content")));
    // The dialog cannot be closed by a click outside it; the user has to answer.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("startup_progress_text"))->text(), QStringLiteral("100%"));

    dialogButton("confirm_cancel_button")->click();
    // Exactly one overlay is required, so the dialog must return without piling up on the one just
    // declined.
    ASSERT_TRUE(
        spinUntil([&] { return ModalOverlay::openOn(&host_).size() == 1 && dialogButton("confirm_delete_button"); }));
    EXPECT_TRUE(opened_.isEmpty());

    dialogButton("confirm_delete_button")->click();
    ASSERT_TRUE(spinUntil([&] { return !opened_.isEmpty(); }));
    EXPECT_EQ(opened_, QStringList{QStringLiteral("/")});
    EXPECT_EQ(settings_->getBool(QStringLiteral("privacyPolicyAgreed")), true);
    // The overlay may need further turns to go away after the route has opened, hence a wait of
    // its own.
    EXPECT_TRUE(spinUntil([&] { return ModalOverlay::openOn(&host_).isEmpty(); }));
    EXPECT_EQ(page->state().steps(), 6);

    // The folder macro is a string literal that the compiler joins with the file name. The save,
    // and with it the test, fails if that folder does not exist.
    const QString shot = QStringLiteral(SCREENSHOT_DIR "/startup-page.png");
    EXPECT_TRUE(host_.grab().save(shot)) << shot.toStdString();
}

TEST_F(StartupPageTest, AFailedLoadShowsItsErrorOnThePage)
{
    // With consent already stored the privacy dialog does not hold the page back, so an unopened
    // route comes from the failed load alone.
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    data_->configTimesOut = true;
    StartupPage* page = showPage();
    // The error label is there from the start with an empty text, so it can be looked up once and
    // then watched.
    auto* error = page->findChild<QLabel*>(QStringLiteral("startup_error"));
    ASSERT_TRUE(spinUntil([&] { return !error->text().isEmpty(); }));
    EXPECT_EQ(error->text(), QStringLiteral("configuration: no answer within 5 s"));
    EXPECT_TRUE(opened_.isEmpty());
    // Four steps of six were taken before the configuration failed.
    EXPECT_EQ(page->state().steps(), 4);
    // Four of six steps is 666.67 thousandths and 66.67 percent. Both displays cut the fraction
    // off instead of rounding, giving 666 and 66%.
    EXPECT_EQ(page->findChild<QProgressBar*>(QStringLiteral("startup_progress"))->value(), 666);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("startup_progress_text"))->text(), QStringLiteral("66%"));
}

}  // namespace
}  // namespace app::testing
