/*
 * Lays out a password input with a reveal button beside it and an error line below. Hint and error
 * are stored and then drawn together by decorate(), so changing one keeps the other. A click on
 * the button only runs the page's action; the text is uncovered when the page calls
 * setPasswordVisible.
 */
#include "account/widgets/password_field.h"

#include "account/widgets/form_field.h"
#include "foundation/icon_font.h"
#include "foundation/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {

// Gives the icon as text, or an empty string when the icon font has no such name. Going through
// UCS-4 also handles a code point above 0xFFFF, which takes two QChars.
QString iconText(const char* name)
{
    const std::optional<char32_t> point = installedIconCodePoint(QString::fromLatin1(name));
    return point ? QString::fromUcs4(&*point, 1) : QString();
}

}  // namespace

PasswordField::PasswordField(QWidget* parent)
    : QWidget(parent), input_(new QLineEdit), reveal_(new QToolButton), error_(new QLabel)
{
    setObjectName(QStringLiteral("password_field_box"));
    input_->setObjectName(QStringLiteral("password_field"));
    input_->setEchoMode(QLineEdit::Password);
    reveal_->setObjectName(QStringLiteral("password_visibility_button"));
    reveal_->setAutoRaise(true);
    QFont icons(iconFontFamily());
    icons.setPixelSize(22);
    reveal_->setFont(icons);
    // Stays disabled until setRevealAction supplies something to run.
    reveal_->setEnabled(false);
    error_->setObjectName(QStringLiteral("password_field_error"));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(input_, 1);
    row->addWidget(reveal_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    column->addWidget(error_);
    connect(input_, &QLineEdit::returnPressed, this, &PasswordField::submitted);
    // The action is read at the moment of the click, so a later setRevealAction takes effect
    // without connecting again.
    connect(reveal_, &QToolButton::clicked, this, [this] {
        if (revealAction_)
            revealAction_();
    });
    // Gives the button its first icon; visible_ alone would leave it blank.
    setPasswordVisible(false);
    decorate();
}

void PasswordField::setHint(const QString& hint)
{
    hint_ = hint;
    decorate();
}

void PasswordField::setError(const std::optional<QString>& error)
{
    errorText_ = error;
    decorate();
}

void PasswordField::setPasswordVisible(bool visible)
{
    visible_ = visible;
    input_->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    reveal_->setText(iconText(visible ? "visibility" : "visibility_off"));
}

void PasswordField::setRevealAction(std::function<void()> action)
{
    revealAction_ = std::move(action);
    reveal_->setEnabled(bool(revealAction_));
}

void PasswordField::setRevealTooltip(const QString& tooltip)
{
    reveal_->setToolTip(tooltip);
}

void PasswordField::decorate()
{
    // The theme is read anew on each call, so a theme change shows after the next hint or error
    // update.
    applyFormFieldDecoration(input_, error_, formFieldDecoration(currentTheme(), hint_, errorText_));
    // Hidden characters show as "•".
    input_->setStyleSheet(input_->styleSheet() + QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
}

}  // namespace app
