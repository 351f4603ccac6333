/*
 * Shows the signed-in account's e-mail, phone and password, each in a section that unfolds into a
 * change form. For a contact, `sendCode` asks the model for a code, its success callback reveals
 * the code block, and `confirm` sends the code back; the password changes in one step. A
 * successful change stores the new sign-in data, folds the form through `reset` and shows a
 * dialog. The model's `changed` signal refreshes the three sections, and their callbacks reach
 * them through a page guard because a section can be gone before the answer comes.
 */
#include "account/pages/account_manage_page.h"

#include "account/account_inputs.h"
#include "account/phone_country.h"
#include "account/pages/account_page.h"
#include "account/user_model.h"
#include "account/widgets/account_dialogs.h"
#include "account/widgets/email_suggest_field.h"
#include "account/widgets/password_field.h"
#include "account/widgets/phone_country_field.h"
#include "backend/config_service.h"
#include "backend/session_end.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/secure_settings.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/progress_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace app {

namespace {

// The bytes read alpha, red, green, blue: FF is fully opaque, then F4, 43 and 36.
const QColor failureRed = QColor::fromRgba(0xFFF44336);
// Seconds before the resend button is enabled again; the ticker counts them down one by one.
constexpr int resendSeconds = 60;

// Callers list the keys from the most specific to the most general, such as
// "password_update_failed_title" before "update_failed_title".
QString firstOf(const QStringList& keys, const std::optional<QString>& fallback = std::nullopt)
{
    return translateFirstOf(AppModels::instance().locale(), keys, fallback);
}

// Plain text is set because a `QLabel` otherwise guesses the format and could render markup found
// in an account value.
QLabel* plainLabel(const QString& name)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QPushButton* textButton(const QString& name)
{
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The stored sign-in name after a contact change: a phone-like name
// without its phone punctuation; an empty one only deletes the entry.
void storeSignInName(const ConfigValueSource& values, SecureSettings& secure, const User& user)
{
    QString name = user.name.value_or(QString());
    if (isPhoneLike(values, name))
        name = stripPhoneText(values, name);
    secure.write(QStringLiteral("username"), name.isEmpty() ? std::nullopt : std::optional<QString>(name));
}

}  // namespace

// The child names derive from `name`: "email_section" gives "email_section_title",
// "email_section_toggle" and so on. `form_` is built on `formBox_`, so `formBox_` has to be
// declared before it, since members are initialised in declaration order.
ChangeSection::ChangeSection(const char* name, QWidget* parent)
    : QWidget(parent), title_(plainLabel(QString::fromLatin1(name) + QStringLiteral("_title"))),
      toggle_(textButton(QString::fromLatin1(name) + QStringLiteral("_toggle"))),
      value_(plainLabel(QString::fromLatin1(name) + QStringLiteral("_value"))), formBox_(new QWidget),
      form_(new QVBoxLayout(formBox_)),
      description_(plainLabel(QString::fromLatin1(name) + QStringLiteral("_description"))),
      name_(QString::fromLatin1(name))
{
    setObjectName(name_);
    // A `QWidget` subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The selector matches the object name, so the white card applies to this widget and not to
    // its children. The object name and the selector must stay the same text.
    setStyleSheet(QStringLiteral("#%1 { background: white; border-radius: 8px; }").arg(name_));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    auto* header = new QHBoxLayout;
    title_->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(title_, 1);
    header->addWidget(toggle_);
    column->addLayout(header);
    column->addWidget(value_);
    form_->setContentsMargins(0, 0, 0, 0);
    // Hidden explicitly, so showing the section does not show the form with it; `toggle` and
    // `setTexts` reveal it.
    formBox_->hide();
    column->addWidget(formBox_);
    description_->setStyleSheet(QStringLiteral("font-size: 12px; color: #757575;"));
    column->addWidget(description_);
    connect(toggle_, &QPushButton::clicked, this, &ChangeSection::toggle);
}

// Folding goes through `reset`, which drops the typed input and clears `editing_`. The two lines
// at the end therefore read the new state in both directions.
void ChangeSection::toggle()
{
    if (editing_) {
        reset();
    } else {
        editing_ = true;
        formBox_->show();
        // Focus waits for the next turn of the event loop, when the form has been shown. The
        // pointer check covers a section destroyed in between.
        QTimer::singleShot(0, this, [self = QPointer<ChangeSection>(this)] {
            if (self && self->firstInput())
                self->firstInput()->setFocus();
        });
    }
    formBox_->setVisible(editing_);
    toggle_->setText(translated(editing_ ? QStringLiteral("cancel") : QStringLiteral("update")));
}

// Applies the fold state along with the texts, so a `refresh` after `editing_` has changed is
// enough to fold the form and relabel the button.
void ChangeSection::setTexts(const QString& title, const QString& value, const QString& description)
{
    title_->setText(title);
    value_->setText(value);
    description_->setText(description);
    formBox_->setVisible(editing_);
    toggle_->setText(translated(editing_ ? QStringLiteral("cancel") : QStringLiteral("update")));
}

// `busy_` is one flag for the whole section, so a running code request also blocks a confirmation
// and the other way round. The animation only decides which button shows the progress.
void ChangeSection::setBusy(bool busy, QVariantAnimation* animation)
{
    busy_ = busy;
    driveBusyAnimation(animation, busy);
}

// The title comes from the keys, the message from the error itself. Only while sending a code is
// the exact text "over limit" replaced by a translation; an error without a message leaves the
// message empty.
void ChangeSection::showFailure(std::exception_ptr error, const QStringList& keys, bool codeSending)
{
    QString message = errorMessageOf(error).value_or(QString());
    if (codeSending && message == QLatin1String("over limit"))
        message = translated(QStringLiteral("code_over_limit"));
    AppDialogOptions options;
    options.title = firstOf(keys);
    options.message = message;
    options.titleColour = failureRed;
    options.image = [] { return errorIllustration(); };
    // The host and the dialog are passed as parameters so that they live in the coroutine frame.
    // Captures would be destroyed with the lambda at the end of this statement, while the dialog
    // is still open.
    startDetached(
        [](QPointer<QWidget> host, AppDialog* dialog) -> QCoro::Task<> {
            co_await showDialog(host, dialog);
        }(accountDialogHost(this), AppDialog::create(std::move(options))),
        QStringLiteral("[account manage] failure"));
}

// A missing message translation falls back to an empty text, so the title can stand alone.
void ChangeSection::showSuccess(const QStringList& titleKeys, const QStringList& messageKeys)
{
    AppDialogOptions options;
    options.title = firstOf(titleKeys);
    options.message = firstOf(messageKeys, QString());
    options.image = [] { return dialogInfoIcon(); };
    startDetached(
        [](QPointer<QWidget> host, AppDialog* dialog) -> QCoro::Task<> {
            co_await showDialog(host, dialog);
        }(accountDialogHost(this), AppDialog::create(std::move(options))),
        QStringLiteral("[account manage] success"));
}

// `type` is the contact kind sent to the model and also a part of translation keys and object
// names. `keyPrefix` only tells the test keys apart: "phone_" gives "phone_code_send", the empty
// prefix of the e-mail section gives "code_send".
CodeChangeSection::CodeChangeSection(const char* name, QString type, const QString& keyPrefix,
                                     std::shared_ptr<UserModel> model, ConfigValueSource values,
                                     std::shared_ptr<SecureSettings> secure, QWidget* parent)
    : ChangeSection(name, parent), model_(std::move(model)), values_(std::move(values)), secure_(std::move(secure)),
      password_(new PasswordField), type_(std::move(type)), code_(new QLineEdit), codeBlock_(new QWidget),
      notReceived_(plainLabel(QStringLiteral("code_not_receive"))),
      resend_(textButton(QStringLiteral("code_resend_button"))), sendAnimation_(makeBusyAnimation(this, 1000)),
      confirmAnimation_(makeBusyAnimation(this, 1000))
{
    // Uses the member `type_`, because the parameter `type` was moved from in the initialiser
    // list.
    password_->input()->setObjectName(type_ + QStringLiteral("_password_field"));
    code_->setObjectName(QStringLiteral("verification_code_field"));
    // Only digits can be typed, yet the code stays text, so "0042" keeps its leading zeros.
    code_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), code_));
    send_ = new ProgressButton(QString(), sendAnimation_,
                               {.fontSize = 16, .testKey = keyPrefix + QStringLiteral("code_send")});
    confirm_ = new ProgressButton(QString(), confirmAnimation_,
                                  {.fontSize = 16, .testKey = keyPrefix + QStringLiteral("confirm_change")});
    auto* codeColumn = new QVBoxLayout(codeBlock_);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    codeColumn->addWidget(code_);
    codeColumn->addWidget(notReceived_);
    codeColumn->addWidget(resend_, 0, Qt::AlignLeft);
    codeColumn->addWidget(confirm_, 0, Qt::AlignHCenter);
    codeBlock_->hide();
    ticker_.setInterval(1s);
    // From 60 the sixtieth tick reaches 0, stops the timer and redraws, which enables the resend
    // button. The first check keeps the count from going below zero.
    connect(&ticker_, &QTimer::timeout, this, [this] {
        if (countdown_ > 0)
            --countdown_;
        if (countdown_ <= 0)
            ticker_.stop();
        redrawCode();
    });
    // Enter in the password field does the next open step: it sends the code first, and once a
    // code is out it moves on to the code field.
    connect(password_, &PasswordField::submitted, this, [this] {
        if (codeSent_)
            code_->setFocus();
        else
            sendCode();
    });
    password_->setRevealAction([this] {
        showPassword_ = !showPassword_;
        password_->setPasswordVisible(showPassword_);
    });
    connect(code_, &QLineEdit::returnPressed, this, &CodeChangeSection::confirm);
    connect(send_, &ProgressButton::clicked, this, &CodeChangeSection::sendCode);
    connect(resend_, &QPushButton::clicked, this, &CodeChangeSection::sendCode);
    connect(confirm_, &ProgressButton::clicked, this, &CodeChangeSection::confirm);
}

// Widgets appear in the order they are added, so a subclass adds its contact fields first and then
// calls this to put the password, send button and code block below them.
void CodeChangeSection::addCodeForm()
{
    form()->addWidget(password_);
    form()->addWidget(send_, 0, Qt::AlignHCenter);
    form()->addWidget(codeBlock_);
}

// The send button and the code block exclude each other: `codeSent_` picks which one is visible.
// Subclasses call this at the end of their `refresh`, so a change of `codeSent_` needs no other
// update of the view.
void CodeChangeSection::refreshCode()
{
    password_->setRevealTooltip(translated(QStringLiteral("password_visiblility_toggle")));
    send_->setText(translated(QStringLiteral("code_send")));
    confirm_->setText(translated(QStringLiteral("confirm_change")));
    notReceived_->setText(translated(QStringLiteral("code_not_receive")));
    code_->setPlaceholderText(
        firstOf({QStringLiteral("placeholder_verification_code"), QStringLiteral("verification_code")}));
    send_->setVisible(!codeSent_);
    codeBlock_->setVisible(codeSent_);
    redrawCode();
}

// With 42 seconds left the button is disabled and reads "42" followed by the translated unit; at
// zero it is enabled and offers the resend.
void CodeChangeSection::redrawCode()
{
    resend_->setEnabled(countdown_ <= 0);
    resend_->setText(countdown_ <= 0 ? translated(QStringLiteral("code_resend"))
                                     : QString::number(countdown_) + translated(QStringLiteral("second_unit")));
}

// Starting a timer that already runs restarts it, so the first second after a resend is a full
// one.
void CodeChangeSection::startCountdown()
{
    countdown_ = resendSeconds;
    ticker_.start();
    redrawCode();
}

// Serves the first request as well as the resend, and Enter in the password field before a code is
// out.
void CodeChangeSection::sendCode()
{
    if (busy_ || !model_)
        return;
    // The wait begins with the press and not with the answer, so the time the request takes counts
    // towards it. The failure callback takes it back unless the limit was the reason.
    startCountdown();
    setBusy(true, sendAnimation_);
    const auto section = guardPage(this);
    // For "email" the titles tried are "edit_email_code_send_failed", "edit_code_send_failed",
    // "email_code_send_failed" and "code_send_failed".
    const QStringList failureKeys{QStringLiteral("edit_") + type_ + QStringLiteral("_code_send_failed"),
                                  QStringLiteral("edit_code_send_failed"), type_ + QStringLiteral("_code_send_failed"),
                                  QStringLiteral("code_send_failed")};
    // Stays unset for a section without a repeated address. Otherwise it is trimmed as the new
    // address is, so blanks around one of them do not make the two differ.
    std::optional<QString> confirming = confirmation();
    if (confirming)
        confirming = confirming->trimmed();
    startDetached(model_->requestContactCode(newContact(), type_, password_->input()->text().trimmed(), confirming,
                                             {[section] {
                                                  // `codeSent_` has to be set before `refreshCode`,
                                                  // which swaps the send button for the code block.
                                                  // The focus follows one event loop turn later, when
                                                  // the field is visible, and the timer is dropped if
                                                  // the field is destroyed first.
                                                  if (CodeChangeSection* shown = section.get()) {
                                                      shown->codeSent_ = true;
                                                      shown->refreshCode();
                                                      QTimer::singleShot(0, shown->code_,
                                                                         [code = shown->code_] { code->setFocus(); });
                                                  }
                                              },
                                              [section, failureKeys](std::exception_ptr error) {
                                                  CodeChangeSection* shown = section.get();
                                                  if (!shown)
                                                      return;
                                                  // An unset message never equals the text, so it
                                                  // counts as an ordinary failure.
                                                  const bool overLimit =
                                                      errorMessageOf(error) == QStringLiteral("over limit");
                                                  shown->showFailure(error, failureKeys, true);
                                                  // After "over limit" the countdown keeps running,
                                                  // because another request at once would be
                                                  // pointless. Any other failure sets it to zero so
                                                  // that the user can try again immediately.
                                                  if (!overLimit) {
                                                      shown->ticker_.stop();
                                                      shown->countdown_ = 0;
                                                      shown->redrawCode();
                                                  }
                                              },
                                              [section] {
                                                  // Without this `busy_` would stay set after a
                                                  // failure and the checks at the top of `sendCode`
                                                  // and `confirm` would refuse further presses.
                                                  if (CodeChangeSection* shown = section.get())
                                                      shown->setBusy(false, shown->sendAnimation_);
                                              }}),
                  QStringLiteral("[account manage] ") + type_ + QStringLiteral(" code"));
}

// Sends the code with the contact and password as they stand in the form now, not as they were
// when the code was requested.
void CodeChangeSection::confirm()
{
    if (busy_ || !model_)
        return;
    setBusy(true, confirmAnimation_);
    const auto section = guardPage(this);
    // The callbacks own copies of the type, the configuration source and the store, so they can
    // use them even when the section no longer exists.
    const QString type = type_;
    startDetached(
        model_->changeContact(
            code_->text().trimmed(), newContact(), type_, password_->input()->text().trimmed(),
            {[section, type, values = values_, secure = secure_](const User& user) {
                 // Done before the section is looked up: the account has changed, so the stored
                 // name must follow even if the page was closed meanwhile.
                 if (secure)
                     storeSignInName(values, *secure, user);
                 if (CodeChangeSection* shown = section.get()) {
                     // Folds and clears the form first, so the success dialog opens over a section
                     // in its resting state.
                     shown->reset();
                     shown->showSuccess(
                         {type + QStringLiteral("_update_success_title"), QStringLiteral("update_success_title")},
                         {type + QStringLiteral("_update_success_msg"), QStringLiteral("update_success_msg")});
                 }
             },
             [section, type](std::exception_ptr error) {
                 // A failure leaves the form and the code block as they are, so a mistyped code
                 // can be corrected and sent again.
                 if (CodeChangeSection* shown = section.get())
                     shown->showFailure(
                         error, {type + QStringLiteral("_update_failed_title"), QStringLiteral("update_failed_title")},
                         false);
             },
             [section] {
                 if (CodeChangeSection* shown = section.get())
                     shown->setBusy(false, shown->confirmAnimation_);
             }}),
        QStringLiteral("[account manage] ") + type_ + QStringLiteral(" change"));
}

// Returns the section to its folded state, for a cancel as well as after a change. `refresh` must
// come last, because it draws from `editing_` and `codeSent_`. `countdown_` may keep an old value,
// which the next `sendCode` overwrites with 60.
void CodeChangeSection::reset()
{
    setBusy(false, sendAnimation_);
    setBusy(false, confirmAnimation_);
    ticker_.stop();
    clearContact();
    password_->input()->clear();
    code_->clear();
    showPassword_ = codeSent_ = editing_ = false;
    password_->setPasswordVisible(false);
    refresh();
}

// The fields take the member `values_`, since the parameter `values` has already been moved into
// the base class. The contact fields join the form before `addCodeForm` so that they stand above
// the password.
EmailChangeSection::EmailChangeSection(std::shared_ptr<UserModel> model, ConfigValueSource values,
                                       std::shared_ptr<SecureSettings> secure, QWidget* parent)
    : CodeChangeSection("email_section", QStringLiteral("email"), QString(), std::move(model), std::move(values),
                        std::move(secure), parent),
      newAddress_(new EmailSuggestField(values_)), confirmation_(new EmailSuggestField(values_))
{
    newAddress_->input()->setObjectName(QStringLiteral("email_new_field"));
    confirmation_->input()->setObjectName(QStringLiteral("email_confirm_field"));
    form()->addWidget(newAddress_);
    form()->addWidget(confirmation_);
    addCodeForm();
    // `textEdited` reports typing but not changes made by code, so `clearContact` does not mark
    // the cleared fields as touched.
    connect(newAddress_->input(), &QLineEdit::textEdited, this, [this] {
        newTouched_ = true;
        refresh();
    });
    connect(confirmation_->input(), &QLineEdit::textEdited, this, [this] {
        confirmTouched_ = true;
        refresh();
    });
    // Enter leads from the new address to its repetition and then to the password, where the base
    // class sends the code.
    connect(newAddress_, &EmailSuggestField::submitted, this, [this] { confirmation_->input()->setFocus(); });
    connect(confirmation_, &EmailSuggestField::submitted, this, [this] { password_->input()->setFocus(); });
    // Called here and not in the base constructor, where a virtual call would not yet reach this
    // class.
    refresh();
}

QWidget* EmailChangeSection::firstInput() const
{
    return newAddress_->input();
}

QString EmailChangeSection::newContact() const
{
    return newAddress_->input()->text().trimmed();
}

// Holds a value even when the field is empty, so a forgotten repetition is passed on as empty text
// and not as "no confirmation needed".
std::optional<QString> EmailChangeSection::confirmation() const
{
    return confirmation_->input()->text();
}

void EmailChangeSection::clearContact()
{
    newAddress_->input()->clear();
    confirmation_->input()->clear();
    // Without this the emptied form would reopen with the error marks of the last attempt.
    newTouched_ = confirmTouched_ = false;
}

void EmailChangeSection::refresh()
{
    // Without a model an empty optional stands in; the const reference keeps that temporary alive
    // until the function ends.
    const std::optional<User>& user = model_ ? model_->current() : std::optional<User>();
    const QString address = user ? user->email.value_or(QString()) : QString();
    setTexts(firstOf({QStringLiteral("email_address"), QStringLiteral("email")}),
             address.isEmpty() ? translated(QStringLiteral("not_applicable")) : address,
             translated(QStringLiteral("email_edit_desc")));
    newAddress_->setHint(
        firstOf({QStringLiteral("placeholder_email_new"), QStringLiteral("placeholder_email")}, QString()));
    confirmation_->setHint(firstOf(
        {QStringLiteral("placeholder_email_new_confirm"), QStringLiteral("placeholder_email_confirm")}, QString()));
    const QString typed = newAddress_->input()->text();
    // An error appears only after the user has typed in this field, so a freshly opened form shows
    // none.
    newAddress_->setError(newTouched_ && !isValidEmail(values_, typed)
                              ? std::optional<QString>(translated(QStringLiteral("email_invalid")))
                              : std::nullopt);
    // Compared exactly as typed, letter case included. Typing in either field calls `refresh`, so
    // correcting the first address also updates the mark on the second.
    confirmation_->setError(confirmTouched_ && confirmation_->input()->text() != typed
                                ? std::optional<QString>(translated(QStringLiteral("email_mismatch")))
                                : std::nullopt);
    refreshCode();
}

// The starting country comes from the configuration and the locale region and is then fitted to
// the allowed countries. `currentPhone_` mirrors the field from here on: the `changed` signal
// updates it, and `newContact` reads it in place of the field's text.
PhoneChangeSection::PhoneChangeSection(std::shared_ptr<UserModel> model, ConfigValueSource values,
                                       std::shared_ptr<SecureSettings> secure, const QString& localeRegion,
                                       QWidget* parent)
    : CodeChangeSection("phone_section", QStringLiteral("phone"), QStringLiteral("phone_"), std::move(model),
                        std::move(values), std::move(secure), parent),
      phone_(new PhoneCountryField(values_))
{
    const QStringList allowed = allowedPhoneCountries(values_);
    currentPhone_ = withinAllowedCountries(emptyPhoneNumber(startingPhoneCountry(values_, localeRegion)), allowed);
    phone_->setAllowedCountries(allowed);
    phone_->setPhoneNumber(currentPhone_);
    form()->addWidget(phone_);
    addCodeForm();
    connect(phone_, &PhoneCountryField::changed, this, [this](const PhoneNumber& phone) { currentPhone_ = phone; });
    connect(phone_, &PhoneCountryField::submitted, this, [this] { password_->input()->setFocus(); });
    refresh();
}

QWidget* PhoneChangeSection::firstInput() const
{
    return phone_->input();
}

QString PhoneChangeSection::newContact() const
{
    return phoneContactOf(currentPhone_);
}

// Clears the number but keeps the country, so a user who cancels does not have to choose it again.
void PhoneChangeSection::clearContact()
{
    currentPhone_ = emptyPhoneNumber(currentPhone_.isoCode.value_or(QString()));
    phone_->setPhoneNumber(currentPhone_);
}

// Sets only texts and hints and leaves the number alone, so a language change or a model update
// does not discard what was typed.
void PhoneChangeSection::refresh()
{
    const std::optional<User>& user = model_ ? model_->current() : std::optional<User>();
    const QString phone = user ? user->phone.value_or(QString()) : QString();
    setTexts(translated(QStringLiteral("phone_number")),
             phone.isEmpty() ? translated(QStringLiteral("not_applicable")) : phone,
             translated(QStringLiteral("phone_edit_desc")));
    phone_->setHint(firstOf({QStringLiteral("placeholder_phone_new"), QStringLiteral("placeholder_phone")}, QString()));
    phone_->setSearchHint(translated(QStringLiteral("country_dial_code_search")));
    refreshCode();
}

// There is no code step here: Enter in the field and the button both call `change` directly.
PasswordChangeSection::PasswordChangeSection(std::shared_ptr<UserModel> model, std::shared_ptr<SecureSettings> secure,
                                             QWidget* parent)
    : ChangeSection("password_section", parent), model_(std::move(model)), secure_(std::move(secure)),
      password_(new PasswordField), animation_(makeBusyAnimation(this, 1000))
{
    confirm_ = new ProgressButton(QString(), animation_,
                                  {.fontSize = 16, .testKey = QStringLiteral("password_confirm_change")});
    form()->addWidget(password_);
    form()->addWidget(confirm_, 0, Qt::AlignHCenter);
    password_->setRevealAction([this] {
        showPassword_ = !showPassword_;
        password_->setPasswordVisible(showPassword_);
    });
    connect(password_, &PasswordField::submitted, this, &PasswordChangeSection::change);
    connect(confirm_, &ProgressButton::clicked, this, &PasswordChangeSection::change);
    refresh();
}

QWidget* PasswordChangeSection::firstInput() const
{
    return password_->input();
}

// The shown value is a fixed row of asterisks and tells nothing about the real password or its
// length.
void PasswordChangeSection::refresh()
{
    setTexts(translated(QStringLiteral("password")), QStringLiteral("***********"),
             translated(QStringLiteral("pass_edit_desc")));
    password_->setHint(firstOf({QStringLiteral("placeholder_pass_new"), QStringLiteral("placeholder_pass_pass_set"),
                                QStringLiteral("placeholder_pass")},
                               QString()));
    password_->setRevealTooltip(translated(QStringLiteral("password_visiblility_toggle")));
    confirm_->setText(translated(QStringLiteral("confirm_change")));
}

void PasswordChangeSection::change()
{
    if (busy_ || !model_)
        return;
    setBusy(true, animation_);
    const auto section = guardPage(this);
    // The new password goes as typed, blanks included.
    const QString typed = password_->input()->text();
    // `typed` is copied into the callback, so what gets stored is the password that was sent, even
    // if the field has been edited or cleared since.
    startDetached(model_->changePassword(typed,
                                         {[section, typed, secure = secure_] {
                                              // As with the contact name, the store is written
                                              // before the section is looked up, so closing the
                                              // page does not leave the old password in it.
                                              if (secure)
                                                  secure->write(QStringLiteral("password"), typed);
                                              if (PasswordChangeSection* shown = section.get()) {
                                                  shown->reset();
                                                  shown->showSuccess({QStringLiteral("password_update_success_title"),
                                                                      QStringLiteral("update_success_title")},
                                                                     {QStringLiteral("password_update_success_msg"),
                                                                      QStringLiteral("update_success_msg")});
                                              }
                                          },
                                          [section](std::exception_ptr error) {
                                              // The typed password stays in the field after a
                                              // failure, ready for another try.
                                              if (PasswordChangeSection* shown = section.get())
                                                  shown->showFailure(error,
                                                                     {QStringLiteral("password_update_failed_title"),
                                                                      QStringLiteral("update_failed_title")},
                                                                     false);
                                          },
                                          [section] {
                                              if (PasswordChangeSection* shown = section.get())
                                                  shown->setBusy(false, shown->animation_);
                                          }}),
                  QStringLiteral("[account manage] password change"));
}

// The flags are cleared before `refresh`, which reads `editing_` through `setTexts` to fold the
// form.
void PasswordChangeSection::reset()
{
    setBusy(false, animation_);
    password_->input()->clear();
    showPassword_ = editing_ = false;
    password_->setPasswordVisible(false);
    refresh();
}

// `values` is copied for the e-mail section and moved into the phone section, so `email_` must
// stay declared before `phone_`. `model_` likewise has to come before the sections that are built
// from it.
AccountManagePage::AccountManagePage(std::shared_ptr<UserModel> model, ConfigValueSource values,
                                     std::shared_ptr<SecureSettings> secure, const QString& localeRegion,
                                     ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent), model_(std::move(model)), email_(new EmailChangeSection(model_, values, secure)),
      phone_(new PhoneChangeSection(model_, std::move(values), secure, localeRegion)),
      password_(new PasswordChangeSection(model_, secure))
{
    setObjectName(QStringLiteral("account_manage_page"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(30);
    column->addWidget(email_);
    column->addWidget(phone_);
    column->addWidget(password_);
    // Takes up the spare height, so the sections stay together at the top.
    column->addStretch();
    frame_ = setScrollingFrame(this, body, translated(QStringLiteral("account_manage_title")), hostActions);
    if (model_)
        connect(model_.get(), &UserModel::changed, this, &AccountManagePage::onModelChanged);
    // The signal reports later changes only; this call covers the state at opening, including a
    // page opened while nobody is signed in.
    onModelChanged();
}

void AccountManagePage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("account_manage_title")));
    email_->refresh();
    phone_->refresh();
    password_->refresh();
}

// Refreshes first, so the sections no longer show the old account's values behind the sign-in
// prompt. A page without a model is treated as signed out.
void AccountManagePage::onModelChanged()
{
    email_->refresh();
    phone_->refresh();
    password_->refresh();
    if (!model_ || !model_->isSignedIn())
        promptSignIn(this);
}

QWidget* makeAccountManagePage(const AccountPageServices& services, const QString& localeRegion,
                               ApiHostActions hostActions)
{
    return new AccountManagePage(provided(services.user), services.configValue, provided(services.secure), localeRegion,
                                 std::move(hostActions));
}

}  // namespace app
