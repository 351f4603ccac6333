// The account and guest dialogs on a real app root: what each shows and
// where each answer leads on the root's router.
#include "account/widgets/account_dialogs.h"

#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/startup.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/root_navigation_context.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace app::testing {
namespace {

// Each case starts on a shown root with "home" at the bottom of the stack and "couponCenter" on
// top. The stack depths and page names expected in the tests count from there.
class AccountDialogsTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        AppModels::instance().reset();
        settings_ = readySettings();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        completeStartup();
        root_ = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>());
        root_->resize(420, 720);
        root_->show();
        root_->router().go(QStringLiteral("home"));
        root_->router().push(QStringLiteral("couponCenter"));
        // The page of a pushed route may not be there yet when push returns. The tests hand page()
        // to the dialogs as their host, so the set-up ends only once the page widget really is the
        // pushed one.
        ASSERT_TRUE(spinUntil([this] { return page() && page()->objectName() == QLatin1String("couponCenter"); }));
    }
    void TearDown() override
    {
        // The root goes first, so that its pages and dialogs are destroyed while the models they
        // read still exist. The startup flag and the models follow, which leaves the next case a
        // fresh start.
        root_.reset();
        resetStartupCompletion();
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }

    QWidget* page() const { return root_->currentPage(); }
    QString top() const { return root_->router().top().name; }
    // The button of the dialog on top; a closed one may wait for its deletion.
    QPushButton* button(const char* name) const
    {
        // Gives nullptr both when no dialog is open and when the top one has no button of that
        // name. The guest offer test relies on the second case to show that a button is absent.
        const QList<ModalOverlay*> open = ModalOverlay::openOn(root_.get());
        return open.isEmpty() ? nullptr : open.last()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Collects the title and the text lines of the top dialog, found by object name. Hidden labels
    // are skipped, so a label that exists but is not shown does not count, and with no dialog open
    // the list is empty.
    QStringList lines() const
    {
        QStringList texts;
        const QList<ModalOverlay*> open = ModalOverlay::openOn(root_.get());
        if (open.isEmpty())
            return texts;
        for (const QLabel* label : open.last()->findChildren<QLabel*>())
            if (label->isVisible()
                && (label->objectName() == QLatin1String("popup_title")
                    || label->objectName() == QLatin1String("popup_line")))
                texts.append(label->text());
        return texts;
    }
    template <typename Predicate>
    static bool spinUntil(Predicate done)
    {
        // Runs the event loop for at most 2000 turns with a wait of 1 ms in each unfinished one,
        // so a condition that stays false gives up after roughly two seconds or more. The
        // predicate is called several times and once more for the result, so it must have no side
        // effects.
        for (int turn = 0; turn < 2000 && !done(); ++turn) {
            QCoreApplication::processEvents();
            if (!done())
                QTest::qWait(1);
        }
        return done();
    }
    static QString text(const char* key) { return translated(QString::fromLatin1(key)); }

    std::shared_ptr<SettingsStore> settings_;
    std::unique_ptr<AppRoot> root_;
};

// Each answer of the account-required dialog: sign-up opens "code", the
// extra button "login"; with a page to replace they take its place.
TEST_F(AccountDialogsTest, AccountRequiredAnswersOpenTheAccountPages)
{
    struct Case {
        bool replacePage;
        const char* pressed;
        const char* top;
        // Depth counts every page of the stack. Pushed on top, the account page makes three: home,
        // couponCenter and itself. When it replaces couponCenter only home and the account page
        // remain, which makes two.
        int depth;
    };
    const Case cases[] = {
        {false, "popup_dismiss_button", "code", 3},
        {false, "popup_action_login", "login", 3},
        {true, "popup_dismiss_button", "code", 2},
        {true, "popup_action_login", "login", 2},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.pressed);
        // Each round goes back to the same two pages. Without this the account page opened by the
        // round before would still be on the stack and the expected depth would be wrong.
        root_->router().go(QStringLiteral("home"));
        root_->router().push(QStringLiteral("couponCenter"));
        ASSERT_TRUE(spinUntil([this] { return top() == QLatin1String("couponCenter"); }));
        // The task runs inside this call until it waits for the answer, so the dialog can be
        // checked at once without spinning. It becomes ready only after a button is pressed, and
        // by then the router has already moved.
        QCoro::Task<> shown = showAccountRequiredDialog(page(), given.replacePage);
        ASSERT_TRUE(accountDialogOpen());
        EXPECT_EQ(lines(), (QStringList{text("account_required_title"), text("account_required_msg")}));
        EXPECT_EQ(button("popup_dismiss_button")->text(), text("account_required_register"));
        EXPECT_EQ(button("popup_action_login")->text(), text("account_required_login"));
        // A second one while it is open is dropped.
        QCoro::Task<> second = showAccountRequiredDialog(page(), given.replacePage);
        EXPECT_TRUE(second.isReady());
        EXPECT_EQ(ModalOverlay::openOn(root_.get()).size(), 1);
        button(given.pressed)->click();
        ASSERT_TRUE(spinUntil([&] { return shown.isReady(); }));
        EXPECT_FALSE(accountDialogOpen());
        EXPECT_EQ(top(), QString::fromLatin1(given.top));
        EXPECT_EQ(int(root_->router().stack().size()), given.depth);
    }
}

// Dismissed without a button, the page that needs an account closes, but
// not before the delay counted from the dialog's opening.
TEST_F(AccountDialogsTest, ADismissedPromptClosesItsPageAfterTheDelay)
{
    QElapsedTimer opened;
    // Started before the prompt is asked for, so the time read at the end covers the whole delay.
    // A slow run can only make it longer, which cannot fail the lower bound.
    opened.start();
    promptSignIn(page());
    // promptSignIn hands back nothing to wait on, so the test watches for the overlay itself.
    ASSERT_TRUE(spinUntil([this] { return !ModalOverlay::openOn(root_.get()).isEmpty(); }));
    ModalOverlay* overlay = ModalOverlay::openOn(root_.get()).constFirst();
    // The point lies in the corner of the overlay, away from the dialog's buttons, so the click
    // dismisses the dialog without choosing an answer.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(spinUntil([this] { return !accountDialogOpen(); }));
    // Checked right after the dialog has gone and before the delay has run out: the page is still
    // there, and only the next wait sees it close.
    EXPECT_EQ(top(), QStringLiteral("couponCenter"));
    ASSERT_TRUE(spinUntil([this] { return top() == QLatin1String("home"); }));
    EXPECT_GE(opened.elapsed(), accountPageCloseDelay.count());

    // Without a page to close, a dismissal changes nothing.
    root_->router().push(QStringLiteral("couponCenter"));
    ASSERT_TRUE(spinUntil([this] { return top() == QLatin1String("couponCenter"); }));
    QCoro::Task<> shown = showAccountRequiredDialog(page(), false);
    QTest::mouseClick(ModalOverlay::openOn(root_.get()).constFirst(), Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(spinUntil([&] { return shown.isReady(); }));
    EXPECT_EQ(top(), QStringLiteral("couponCenter"));
}

TEST_F(AccountDialogsTest, TheGuestOfferAnswersEachChoice)
{
    // Each id serves twice: it ends the button's object name and it is the answer expected back.
    // For "guest" the button is "popup_action_guest" and the answer "guest".
    for (const char* id : {"guest", "login", "code"}) {
        std::optional<DialogAnswer> answer;
        // The lambda object dies at the end of this statement while its coroutine still waits for
        // the dialog. Host and slot are therefore parameters, which are copied into the
        // coroutine's frame; captures would dangle. The slot points to a local that outlives the
        // wait below.
        [](QWidget* host, auto* slot) -> QCoro::Task<> {
            *slot = co_await showDialogAnswer(host, guestOfferDialog());
        }(root_.get(), &answer);
        const ModalOverlay* offer = ModalOverlay::openOn(root_.get()).last();
        EXPECT_EQ(offer->findChild<QLabel*>(QStringLiteral("guest_trial_desc"))->text(), text("guest_trial_desc"));
        EXPECT_EQ(offer->findChild<QLabel*>(QStringLiteral("guest_offer_or_text"))->text(), text("connect_or_label"));
        EXPECT_EQ(button("popup_dismiss_button"), nullptr) << "the offer has only its own buttons";
        button((QByteArray("popup_action_") + id).constData())->click();
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, DialogAnswer(QString::fromLatin1(id)));
    }
}

// The failure shows the reason as it came, never as markup; its buttons
// lead to sign-up and sign-in. The guest status offers the same two.
TEST_F(AccountDialogsTest, GuestFailureAndStatusLeadToTheAccountPages)
{
    const QString reason = QStringLiteral("<b>quota</b> reached");
    std::optional<DialogAnswer> answer;
    // The message is taken by value for the same reason as the host and the slot: the coroutine
    // needs its own copy after this statement has ended.
    [](QWidget* host, QString message, auto* slot) -> QCoro::Task<> {
        *slot = co_await showDialogAnswer(host, guestModeFailedDialog(message, nullptr));
    }(root_.get(), reason, &answer);
    EXPECT_EQ(lines(), (QStringList{text("guest_mode_failed_title"), reason}));
    // QLabel::text() returns the string as it was set, tags included, whether or not it is drawn
    // as markup. Comparing the lines alone would not notice a rendered "<b>", so the text format
    // is checked as well.
    for (const QLabel* label :
         ModalOverlay::openOn(root_.get()).last()->findChildren<QLabel*>(QStringLiteral("popup_line")))
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(button("popup_dismiss_button")->text(), text("no_account_signup_button"));
    button("popup_action_login")->click();
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, DialogAnswer(QStringLiteral("login")));

    QCoro::Task<> status = showGuestStatusDialog(page());
    EXPECT_EQ(lines(), (QStringList{text("guest_status_title"), text("guest_status_msg")}));
    button("popup_dismiss_button")->click();
    ASSERT_TRUE(spinUntil([&] { return status.isReady(); }));
    EXPECT_EQ(top(), QStringLiteral("code"));
}

// Guest mode off and granted take the configured message when it is a
// non-empty text, else their translation.
TEST_F(AccountDialogsTest, OffAndSuccessMessagesPreferTheConfiguredText)
{
    struct Case {
        std::optional<Json> configured;
        bool usesConfigured;
    };
    // The four rows are a missing key, an empty text, a value that is not a text, and a usable
    // text. The first three must fall back to the translation.
    const Case cases[] = {{std::nullopt, false}, {Json(""), false}, {Json(12), false}, {Json("Back soon"), true}};
    for (const Case& given : cases) {
        const ConfigValueSource values = [&given](const QString&) { return given.configured; };
        // The two makers differ in their parameters, so the first is wrapped in a lambda to fit
        // the common function type. The key also leads to the fallback text: "guest_mode_off"
        // becomes "guest_mode_off_msg".
        const std::pair<std::function<AppDialog*(const ConfigValueSource&)>, const char*> makers[] = {
            {[](const ConfigValueSource& shown) { return guestModeOffDialog(shown, nullptr); }, "guest_mode_off"},
            {&guestModeSuccessDialog, "guest_mode_success"}};
        for (const auto& [make, key] : makers) {
            // The dialog is built but not shown and has no parent here, so the test owns it and
            // deletes it after each round. Its lines are read from the dialog itself, not through
            // the fixture's overlay lookup.
            std::unique_ptr<AppDialog> dialog(make(values));
            const QString expected =
                given.usesConfigured ? QStringLiteral("Back soon") : text((QByteArray(key) + "_msg").constData());
            EXPECT_EQ(dialog->lines(), QStringList{expected}) << key;
        }
    }
}

}  // namespace
}  // namespace app::testing
