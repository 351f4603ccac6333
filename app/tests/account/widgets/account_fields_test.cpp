// The account inputs: the e-mail domain suggestions as typed, choosing one
// with the pointer or Enter, Enter that submits, and the password field's
// hiding and eye button.
#include "account/widgets/email_suggest_field.h"
#include "account/widgets/password_field.h"

#include "foundation/config_values.h"

#include "harness/app_test_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace app::testing {
namespace {

class AccountFieldsTest : public AppTestFixture {};

TEST_F(AccountFieldsTest, SuggestionsFollowTheTypedDomain)
{
    // Answers a single key and leaves every other one unconfigured. The list is a pattern,
    // "@(a|b)", from which the single domains are taken.
    const ConfigValueSource values = [](const QString& key) -> std::optional<Json> {
        if (key == QLatin1String("email_whitelist"))
            return Json("@(gmail.com|googlemail.com|qq.com|outlook.com)");
        return std::nullopt;
    };
    // Nothing is offered without an "@", with two of them, or once the domain is complete. The
    // part behind the "@" is matched from its start and without regard to case: "g" finds two
    // domains, "GMA" only one.
    const struct {
        const char* text;
        QStringList offered;
    } cases[] = {
        {"name", {}},
        {"name@", {"@gmail.com", "@googlemail.com", "@qq.com", "@outlook.com"}},
        {"name@g", {"@gmail.com", "@googlemail.com"}},
        {"name@GMA", {"@gmail.com"}},
        {"name@gmail.com", {}},
        {"a@b@q", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(emailSuggestionsFor(values, QString::fromUtf8(c.text)), c.offered);
    }
    EmailSuggestField field(values);
    field.input()->setText(QStringLiteral("name@q"));
    ASSERT_EQ(field.suggestions()->count(), 1) << "the field offers the domains of the values it was made with";
    EXPECT_EQ(field.suggestions()->item(0)->text(), QStringLiteral("@qq.com"));
}

TEST_F(AccountFieldsTest, ASuggestionIsTakenByPointerOrEnterAndEnterSubmitsOtherwise)
{
    // Made without any configuration source, yet "@o" below still offers "@outlook.com", so the
    // field has domains of its own to fall back on.
    EmailSuggestField field({});
    // The field is shown before the click, whose position comes from the laid-out list.
    field.show();
    QSignalSpy submitted(&field, &EmailSuggestField::submitted);
    QLineEdit* input = field.input();
    EXPECT_EQ(input->objectName(), QStringLiteral("email_field"));

    input->setText(QStringLiteral("name@o"));
    ASSERT_TRUE(field.suggestionsOpen());
    ASSERT_EQ(field.suggestions()->item(0)->text(), QStringLiteral("@outlook.com"));
    // An item view takes its mouse events on the viewport, and visualItemRect gives viewport
    // coordinates, so the click must go there and not to the list itself.
    QTest::mouseClick(field.suggestions()->viewport(), Qt::LeftButton, {},
                      field.suggestions()->visualItemRect(field.suggestions()->item(0)).center());
    EXPECT_EQ(input->text(), QStringLiteral("name@outlook.com"));
    EXPECT_FALSE(field.suggestionsOpen());

    input->setText(QStringLiteral("name@"));
    // The key goes to the input, which keeps the typing, while the highlight moves in the list.
    // The highlighted text is read before Enter, because taking it closes the list.
    QTest::keyClick(input, Qt::Key_Down);
    const QString highlighted = field.suggestions()->currentItem()->text();
    QTest::keyClick(input, Qt::Key_Return);
    // The suggestion carries its own "@", so it replaces the typed one: "name@" does not become
    // "name@@...".
    EXPECT_EQ(input->text(), QStringLiteral("name") + highlighted);
    EXPECT_EQ(submitted.count(), 0) << "taking a suggestion does not submit";

    // The list is closed now, so the same key submits.
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 1);

    field.setReadOnly(true);
    // "x@" would open the list in an editable field. Setting text from code still works on a
    // read-only input, so only the list is held back.
    input->setText(QStringLiteral("x@"));
    EXPECT_FALSE(field.suggestionsOpen());
    EXPECT_TRUE(input->isReadOnly());
}

TEST_F(AccountFieldsTest, ThePasswordIsHiddenUntilThePageShowsIt)
{
    PasswordField field;
    QLineEdit* input = field.input();
    EXPECT_EQ(input->objectName(), QStringLiteral("password_field"));
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(field.revealButton()->isEnabled()) << "no reveal action, no eye";

    int reveals = 0;
    // The button only calls this action and does not change the echo mode itself; the page
    // decides. The counter makes the first click show the password (1 is odd) and the second hide
    // it (2 is even).
    field.setRevealAction([&] { field.setPasswordVisible(++reveals % 2 == 1); });
    ASSERT_TRUE(field.revealButton()->isEnabled());
    field.revealButton()->click();
    EXPECT_EQ(input->echoMode(), QLineEdit::Normal);
    field.revealButton()->click();
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);

    QSignalSpy submitted(&field, &PasswordField::submitted);
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 1);
}

}  // namespace
}  // namespace app::testing
