/*
 * Takes an email, phone number or user name, has a verification code sent for it and opens the
 * next step with what was entered. The constructor fills the fields from the route arguments and
 * the configuration at hand; applyConfiguration() then refreshes the configuration and settles the
 * contact kind again. Handlers change shared state such as kind_, phoneMode_, chosen_ and edited_
 * and call redraw(), which derives texts and visibility from it. submit() leads to sendCode() or,
 * for an unedited contact whose code is out, straight to openNextStep(). busy_ keeps a code
 * request and a suggestion request from overlapping.
 */
#include "account/pages/registration_page.h"

#include "account/account_inputs.h"
#include "account/account_services.h"
#include "account/code_messages.h"
#include "account/pages/account_page.h"
#include "account/phone_country.h"
#include "account/user_model.h"
#include "account/widgets/form_field.h"
#include "account/widgets/account_dialogs.h"
#include "account/widgets/contact_inputs.h"
#include "account/widgets/email_suggest_field.h"
#include "account/widgets/phone_country_field.h"
#include "backend/config_service.h"
#include "backend/session_end.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/value_helpers.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/async_asset_image.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/progress_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace app {

namespace {

// These strings are more than labels: they are compared with the configured
// default_register_method, build translation keys and widget names, and travel to the next page as
// "accType". Changing one changes all of these.
const QString kindEmail = QStringLiteral("email");
const QString kindPhone = QStringLiteral("phone");
const QString kindUsername = QStringLiteral("username");

QString firstOf(const QStringList& keys, const std::optional<QString>& fallback = std::nullopt)
{
    return translateFirstOf(AppModels::instance().locale(), keys, fallback);
}

bool configFlag(const ConfigValueSource& values, const char* key)
{
    return parseFlag(configValue(values, QString::fromLatin1(key)));
}

QString registerMethod(const ConfigValueSource& values)
{
    return configText(values, QStringLiteral("default_register_method")).value_or(QString());
}

Router* appRouter()
{
    AppRoot* root = AppRoot::current();
    return root ? &root->router() : nullptr;
}

QWidget* boxOf(const char* name, QWidget* content)
{
    auto* box = new QWidget;
    box->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content)
        layout->addWidget(content);
    return box;
}

QCoro::Task<> showOver(QPointer<QWidget> host, AppDialog* dialog)
{
    co_await showDialog(host, dialog);
}

}  // namespace

// The order matters: the field values come first, since phoneMode_ and then kind_ are worked out
// from them; the widgets, boxes and frame follow; retranslate() comes after them because redraw()
// uses them all. A "type" other than "pass_set" counts as "register".
RegistrationPage::RegistrationPage(AccountPageServices services, const QVariantMap& arguments,
                                   const QString& localeRegion, ContextPointer context, ApiHostActions hostActions,
                                   QWidget* parent)
    : AppPage(parent), services_(std::move(services)),
      flow_(arguments.value(QStringLiteral("type")).toString() == QLatin1String("pass_set")
                ? QStringLiteral("pass_set")
                : QStringLiteral("register")),
      name_(arguments.value(QStringLiteral("name")).toString()),
      prev_(arguments.value(QStringLiteral("prev")).toString()),
      title_(formLabel("registration_title", QStringLiteral("font-size: 22px; font-weight: 700;"))),
      subtitle_(formLabel("registration_subtitle", QStringLiteral("font-weight: 700;"))),
      email_(new EmailSuggestField(services_.configValue)),
      phone_(new PhoneCountryField(services_.configValue, services_.assets)), chips_(new QWidget),
      usernameRow_(new QWidget), username_(new QLineEdit), copy_(new QPushButton),
      usernameRequirement_(formLabel("valid_username_req_title", QStringLiteral("font-size: 12px; color: #757575;"))),
      sendAnimation_(makeBusyAnimation(this)), usernameAnimation_(makeBusyAnimation(this)),
      kindAnimation_(makeBusyAnimation(this)), separator_(formLabel("connect_or_label")),
      hasAccount_(formLabel("has_account")), login_(new QPushButton), context_(std::move(context))
{
    setObjectName(QStringLiteral("registration_page"));
    if (prev_.isEmpty())
        prev_ = QStringLiteral("code");

    // The initial values, from the arguments and the configuration known now.
    readConfiguration();
    // In the register flow a name goes to one field only: a valid email to the email field,
    // something like "anna" to the user-name field. In the pass_set flow it goes to the email
    // field whatever its form.
    const bool nameIsEmail = isValidEmail(services_.configValue, name_);
    email_->input()->setText(flow_ == QLatin1String("pass_set") || nameIsEmail ? name_ : QString());
    username_->setText(flow_ == QLatin1String("register") && !nameIsEmail ? name_ : QString());
    const QVariant handed = arguments.value(QStringLiteral("phone"));
    // Only a variant holding exactly a PhoneNumber is taken; a missing or null argument gives an
    // empty number for the starting country instead.
    if (handed.metaType() == QMetaType::fromType<PhoneNumber>())
        phoneNumber_ = withinAllowedCountries(handed.value<PhoneNumber>(), allowed_);
    else
        phoneNumber_ = emptyPhoneNumber(startingPhoneCountry(services_.configValue, localeRegion));
    phone_->setAllowedCountries(allowed_);
    phone_->setPhoneNumber(phoneNumber_);
    // Phone mode needs both text fields empty, so a handed name wins over a phone default. With
    // default_register_method "phone" and the name "anna" the mode stays off, and kindRule() picks
    // the user name, or email where user names are not allowed.
    phoneMode_ = phoneAllowed_ && email_->input()->text().isEmpty() && username_->text().isEmpty()
        && (registerMethod(services_.configValue) == kindPhone || phoneNumber_.phoneNumber.has_value());
    kind_ = kindRule();

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(10);
    column->addWidget(
        asyncAssetImage(
            services_.assets,
            services_.assets->pendingIconAsset(QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png")),
            {.colour = std::nullopt, .placeholder = nullptr, .height = 100, .width = std::nullopt}),
        0, Qt::AlignHCenter);
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    column->addWidget(subtitle_);

    emailBox_ = boxOf("email_box", email_);
    phoneBox_ = boxOf("phone_box", phone_);
    chips_->setObjectName(QStringLiteral("username_chips"));
    new QHBoxLayout(chips_);
    chips_->layout()->setContentsMargins(0, 0, 0, 0);
    username_->setObjectName(QStringLiteral("username_field"));
    copy_->setObjectName(QStringLiteral("username_copy_button"));
    copy_->setFlat(true);
    copy_->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(usernameRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(username_, 1);
    row->addWidget(copy_);
    usernameBox_ = boxOf("username_box", nullptr);
    usernameBox_->layout()->addWidget(chips_);
    usernameBox_->layout()->addWidget(usernameRow_);
    usernameBox_->layout()->addWidget(usernameRequirement_);
    column->addWidget(emailBox_);
    column->addWidget(phoneBox_);
    column->addWidget(usernameBox_);

    send_ = new ProgressButton(QString(), sendAnimation_, {.testKey = QStringLiteral("verification_submit_button")});
    column->addWidget(send_, 0, Qt::AlignHCenter);
    separator_->setAlignment(Qt::AlignHCenter);
    column->addWidget(separator_);
    for (const QString& kind : {kindEmail, kindPhone, kindUsername}) {
        auto* button = new ProgressButton(QString(), kind == kindUsername ? usernameAnimation_ : kindAnimation_,
                                          {.fontSize = 16, .testKey = kind + QStringLiteral("_register_button")});
        kindButtons_.insert(kind, button);
        column->addWidget(button, 0, Qt::AlignHCenter);
        connect(button, &ProgressButton::clicked, this, [this, kind] { pressKind(kind); });
    }
    login_->setObjectName(QStringLiteral("login_link"));
    login_->setFlat(true);
    login_->setCursor(Qt::PointingHandCursor);
    auto* loginRow = new QHBoxLayout;
    loginRow->addStretch();
    loginRow->addWidget(hasAccount_);
    loginRow->addWidget(login_);
    loginRow->addStretch();
    column->addLayout(loginRow);
    column->addStretch();
    frame_ = setScrollingFrame(this, body, QString(), hostActions, services_.assets);

    // textEdited reports typing only, not setText(), so values filled in by the page do not count
    // as edits.
    connect(email_->input(), &QLineEdit::textEdited, this, &RegistrationPage::setEdited);
    connect(email_, &EmailSuggestField::submitted, this, &RegistrationPage::submit);
    connect(phone_, &PhoneCountryField::changed, this, [this](const PhoneNumber& phone) {
        phoneNumber_ = phone;
        setEdited();
    });
    connect(phone_, &PhoneCountryField::submitted, this, &RegistrationPage::submit);
    connect(username_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The name is lower-cased as it is typed; the caret stays where it was.
        if (text != text.toLower()) {
            // setText() moves the caret to the end, hence the saved position, and does not emit
            // textEdited, so the handler is not entered again. With "anNa" and the caret at 3, the
            // field becomes "anna" with the caret still at 3.
            const int caret = username_->cursorPosition();
            username_->setText(text.toLower());
            username_->setCursorPosition(caret);
        }
        setEdited();
    });
    connect(username_, &QLineEdit::returnPressed, this, &RegistrationPage::submit);
    connect(copy_, &QPushButton::clicked, this, [this] {
        startDetached(copyToClipboard(context_, username_->text()), QStringLiteral("[registration] copy"));
    });
    connect(send_, &ProgressButton::clicked, this, &RegistrationPage::submit);
    connect(login_, &QPushButton::clicked, this, &RegistrationPage::openLogin);
    retranslate();
    startDetached(applyConfiguration(), QStringLiteral("[registration] configuration"));
}

// Outside the register flow the three flags are forced to false, which leaves no kind but email
// there. It runs twice, on the configuration at hand and again after the refresh, and does not
// touch the input fields.
void RegistrationPage::readConfiguration()
{
    const bool registering = flow_ == QLatin1String("register");
    phoneAllowed_ = registering && configFlag(services_.configValue, "phone_register_status");
    usernameAllowed_ = registering && configFlag(services_.configValue, "username_register_status");
    suggestionsAllowed_ = registering && configFlag(services_.configValue, "username_suggestion_status");
    allowed_ = allowedPhoneCountries(services_.configValue);
}

// The first rule that applies wins: phone mode, then email where user names are not allowed, then
// whichever text field is filled, the user name before the email. With both empty the configured
// default decides, and anything but "username" there means email, "phone" included, because phone
// mode has already been ruled out.
QString RegistrationPage::kindRule() const
{
    if (phoneMode_)
        return kindPhone;
    if (!usernameAllowed_)
        return kindEmail;
    if (!username_->text().isEmpty())
        return kindUsername;
    if (!email_->input()->text().isEmpty())
        return kindEmail;
    return registerMethod(services_.configValue) == kindUsername ? kindUsername : kindEmail;
}

QCoro::Task<> RegistrationPage::applyConfiguration()
{
    const auto page = guardPage(this);
    QCoro::Task<> refreshing = refreshConfigurationOnce("[registration]");
    co_await std::move(refreshing);
    if (!page)
        co_return;
    readConfiguration();
    // kindRule() follows phoneMode_ without looking at phoneAllowed_, so the mode has to be
    // dropped before the kind is worked out.
    if (!phoneAllowed_)
        phoneMode_ = false;
    kind_ = kindRule();
    QLineEdit* email = email_->input();
    // A user name in place while the kind is email means that user names are not allowed. The text
    // then carries over to an empty email field: "anna" from the route argument appears there
    // instead of being left behind.
    if (!username_->text().isEmpty() && kind_ == kindEmail && email->text().isEmpty())
        email->setText(username_->text());
    const QString phoneText = phone_->input()->text();
    // The pass_set flow has no phone kind, so a number in the phone field continues as text in the
    // email field; openNextStep() strips it if it looks like a phone number.
    if (flow_ == QLatin1String("pass_set") && email->text().isEmpty() && !phoneText.isEmpty())
        email->setText(phoneText);
    // An empty list skips the check. Otherwise a number without a country, or with one off the
    // list, is replaced: with DE and FR allowed, a US number becomes an empty DE one.
    if (!allowed_.isEmpty() && !allowed_.contains(phoneNumber_.isoCode.value_or(QString()))) {
        phoneNumber_ = emptyPhoneNumber(allowed_.first());
        phone_->setPhoneNumber(phoneNumber_);
    }
    phone_->setAllowedCountries(allowed_);
    kinds_ = {kindEmail};
    if (phoneAllowed_)
        kinds_ << kindPhone;
    if (usernameAllowed_)
        kinds_ << kindUsername;
    configured_ = true;
    redraw();
}

// The result is both what the code is sent for and the key into codeSent_, so typed text is
// trimmed: stray spaces would make a known contact look new. A chosen suggestion takes the place
// of the typed user name.
QString RegistrationPage::contactValue() const
{
    if (kind_ == kindPhone)
        return phoneContactOf(phoneNumber_);
    if (kind_ == kindUsername)
        return chosen_ ? *chosen_ : username_->text().trimmed();
    return email_->input()->text().trimmed();
}

// From here on submit() asks for a new code even for a contact that already has one, until
// sendCode() succeeds and clears the flag.
void RegistrationPage::setEdited()
{
    edited_ = true;
    redraw();
}

void RegistrationPage::retranslate()
{
    redraw();
}

// Derives everything from the current state and looks the texts up afresh, so it can be repeated
// freely once the widgets exist and serves retranslate() as it is.
void RegistrationPage::redraw()
{
    const QString& f = flow_;
    const QString& k = kind_;
    // Keys run from the most specific to the most general. For email in the register flow they are
    // code_email_register_title, code_register_title, email_register_title and register_title.
    const QString title = firstOf({QStringLiteral("code_") + k + QLatin1Char('_') + f + QStringLiteral("_title"),
                                   QStringLiteral("code_") + f + QStringLiteral("_title"),
                                   k + QLatin1Char('_') + f + QStringLiteral("_title"), f + QStringLiteral("_title")});
    title_->setText(title);
    frame_->setTitle(title);
    QStringList subtitle{QStringLiteral("code_user_account_") + f, QStringLiteral("user_account_") + f};
    if (f == QLatin1String("pass_set"))
        subtitle << k + QStringLiteral("_or_phone");
    if (k == kindUsername)
        subtitle << (suggestions_.isEmpty() ? QStringLiteral("create_username_option")
                                            : QStringLiteral("username_title"));
    if (phoneMode_)
        subtitle << QStringLiteral("phone_number");
    subtitle << k;
    subtitle_->setText(firstOf(subtitle));

    ContactInputs{.emailBox = emailBox_,
                  .email = email_,
                  .phoneBox = phoneBox_,
                  .phone = phone_,
                  .usernameBox = usernameBox_,
                  .username = username_,
                  .copy = copy_}
        .show(k, f);
    applyFormFieldDecoration(username_, nullptr, formFieldDecoration(currentTheme(), username_->placeholderText()));
    usernameRequirement_->setText(translated(QStringLiteral("valid_username_req_title")));
    chips_->setVisible(!suggestions_.isEmpty());
    usernameRow_->setVisible(!chosen_);
    usernameRequirement_->setVisible(!chosen_);
    for (QPushButton* chip : chipButtons_) {
        const QVariant value = chip->property("suggestion");
        // The create chip carries no value and is checked while chosen_ is empty. Setting every
        // chip from chosen_ also corrects the toggle that a click on a checkable button makes by
        // itself, so clicking the checked chip leaves it checked.
        chip->setChecked(value.isNull() ? !chosen_ : chosen_ == value.toString());
        if (value.isNull())
            chip->setText(translated(QStringLiteral("create_username_option")));
    }

    // A contact not in codeSent_ reads as false. For a user name the button says next_step from
    // the start, although submit() goes through sendCode() for it as well.
    send_->setText(translated(codeSent_.value(contactValue()) || k == kindUsername ? QStringLiteral("next_step")
                                                                                   : QStringLiteral("code_send")));
    const bool otherKinds = f == QLatin1String("register") && kinds_.size() >= 2;
    separator_->setVisible(otherKinds);
    separator_->setText(translated(QStringLiteral("connect_or_label")));
    for (auto button = kindButtons_.cbegin(); button != kindButtons_.cend(); ++button) {
        const QString& kind = button.key();
        button.value()->setVisible(otherKinds && kind != k && kinds_.contains(kind));
        button.value()->setText(
            firstOf({QStringLiteral("code_") + kind + QLatin1Char('_') + f + QStringLiteral("_button"),
                     kind + QLatin1Char('_') + f + QStringLiteral("_button")}));
    }
    hasAccount_->setText(translated(QStringLiteral("has_account")));
    login_->setText(translated(QStringLiteral("login")));
}

void RegistrationPage::rebuildChips()
{
    // The chips are deleted at once, so this must not be called from a chip's own clicked handler;
    // chooseSuggestion() only redraws. The list is cleared because redraw() walks it.
    qDeleteAll(chipButtons_);
    chipButtons_.clear();
    auto add = [this](const std::optional<QString>& value) {
        auto* chip = new QPushButton(value.value_or(QString()));
        chip->setObjectName(value ? QStringLiteral("username_chip") : QStringLiteral("username_chip_create"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setProperty("suggestion", value ? QVariant(*value) : QVariant());
        connect(chip, &QPushButton::clicked, this, [this, value] { chooseSuggestion(value); });
        chips_->layout()->addWidget(chip);
        chipButtons_.append(chip);
    };
    for (const QString& suggestion : suggestions_)
        add(suggestion);
    add(std::nullopt);
}

void RegistrationPage::chooseSuggestion(const std::optional<QString>& suggestion)
{
    chosen_ = suggestion;
    setEdited();
}

void RegistrationPage::submit()
{
    const QString contact = contactValue();
    // A contact whose code went out and that was not touched since goes on without a second
    // request. Typing sets edited_, even if the same text comes back, and so forces a new one.
    if (codeSent_.value(contact) && !edited_) {
        openNextStep();
        return;
    }
    if (busy_)
        return;
    startDetached(sendCode(contact), QStringLiteral("[registration] code"));
}

// Ends in one of four ways: code sent, request failed, "over limit", or neither callback called,
// where the page is just redrawn. busy_ is set after the model check, so that early return cannot
// leave the page blocked.
QCoro::Task<> RegistrationPage::sendCode(QString contact)
{
    const auto page = guardPage(this);
    const auto model = provided(services_.user);
    if (!model)
        co_return;
    busy_ = true;
    driveBusyAnimation(sendAnimation_, true);
    std::optional<Json> sent;
    std::exception_ptr failure;
    // Kept in a local, since pressKind() can change kind_ while the request is running, and the
    // dialogs below belong to the kind the code was asked for.
    const QString kind = kind_;
    const std::optional<QString> sentKind =
        flow_ == QLatin1String("register") ? std::optional<QString>(kind) : std::nullopt;
    // The call is made before it is awaited: no temporary of its arguments
    // lives inside the await.
    QCoro::Task<> sending = model->sendVerificationCode(
        contact, flow_, sentKind, false, [&sent](const Json& data) { sent = data; },
        [&failure](std::exception_ptr error) { failure = error; });
    co_await std::move(sending);
    if (!page)
        co_return;
    driveBusyAnimation(sendAnimation_, false);
    busy_ = false;
    if (sent) {
        codeSent_.insert(contact, true);
        edited_ = false;
        redraw();
        const CodeSentTexts texts = codeSentTexts(services_.configValue, *sent, kind, flow_, true);
        if (!texts.message.isEmpty()) {
            AppDialogOptions options;
            options.title = texts.title;
            options.message = texts.message;
            options.image = [] { return dialogInfoIcon(); };
            QCoro::Task<std::optional<bool>> shown =
                showDialog(accountDialogHost(this), AppDialog::create(std::move(options)));
            co_await std::move(shown);
            if (!page)
                co_return;
        }
        openNextStep();
        co_return;
    }
    if (!failure) {
        redraw();
        co_return;
    }
    const QString message = errorMessageOf(failure).value_or(QString());
    // This one error does not stop the flow: the next step opens without a dialog, and codeSent_
    // gets no entry for the contact.
    if (message == QLatin1String("over limit")) {
        openNextStep();
        co_return;
    }
    codeSent_.insert(contact, false);
    redraw();
    startDetached(showOver(accountDialogHost(this),
                           accountFailureDialog(codeSendFailedTitle(flow_, kind), message, services_.assets)),
                  QStringLiteral("[registration] failure"));
}

void RegistrationPage::openNextStep()
{
    Router* router = appRouter();
    if (!router)
        return;
    // Outside phone mode the email field may hold a phone number typed as text, which is put
    // through stripPhoneText(). In phone mode the name stays empty and the number travels in
    // "phone", which is otherwise an invalid variant.
    QString name;
    if (!phoneMode_) {
        name = email_->input()->text().trimmed();
        if (isPhoneLike(services_.configValue, name))
            name = stripPhoneText(services_.configValue, name);
    }
    router->push(QStringLiteral("register"),
                 QVariantMap{{QStringLiteral("type"), flow_},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("username"), chosen_ ? *chosen_ : username_->text().trimmed()},
                             {QStringLiteral("prev"), prev_},
                             {QStringLiteral("phone"), phoneMode_ ? QVariant::fromValue(phoneNumber_) : QVariant()},
                             {QStringLiteral("accType"), kind_},
                             {QStringLiteral("captchaImageBase64"), QString()}});
}

void RegistrationPage::pressKind(const QString& kind)
{
    // Without suggestions the switch to the user name is left to fetchSuggestions(), which makes
    // it once the request has ended. A press while a request runs is ignored here. When a fetch
    // brought no names, the next press fetches again.
    if (kind == kindUsername && suggestions_.isEmpty() && suggestionsAllowed_) {
        if (!busy_)
            startDetached(fetchSuggestions(), QStringLiteral("[registration] suggestions"));
        return;
    }
    kind_ = kind;
    phoneMode_ = kind == kindPhone;
    redraw();
}

QCoro::Task<> RegistrationPage::fetchSuggestions()
{
    const auto page = guardPage(this);
    const auto model = provided(services_.user);
    if (!model)
        co_return;
    busy_ = true;
    driveBusyAnimation(usernameAnimation_, true);
    std::optional<QStringList> names;
    QCoro::Task<> fetching =
        model->fetchUsernameSuggestions([](std::exception_ptr) {}, [&names](const QStringList& list) { names = list; });
    co_await std::move(fetching);
    if (!page)
        co_return;
    driveBusyAnimation(usernameAnimation_, false);
    busy_ = false;
    kind_ = kindUsername;
    // The user-name kind is no phone, whichever way it was reached.
    phoneMode_ = false;
    if (names) {
        suggestions_ = *names;
        // The first suggestion is chosen for the user. From "anna1" and "anna2" come three chips,
        // with "anna1" checked and the text field hidden; an empty list leaves chosen_ unset and
        // the field open for typing.
        chosen_ = suggestions_.isEmpty() ? std::nullopt : std::optional<QString>(suggestions_.first());
    } else {
        chosen_.reset();
    }
    rebuildChips();
    redraw();
}

void RegistrationPage::openLogin()
{
    Router* router = appRouter();
    if (!router)
        return;
    // With "login" as the opener, going back returns to that page instead of stacking a second
    // login page on top.
    if (prev_ == QLatin1String("login"))
        router->pop();
    else
        router->push(QStringLiteral("login"), QVariantMap{{QStringLiteral("prev"), QStringLiteral("code")}});
}

QWidget* makeRegistrationPage(AccountPageServices services, const QVariantMap& arguments, const QString& localeRegion,
                              ContextPointer context, ApiHostActions hostActions)
{
    return new RegistrationPage(std::move(services), arguments, localeRegion, std::move(context),
                                std::move(hostActions));
}

}  // namespace app
