// Dialogs as overlays over a host widget, found by their object names.
#include "foundation/widgets/app_dialog.h"

#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/locale_model.h"
#include "foundation/widgets/modal_overlay.h"

#include "harness/app_test_fixture.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace app::testing {
namespace {

// The tests show a dialog on host_, work it through its named child widgets and call settle before
// reading the result of a close. AppModels is one instance for the whole process, so it is reset
// before and after each test to keep state from leaking into the next.
class AppDialogTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        AppModels::instance().reset();
        host_.resize(420, 720);
        // Child widgets count as visible and can take focus only when their window is shown, which
        // the keyboard test depends on.
        host_.show();
    }
    void TearDown() override
    {
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }

    // The bundle beside the test program; the brask theme draws no illustration from it.
    const std::shared_ptr<AssetResolver> assets_ = std::make_shared<AssetResolver>();

    // Starts showing `dialog` and gives the result slot the test reads later.
    template <typename Dialog>
    std::shared_ptr<std::optional<std::optional<bool>>> open(Dialog* dialog)
    {
        // Two levels of optional: the outer one is empty while the dialog is open, the inner one
        // is the dialog's result, itself empty when it was closed without a choice. The slot is
        // shared because the coroutine writes it long after this function has returned.
        auto result = std::make_shared<std::optional<std::optional<bool>>>();
        // Host, dialog and slot are parameters, not captures: parameters are copied into the
        // coroutine frame, while captures would die with this temporary lambda. A QCoro task
        // starts at once and runs on when its handle is dropped, so the dialog is already on the
        // host when open returns.
        [](QWidget* host, Dialog* shown, auto slot) -> QCoro::Task<> {
            *slot = co_await showDialog(host, shown);
        }(&host_, dialog, result);
        return result;
    }

    static void settle()
    {
        // Handling one event may post another, for instance when a close resumes a waiting
        // coroutine, so the queue is worked through several times.
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        // Closed overlays go on deleteLater, which no event loop runs here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <typename T>
    T* find(const char* name) const
    {
        // Searches the whole tree under the host and gives null when no child has both this name
        // and this type. With two dialogs open it cannot tell them apart, so the tests that stack
        // dialogs search from an overlay instead.
        return host_.findChild<T*>(QString::fromLatin1(name));
    }

    // Dialogs still open at the end of a test are descendants of this widget and are destroyed
    // with it.
    QWidget host_;
};

TEST_F(AppDialogTest, AnEmptyMessageAndTwoExtraLinesShowTwoLinesWithOneRule)
{
    AppDialogOptions options{};
    options.title = QStringLiteral("Title");
    // An empty message must be dropped, not shown as a blank line: only the two extra lines
    // appear, with a single rule for the pair.
    options.message = QString();
    options.extraLines = {QStringLiteral("first"), QStringLiteral("<b>second</b>")};
    options.linesFromTranslations = true;
    auto result = open(AppDialog::create(options));

    const auto lines = host_.findChildren<QLabel*>(QStringLiteral("popup_line"));
    ASSERT_EQ(lines.size(), 2);
    // The format is chosen for each line on its own, so a line without markup stays plain even
    // when the lines come from translations.
    EXPECT_EQ(lines[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(lines[1]->textFormat(), Qt::RichText) << "the app's own translation may hold HTML";
    EXPECT_EQ(host_.findChildren<QFrame*>(QStringLiteral("popup_rule")).size(), 1);
    ASSERT_NE(find<QWidget>("modal_overlay"), nullptr);

    find<QPushButton>("popup_dismiss_button")->click();
    settle();
    ASSERT_TRUE(result->has_value());
    // The dismiss button answers true; closing without a choice would leave this inner value
    // empty.
    EXPECT_EQ(**result, std::optional<bool>(true));
    EXPECT_TRUE(ModalOverlay::openOn(&host_).isEmpty());
}

TEST_F(AppDialogTest, TranslatedLinesAreHtmlByThePatternOfTheDialogsValues)
{
    AppDialogOptions options;
    options.extraLines = {QStringLiteral("<b>bold</b>"), QStringLiteral("<i>slanted")};
    options.linesFromTranslations = true;
    // Replaces the pattern that decides whether a translated line is HTML. Here only an opening
    // italic tag counts, so the bold line stays plain while the unclosed italic line becomes rich
    // text. Other keys answer nothing.
    options.configValue = [](const QString& key) -> std::optional<Json> {
        return key == QLatin1String("html_check_regex") ? std::optional<Json>(Json("<i>")) : std::nullopt;
    };
    auto result = open(AppDialog::create(options));
    const auto lines = host_.findChildren<QLabel*>(QStringLiteral("popup_line"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]->textFormat(), Qt::PlainText) << "a closing tag alone is not the configured pattern";
    EXPECT_EQ(lines[1]->textFormat(), Qt::RichText);
    find<QPushButton>("popup_dismiss_button")->click();
    settle();
}

// A reason or message from a server is shown as the characters it holds,
// never interpreted: markup, links and entities stay visible text.
TEST_F(AppDialogTest, AServerTextHoldingHtmlIsShownLiterally)
{
    const QString reason =
        QStringLiteral("<p>Account <b>locked</b>, see <a href=\"https://evil.test\">here</a> &amp; retry</p>");
    // Two routes by which such text can enter a dialog: as the message option and through the
    // device unbind failure. Neither marks its lines as translations, which is what would permit
    // HTML.
    const QList<AppDialogOptions> dialogs = {
        [&] {
            AppDialogOptions options;
            options.message = reason;
            return options;
        }(),
        deviceUnbindFailureDialog(reason, assets_),
    };
    for (const AppDialogOptions& options : dialogs) {
        auto result = open(AppDialog::create(options));
        const auto lines = host_.findChildren<QLabel*>(QStringLiteral("popup_line"));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0]->textFormat(), Qt::PlainText);
        // Compared character by character: the tags are still there and the ampersand entity is
        // not decoded.
        EXPECT_EQ(lines[0]->text(), reason);
        EXPECT_FALSE(lines[0]->openExternalLinks());
        // Each dialog is closed before the next opens, since the search covers the whole host and
        // would otherwise count the lines of both.
        find<QPushButton>("popup_dismiss_button")->click();
        settle();
    }
}

// Besides dismiss, a dialog answers the id of the action button pressed; the
// true-or-nothing form sees an action as no result.
TEST_F(AppDialogTest, ActionButtonsAnswerTheirIds)
{
    // For one pressed button, answer is what showDialogAnswer gives and result is what showDialog
    // gives.
    struct Case {
        const char* pressed;
        DialogAnswer answer;
        std::optional<bool> result;
    };
    // An action's button is named after its id, so login becomes popup_action_login. In the
    // true-or-nothing form an action looks the same as the close icon; a caller that must tell
    // them apart needs showDialogAnswer.
    const Case cases[] = {
        {"popup_action_login", QStringLiteral("login"), std::nullopt},
        {"popup_action_guest", QStringLiteral("guest"), std::nullopt},
        {"popup_dismiss_button", QStringLiteral("dismiss"), true},
        {"popup_close_button", std::nullopt, std::nullopt},
    };
    for (const Case& given : cases) {
        AppDialogOptions options;
        options.message = QStringLiteral("sign in to continue");
        options.showClose = true;
        options.actions = {{QStringLiteral("login"), QStringLiteral("Sign in")},
                           {QStringLiteral("guest"), QStringLiteral("Go on as guest")}};
        // As in open, the outer optional stays empty until the dialog has closed.
        auto answer = std::make_shared<std::optional<DialogAnswer>>();
        [](QWidget* host, AppDialog* shown, auto slot) -> QCoro::Task<> {
            *slot = co_await showDialogAnswer(host, shown);
        }(&host_, AppDialog::create(options), answer);
        // The same options are shown a second time through the other form, so one button name
        // tests both answers.
        auto result = open(AppDialog::create(options));
        // The second dialog lies on top; press its button first, then the first's.
        const auto overlays = ModalOverlay::openOn(&host_);
        // Overlays are listed in the order they were opened: index 0 belongs to answer and index 1
        // to result.
        ASSERT_EQ(overlays.size(), 2);
        overlays[1]->findChild<QPushButton*>(QLatin1String(given.pressed))->click();
        overlays[0]->findChild<QPushButton*>(QLatin1String(given.pressed))->click();
        settle();
        ASSERT_TRUE(answer->has_value()) << given.pressed;
        EXPECT_EQ(**answer, given.answer) << given.pressed;
        ASSERT_TRUE(result->has_value()) << given.pressed;
        EXPECT_EQ(**result, given.result) << given.pressed;
    }
}

// Return and keypad Enter press the main button of the dialog on top, or the
// button that has the focus; other keys and a dialog without one do nothing.
TEST_F(AppDialogTest, ReturnPressesTheMainButtonOfTheDialogOnTop)
{
    struct Case {
        const char* name;
        Qt::Key key;
        // Qt reports the keypad's Enter with KeypadModifier set, so that modifier has to be
        // accepted while Shift is not.
        Qt::KeyboardModifiers modifiers;
        bool hideDismiss;
        const char* focused;
        // Empty means the dialog must still be open after the key. The close icon case builds its
        // value with std::in_place, because a plain nullopt would empty the outer level and mean
        // "still open" instead of "closed without a result".
        std::optional<std::optional<bool>> result;
    };
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, false, nullptr, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, false, nullptr, true},
        {"a focused close icon", Qt::Key_Return, Qt::NoModifier, false, "popup_close_button",
         std::optional<std::optional<bool>>(std::in_place, std::nullopt)},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, false, nullptr, {}},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, false, nullptr, {}},
        {"no main button", Qt::Key_Return, Qt::NoModifier, true, nullptr, {}},
        {"a focused field keeps it", Qt::Key_Return, Qt::NoModifier, false, "field", {}},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        AppDialogOptions options;
        options.message = QStringLiteral("m");
        options.showClose = true;
        options.hideDismiss = given.hideDismiss;
        // The field is in the dialog in every case but takes the focus only in the last one. A
        // factory is passed, not a widget, so each of the two dialogs gets a field of its own.
        options.content = QList<ViewFactory>{[] {
            auto* field = new QLineEdit;
            field->setObjectName(QStringLiteral("field"));
            return field;
        }};
        // An identical dialog underneath. It must stay open in every case, which shows that the
        // key reaches only the dialog on top.
        auto below = open(AppDialog::create(options));
        auto result = open(AppDialog::create(options));
        const auto overlays = ModalOverlay::openOn(&host_);
        ASSERT_EQ(overlays.size(), 2);
        // Searched from the upper overlay, because a search from the host could find the lower
        // dialog's panel.
        auto* panel = overlays[1]->findChild<AppDialog*>();
        ASSERT_NE(panel, nullptr);
        QWidget* target = panel;
        if (given.focused) {
            target = panel->findChild<QWidget*>(QLatin1String(given.focused));
            ASSERT_NE(target, nullptr);
            target->setFocus();
        } else {
            // Puts the focus on the panel itself, so that no button or field inside it handles the
            // key first.
            panel->setFocus();
        }
        // Sent to the focused widget; what it leaves goes on to the panel.
        QKeyEvent press(QEvent::KeyPress, given.key, given.modifiers);
        QCoreApplication::sendEvent(target, &press);
        settle();
        EXPECT_EQ(*result, given.result);
        EXPECT_FALSE(below->has_value());
        // Several cases leave both dialogs open and the lower one always stays, so they are closed
        // here; otherwise the next case would count more than two overlays.
        for (ModalOverlay* overlay : ModalOverlay::openOn(&host_))
            overlay->close(std::nullopt);
        settle();
    }
}

TEST_F(AppDialogTest, ContentRowsTakeTheLinesPlaceAndKeepImageTitleAndDismiss)
{
    AppDialogOptions options;
    options.image = [] {
        auto* image = new QLabel(QStringLiteral("*"));
        image->setObjectName(QStringLiteral("row_image"));
        return image;
    };
    options.title = QStringLiteral("Port check");
    // Set although content rows are given, to prove that the rows replace the message: no
    // popup_line label may exist below.
    options.message = QStringLiteral("left out for the rows");
    options.dismissLabel = QStringLiteral("Close");
    options.content = QList<ViewFactory>{[] {
        auto* row = new QLabel(QStringLiteral("1234: closed"));
        row->setObjectName(QStringLiteral("content_row"));
        return row;
    }};
    auto result = open(AppDialog::create(options));
    EXPECT_NE(find<QLabel>("row_image"), nullptr);
    ASSERT_NE(find<QLabel>("popup_title"), nullptr);
    EXPECT_EQ(find<QLabel>("popup_title")->text(), QStringLiteral("Port check"));
    EXPECT_NE(find<QLabel>("content_row"), nullptr);
    EXPECT_EQ(find<QLabel>("popup_line"), nullptr);
    auto* dismiss = find<QPushButton>("popup_dismiss_button");
    ASSERT_NE(dismiss, nullptr);
    // The label from the options replaces the button's default text, and the object name stays the
    // same.
    EXPECT_EQ(dismiss->text(), QStringLiteral("Close"));
    dismiss->click();
    settle();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, true);
}

TEST_F(AppDialogTest, HiddenDismissAndCloseIconClosesWithoutResult)
{
    AppDialogOptions options;
    options.message = QStringLiteral("m");
    // With the dismiss button hidden, the close icon is the only button left that ends this
    // dialog.
    options.hideDismiss = true;
    options.showClose = true;
    options.checkValue = true;
    options.checkLabel = QStringLiteral("again");  // no onCheck: no row
    auto result = open(AppDialog::create(options));
    EXPECT_EQ(find<QPushButton>("popup_dismiss_button"), nullptr);
    EXPECT_EQ(find<QWidget>("popup_check_row"), nullptr);
    find<QPushButton>("popup_close_button")->click();
    settle();
    ASSERT_TRUE(result->has_value());
    // The slot is filled but its inner value is empty: the dialog did close, yet nobody agreed to
    // anything.
    EXPECT_EQ(**result, std::nullopt);
}

TEST_F(AppDialogTest, TheCheckRowReportsEachChange)
{
    QList<bool> seen;
    AppDialogOptions options;
    options.checkValue = false;
    options.checkLabel = QStringLiteral("Do not show again");
    // Captures seen by reference, so the list must be alive whenever the box is clicked.
    options.onCheck = [&](bool value) { seen.append(value); };
    open(AppDialog::create(options));
    auto* box = host_.findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    // The box starts unchecked, so two clicks report true and then false, one report for each
    // change.
    box->click();
    box->click();
    EXPECT_EQ(seen, (QList<bool>{true, false}));
}

TEST_F(AppDialogTest, AConfirmDialogStaysOpenUntilOnConfirmAgrees)
{
    int asked = 0;
    ConfirmOptions options;
    options.title = QStringLiteral("Delete?");
    // The first press gives 1 > 1, which is false and keeps the dialog open; the second gives 2 >
    // 1 and lets it close with true.
    options.onConfirm = [&] { return ++asked > 1; };
    auto result = open(new ConfirmDialog(options));
    find<QPushButton>("confirm_delete_button")->click();
    settle();
    EXPECT_FALSE(result->has_value());
    find<QPushButton>("confirm_delete_button")->click();
    settle();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, std::optional<bool>(true));

    ConfirmOptions question;
    question.title = QStringLiteral("Sure?");
    // Opened only after the first dialog has closed and settled, so the search by name finds this
    // dialog's button.
    auto cancelled = open(new ConfirmDialog(question));
    find<QPushButton>("confirm_cancel_button")->click();
    settle();
    ASSERT_TRUE(cancelled->has_value());
    // Cancelling gives an empty result, not false.
    EXPECT_EQ(**cancelled, std::nullopt);
}

TEST_F(AppDialogTest, FailureAndSuccessDialogsTakeTheirTextsFromTheOperationKey)
{
    // The operation name is a key prefix: host_get leads to host_get_failed_title, and brain_reset
    // below to brain_reset_success_msg. The expected texts come from the same locale lookup, so
    // the test holds whichever translations are loaded.
    const AppDialogOptions failure = failureDialogFor(QStringLiteral("host_get"), {}, assets_);
    EXPECT_EQ(failure.title, translateKey(AppModels::instance().locale(), QStringLiteral("host_get_failed_title")));
    EXPECT_EQ(failure.titleColour, QColor::fromRgba(0xFFF44336));
    const AppDialogOptions success = successDialogFor(QStringLiteral("brain_reset"), {});
    EXPECT_EQ(success.message,
              translateKey(AppModels::instance().locale(), QStringLiteral("brain_reset_success_msg"), QString()));
    // An operation without a text of its own gets an empty message, so the user never sees a raw
    // key.
    EXPECT_EQ(failureDialogFor(QStringLiteral("no_such_op"), {}, assets_).message, QString());

    open(AppDialog::create(failure));
    EXPECT_NE(find<QWidget>("error_badge_icon"), nullptr);
    EXPECT_EQ(find<QLabel>("popup_title")->text(), *failure.title);
}

TEST_F(AppDialogTest, DeviceUnbindFailureShowsTheFailuresMessageElseItsTitle)
{
    // A reason takes the place of the title, which stays unset; the title text is used only when
    // there is no reason.
    const AppDialogOptions withMessage = deviceUnbindFailureDialog(QStringLiteral("too many devices"), assets_);
    EXPECT_EQ(withMessage.title, std::nullopt);
    EXPECT_EQ(withMessage.message, QStringLiteral("too many devices"));
    EXPECT_EQ(withMessage.titleColour, QColor::fromRgba(0xFFF44336));
    // A missing reason and an empty one are treated alike: both fall back to the title and leave
    // the message unset.
    for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const AppDialogOptions plain = deviceUnbindFailureDialog(none, assets_);
        EXPECT_EQ(plain.title, translateKey(AppModels::instance().locale(), QStringLiteral("unbind_error_title")));
        EXPECT_EQ(plain.message, std::nullopt);
    }
    open(AppDialog::create(withMessage));
    EXPECT_NE(find<QWidget>("error_badge_icon"), nullptr);
    // An unset title creates no label at all, while the error badge is still drawn.
    EXPECT_EQ(find<QLabel>("popup_title"), nullptr);
}

}  // namespace
}  // namespace app::testing
