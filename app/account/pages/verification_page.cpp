/*
 * Runs the second step of sign-up and of the password reset: it shows the contact, password and
 * code fields, asks for further codes and submits the form. The constructor fills the widgets from
 * the route arguments and draws them once, then leaves start() running, which waits for the
 * configuration before applyConfiguration() may change the contact kind. Flow, kind, countdown and
 * loading state are plain members that redraw() turns into texts and visibility, so a change to
 * them needs a redraw() after it. Submitting goes from submit() through runSubmit() and finish()
 * to the success dialog and closeAccountPages(), with busy_ held from the first step until
 * finish() or a failure releases it. The coroutines belong to a page that may be destroyed while
 * they wait, hence the guard tested after an await.
 */
#include "account/pages/verification_page.h"

#include "account/account_services.h"
#include "account/account_inputs.h"
#include "account/code_messages.h"
#include "account/pages/account_page.h"
#include "account/phone_country.h"
#include "account/user_model.h"
#include "account/widgets/form_field.h"
#include "account/widgets/account_dialogs.h"
#include "account/widgets/contact_inputs.h"
#include "account/widgets/email_suggest_field.h"
#include "account/widgets/password_field.h"
#include "account/widgets/phone_country_field.h"
#include "backend/config_service.h"
#include "backend/session_end.h"
#include "backend/web_contents.h"
#include "connection/country_selection.h"
#include "connection/node_services.h"
#include "connection/node_store.h"
#include "connection/vpn_controller.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/secure_settings.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/ui_timer.h"
#include "foundation/value_helpers.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/async_asset_image.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/progress_button.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace app {

namespace {

// The texts matter beyond comparison: redraw() builds translation keys from them, and they go to
// the user model and to analytics as the kind of contact.
const QString kindEmail = QStringLiteral("email");
const QString kindPhone = QStringLiteral("phone");
const QString kindUsername = QStringLiteral("username");

QString firstOf(const QStringList& keys, const std::optional<QString>& fallback = std::nullopt,
                const Json& params = Json::object())
{
    return translateFirstOf(AppModels::instance().locale(), keys, fallback, nullptr, params);
}

// The first widget takes the spare width (stretch 1) and the rest keep their own size, so a field
// grows while its copy button does not. The layout reparents the widgets to the row, and the row
// itself has no parent until the caller adds it to a layout.
QWidget* rowOf(std::initializer_list<QWidget*> widgets, const char* name = nullptr)
{
    auto* row = new QWidget;
    if (name)
        row->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets)
        layout->addWidget(widget, widget == *widgets.begin() ? 1 : 0);
    return row;
}

// The contact kind the first step handed over (see the route's "accType").
QString handedKind(const QVariantMap& arguments, const QString& flow)
{
    // A password reset starts from the e-mail kind whatever the other arguments say;
    // applyConfiguration() then moves a phone or user name into the e-mail field if that one is
    // empty.
    if (flow == QLatin1String("pass_set"))
        return kindEmail;
    // An explicit "accType" wins over what the remaining arguments suggest.
    const QVariant given = arguments.value(QStringLiteral("accType"));
    if (!given.isNull())
        return given.toString();
    // Tests the type stored in the variant, not whether it converts: a phone handed over as plain
    // text does not count here and falls through to the next check.
    if (arguments.value(QStringLiteral("phone")).metaType() == QMetaType::fromType<PhoneNumber>())
        return kindPhone;
    // With neither "accType" nor a phone, a user name such as "anna" gives the user name kind and
    // an empty or absent one gives e-mail.
    return arguments.value(QStringLiteral("username")).toString().isEmpty() ? kindEmail : kindUsername;
}

// The verification picture of `contact`, else the grey placeholder.
QPixmap verificationPicture(const QString& contact)
{
    QPixmap picture;
    // The stored picture is base64 text. A missing entry or data that cannot be decoded both leave
    // the pixmap null, and that is what brings in the placeholder.
    const QString stored = verificationImages().value(contact);
    if (!stored.isEmpty())
        picture.loadFromData(QByteArray::fromBase64(stored.toLatin1()));
    if (picture.isNull())
        picture.load(assetFilePath(QStringLiteral("assets/images/picture_placeholder.jpg")));
    // The longer side becomes 100, so a 200 by 100 picture is shown as 100 by 50. A null pixmap is
    // returned unscaled, which leaves the label empty if the placeholder cannot be loaded either.
    return picture.isNull() ? picture : picture.scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Derives the analytics label from the form of the signed-in user's name, testing for an e-mail
// first and a phone second. Used for the password reset; a sign-up logs kind_ instead.
QString loginMethod(const ConfigValueSource& values, const User& user)
{
    if (isValidEmail(values, user.name))
        return QStringLiteral("email - new pass");
    return isPhoneLike(values, user.name) ? QStringLiteral("phone - new pass") : QStringLiteral("unknown - new pass");
}

QWidget* checkMark()
{
    // The material "check_circle" glyph.
    return iconGlyph(0xe86c, 60, currentTheme().colours().primary, QStringLiteral("verification_success_icon"));
}

// Drops the answer of the dialog so that it can be shown detached. The host comes by value as a
// QPointer, so the coroutine keeps its own copy instead of a reference to the caller's temporary.
QCoro::Task<> showOver(QPointer<QWidget> host, AppDialog* dialog)
{
    co_await showDialog(host, dialog);
}

}  // namespace

// Any "type" other than "pass_set" is treated as a sign-up. Several initializers read services_
// after it was moved in, so the class has to declare it before allowed_, email_ and phoneField_,
// because members are initialised in declaration order. The widgets created here get their parents
// when the layouts below take them.
VerificationPage::VerificationPage(AccountPageServices services, const QVariantMap& arguments,
                                   std::shared_ptr<ClipboardReader> clipboard, const UiTimerFactory& timers,
                                   const QString& localeRegion, ContextPointer context, ApiHostActions hostActions,
                                   QWidget* parent)
    : AppPage(parent), services_(std::move(services)),
      flow_(arguments.value(QStringLiteral("type")).toString() == QLatin1String("pass_set")
                ? QStringLiteral("pass_set")
                : QStringLiteral("register")),
      argumentUsername_(arguments.value(QStringLiteral("username")).toString()),
      prev_(arguments.value(QStringLiteral("prev")).toString()), allowed_(allowedPhoneCountries(services_.configValue)),
      clipboard_(std::move(clipboard)), ticker_(timers()), loadingEnd_(timers()),
      title_(formLabel("verification_title", QStringLiteral("font-size: 22px; font-weight: 700;"))),
      contactLabel_(formLabel("contact_label", QStringLiteral("font-weight: 700;"))),
      email_(new EmailSuggestField(services_.configValue)), phoneField_(new PhoneCountryField(services_.configValue)),
      username_(new QLineEdit), copy_(new QPushButton),
      passwordLabel_(formLabel("password_label", QStringLiteral("font-weight: 700;"))), password_(new PasswordField),
      codeLabel_(formLabel("verification_code_label", QStringLiteral("font-weight: 700;"))), image_(new QLabel),
      spinner_(new QProgressBar), reload_(new QToolButton), code_(new QLineEdit),
      notReceived_(formLabel("code_not_receive", QStringLiteral("font-size: 12px;"))), resend_(new QPushButton),
      referralLabel_(formLabel("referral_code_label", QStringLiteral("font-weight: 700;"))), referral_(new QLineEdit),
      newsletter_(new QCheckBox), busyAnimation_(makeBusyAnimation(this)), context_(std::move(context))
{
    setObjectName(QStringLiteral("verification_page"));
    // closeAccountPages() unwinds the navigation down to the route of this name, so it needs a
    // value even when the caller gave none.
    if (prev_.isEmpty())
        prev_ = QStringLiteral("register");
    kind_ = handedKind(arguments, flow_);

    username_->setText(argumentUsername_);
    email_->input()->setText(arguments.value(QStringLiteral("name")).toString());
    code_->setText(arguments.value(QStringLiteral("code")).toString());
    const QVariant referral = arguments.value(QStringLiteral("referral"));
    // The launch parameter "u" stands in only for a null argument. start() may fill the field
    // later if it is still empty once the clipboard has been read.
    referral_->setText(referral.isNull() ? launchParams().value(QStringLiteral("u")) : referral.toString());
    const QVariant sub = arguments.value(QStringLiteral("sub"));
    // The newsletter box starts ticked unless "sub" was given and is false.
    newsletter_->setChecked(sub.isNull() || sub.toBool());
    const QVariant handed = arguments.value(QStringLiteral("phone"));
    // Takes the number typed in the first step, or else an empty one whose country comes from the
    // configuration and the locale's region. applyConfiguration() repeats the country check, since
    // the list of allowed countries may change with the refresh.
    phone_ = withinAllowedCountries(handed.metaType() == QMetaType::fromType<PhoneNumber>()
                                        ? handed.value<PhoneNumber>()
                                        : emptyPhoneNumber(startingPhoneCountry(services_.configValue, localeRegion)),
                                    allowed_);
    phoneField_->setAllowedCountries(allowed_);
    phoneField_->setPhoneNumber(phone_);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(8);
    column->addWidget(
        asyncAssetImage(pendingIconAsset(QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png")),
                        {.colour = std::nullopt, .placeholder = nullptr, .height = 100, .width = std::nullopt}),
        0, Qt::AlignHCenter);
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    column->addWidget(contactLabel_);
    emailBox_ = rowOf({email_}, "email_box");
    phoneBox_ = rowOf({phoneField_}, "phone_box");
    username_->setObjectName(QStringLiteral("username_field"));
    // The name was settled before this page opened, so here it can be selected and copied but not
    // edited.
    username_->setReadOnly(true);
    copy_->setObjectName(QStringLiteral("username_copy_button"));
    copy_->setFlat(true);
    usernameBox_ = rowOf({username_, copy_}, "username_box");
    column->addWidget(emailBox_);
    column->addWidget(phoneBox_);
    column->addWidget(usernameBox_);
    column->addWidget(passwordLabel_);
    column->addWidget(password_);
    column->addWidget(codeLabel_);

    image_->setObjectName(QStringLiteral("verification_image"));
    image_->setFixedSize(100, 100);
    image_->setAlignment(Qt::AlignCenter);
    spinner_->setObjectName(QStringLiteral("verification_image_spinner"));
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(100, 8);
    reload_->setObjectName(QStringLiteral("verification_image_reload"));
    reload_->setText(QString(QChar(0x21BB)));
    reload_->setCursor(Qt::PointingHandCursor);
    imageRow_ = new QWidget;
    auto* imageLayout = new QHBoxLayout(imageRow_);
    imageLayout->setContentsMargins(0, 0, 0, 0);
    imageLayout->addWidget(image_);
    imageLayout->addWidget(spinner_);
    imageLayout->addWidget(reload_);
    imageLayout->addStretch();
    column->addWidget(imageRow_);

    code_->setObjectName(QStringLiteral("verification_code_field"));
    // The star lets the field be empty, so it can be cleared again. A validator restricts typing
    // and pasting but not setText(), so the code taken from the route arguments above does not
    // pass through it.
    code_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), code_));
    code_->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(code_);
    resend_->setObjectName(QStringLiteral("code_resend_button"));
    resend_->setFlat(true);
    resend_->setCursor(Qt::PointingHandCursor);
    resendRow_ = new QWidget;
    auto* resendLayout = new QHBoxLayout(resendRow_);
    resendLayout->setContentsMargins(0, 0, 0, 0);
    resendLayout->addWidget(notReceived_);
    resendLayout->addWidget(resend_);
    resendLayout->addStretch();
    column->addWidget(resendRow_);

    referralBox_ = new QWidget;
    auto* referralColumn = new QVBoxLayout(referralBox_);
    referralColumn->setContentsMargins(0, 0, 0, 0);
    referral_->setObjectName(QStringLiteral("referral_code_field"));
    newsletter_->setObjectName(QStringLiteral("signup_agreement_checkbox"));
    newsletter_->setCursor(Qt::PointingHandCursor);
    referralColumn->addWidget(referralLabel_);
    referralColumn->addWidget(referral_);
    referralColumn->addWidget(newsletter_);
    column->addWidget(referralBox_);

    submit_ = new ProgressButton(QString(), busyAnimation_, {.testKey = QStringLiteral("register_submit_button")});
    column->addSpacing(12);
    column->addWidget(submit_, 0, Qt::AlignHCenter);
    column->addStretch();
    // Has to come before the first redraw(), which writes the title into frame_.
    frame_ = setScrollingFrame(this, body, QString(), hostActions);

    password_->setRevealAction([this] {
        passwordVisible_ = !passwordVisible_;
        password_->setPasswordVisible(passwordVisible_);
    });
    connect(email_, &EmailSuggestField::submitted, this, [this] { password_->input()->setFocus(); });
    // phone_ is the page's own copy of the number, and contactText() and finish() read it rather
    // than the field, so this connection is what carries an edit into the request.
    connect(phoneField_, &PhoneCountryField::changed, this, [this](const PhoneNumber& phone) { phone_ = phone; });
    connect(phoneField_, &PhoneCountryField::submitted, this, [this] { password_->input()->setFocus(); });
    connect(username_, &QLineEdit::returnPressed, this, &VerificationPage::submit);
    connect(copy_, &QPushButton::clicked, this, [this] {
        startDetached(copyToClipboard(context_, username_->text()), QStringLiteral("[verification] copy"));
    });
    connect(password_, &PasswordField::submitted, this, [this] { code_->setFocus(); });
    // Enter walks through the form from contact to password to code. A sign-up goes on to the
    // referral field and the newsletter box, while a reset shows neither, so the code is its last
    // field and Enter submits.
    connect(code_, &QLineEdit::returnPressed, this, [this] {
        if (flow_ == QLatin1String("register")) {
            referral_->setFocus();
            return;
        }
        code_->clearFocus();
        submit();
    });
    connect(referral_, &QLineEdit::returnPressed, this, [this] { newsletter_->setFocus(); });
    // Both buttons ask for a code in the same way: redraw() shows the resend row for e-mail and
    // phone, and the reload button for the user name kind.
    connect(resend_, &QPushButton::clicked, this, &VerificationPage::sendCode);
    connect(reload_, &QToolButton::clicked, this, &VerificationPage::sendCode);
    connect(submit_, &ProgressButton::clicked, this, &VerificationPage::submit);
    // Draws the page with the kind as handed over, so that it is usable before the configuration
    // arrives; applyConfiguration() draws it again.
    redraw();

    // After one second loading_ ends, and redraw() shows the picture instead of the spinner for
    // the user name kind. runSend() sets and clears the same flag around its request.
    loadingEnd_->start(1s, false, [this] {
        loading_ = false;
        redraw();
    });
    startDetached(start(clipboard_), QStringLiteral("[verification] start"));
}

VerificationPage::~VerificationPage() = default;

// The reader comes as a shared pointer by value: the coroutine holds its own share, so the reader
// outlives a page that is destroyed during the clipboard read. A null reader skips that step.
QCoro::Task<> VerificationPage::start(std::shared_ptr<ClipboardReader> clipboard)
{
    // The guard turns false once the page is gone. After an await it must be tested before any
    // member is touched, or the coroutine would use a destroyed object.
    const auto page = guardPage(this);
    if (clipboard) {
        co_await readClipboardParams(*clipboard);
        if (!page)
            co_return;
        if (flow_ == QLatin1String("register")) {
            const LaunchParams& params = launchParams();
            // A channel already known is kept. If none turns up here, runSubmit() reads the
            // clipboard once more before signing up.
            if (!channel_ && params.contains(QStringLiteral("channel")))
                channel_ = params.value(QStringLiteral("channel"));
            // The text is checked after the await, so a code handed over or typed in the meantime
            // is not overwritten.
            if (params.contains(QStringLiteral("u")) && referral_->text().isEmpty())
                referral_->setText(params.value(QStringLiteral("u")));
        }
    }
    if (flow_ == QLatin1String("register")) {
        const auto vpn = provided(services_.vpn);
        const auto country = AppModels::instance().country();
        // Detection is started if either piece is missing, the country or the public address. It
        // runs detached, so the configuration below does not wait for it.
        const bool known = country && !country->detectedCountry().isEmpty();
        if (vpn && (!known || vpn->publicAddress().publicIp().isEmpty()))
            startDetached(vpn->detectCountryOnce(), QStringLiteral("[verification] country"));
    }
    QCoro::Task<> refreshing = refreshConfigurationOnce("[verification]");
    co_await std::move(refreshing);
    if (!page)
        co_return;
    applyConfiguration();
}

// Settles the contact kind against the refreshed configuration. Both flags are false in a reset,
// because registering is tested first, so that flow stays with e-mail.
void VerificationPage::applyConfiguration()
{
    const bool registering = flow_ == QLatin1String("register");
    const bool phoneAllowed =
        registering && parseFlag(configValue(services_.configValue, QStringLiteral("phone_register_status")));
    const bool usernameAllowed =
        registering && parseFlag(configValue(services_.configValue, QStringLiteral("username_register_status")));
    // A refused phone falls back to the user name if that kind is allowed and a name was handed
    // over, otherwise to e-mail. For example, with phone off, user name on and the name "anna" the
    // kind becomes user name; with an empty name it becomes e-mail.
    if (kind_ == kindPhone && !phoneAllowed)
        kind_ = usernameAllowed && !argumentUsername_.isEmpty() ? kindUsername : kindEmail;
    if (kind_ == kindUsername && !usernameAllowed)
        kind_ = kindEmail;
    // A reset sends the content of the e-mail field, so a contact that came as a phone or user
    // name is copied into it, the phone first. Text already there is left alone.
    if (flow_ == QLatin1String("pass_set") && email_->input()->text().isEmpty()) {
        const QString phoneText = phoneField_->input()->text();
        email_->input()->setText(!phoneText.isEmpty() ? phoneText : username_->text());
    }
    allowed_ = allowedPhoneCountries(services_.configValue);
    phoneField_->setAllowedCountries(allowed_);
    // An empty list means no restriction. Otherwise a country outside the list, or none at all,
    // replaces the number by an empty one of the first allowed country: with DE and FR allowed, a
    // GB number is dropped and the field starts at DE.
    if (!allowed_.isEmpty() && !allowed_.contains(phone_.isoCode.value_or(QString()))) {
        phone_ = emptyPhoneNumber(allowed_.first());
        phoneField_->setPhoneNumber(phone_);
    }
    configured_ = true;
    redraw();
}

// The contact as sent to the user model. The phone is built from phone_ rather than from the
// field's text, and the other kinds lose surrounding spaces.
QString VerificationPage::contactText() const
{
    if (kind_ == kindPhone)
        return phoneContactOf(phone_);
    if (kind_ == kindUsername)
        return username_->text().trimmed();
    return email_->input()->text().trimmed();
}

void VerificationPage::retranslate()
{
    redraw();
}

// Rebuilds every text and visibility from the members and changes none of the state, so it can be
// called at any time once the constructor has built the widgets. The countdown calls it on each
// tick.
void VerificationPage::redraw()
{
    const QString& f = flow_;
    const QString& k = kind_;
    // The key for kind and flow together comes before the general one: e-mail in a sign-up looks
    // for "email_register_title", then "register_title".
    const QString title = firstOf({k + QLatin1Char('_') + f + QStringLiteral("_title"), f + QStringLiteral("_title")});
    title_->setText(title);
    frame_->setTitle(title);
    // Keys run from specific to general. A phone sign-up gives "user_account_register",
    // "phone_number", "phone"; an e-mail reset gives "user_account_pass_set", "email_or_phone",
    // "email".
    QStringList label{QStringLiteral("user_account_") + f};
    if (f == QLatin1String("pass_set"))
        label << k + QStringLiteral("_or_phone");
    if (k == kindPhone)
        label << QStringLiteral("phone_number");
    label << k;
    contactLabel_->setText(firstOf(label));

    ContactInputs{.emailBox = emailBox_,
                  .email = email_,
                  .phoneBox = phoneBox_,
                  .phone = phoneField_,
                  .usernameBox = usernameBox_,
                  .username = username_,
                  .copy = copy_}
        .show(k, f);
    passwordLabel_->setText(translated(QStringLiteral("password")));
    password_->setHint(translateKey(AppModels::instance().locale(), QStringLiteral("placeholder_pass"), QString()));
    password_->setRevealTooltip(translated(QStringLiteral("password_visiblility_toggle")));
    codeLabel_->setText(translated(QStringLiteral("verification_code")));

    // The user name kind has no address to send a code to and shows a picture instead. The picture
    // row and the resend row therefore exclude each other.
    const bool picture = k == kindUsername;
    imageRow_->setVisible(picture);
    if (picture) {
        image_->setPixmap(verificationPicture(argumentUsername_));
        image_->setVisible(!loading_);
        spinner_->setVisible(loading_);
        // Reloading waits for both the running request and the countdown, so a quick answer does
        // not allow an immediate repeat.
        reload_->setVisible(!loading_ && countdown_ <= 0);
        reload_->setToolTip(translated(QStringLiteral("reload")));
    }
    const ThemeBase& theme = currentTheme();
    applyFormFieldDecoration(code_, nullptr,
                             formFieldDecoration(theme, translated(QStringLiteral("placeholder_verification_code"))));
    applyFormFieldDecoration(username_, nullptr,
                             formFieldDecoration(theme, username_->placeholderText(), std::nullopt, true));
    resendRow_->setVisible(!picture);
    notReceived_->setText(translated(QStringLiteral("code_not_receive")));
    resend_->setEnabled(countdown_ <= 0);
    // While waiting, the button is disabled and counts down, showing for example 59 followed by
    // the translated unit.
    resend_->setText(countdown_ <= 0 ? translated(QStringLiteral("code_resend"))
                                     : QString::number(countdown_) + translated(QStringLiteral("second_unit")));

    referralBox_->setVisible(f == QLatin1String("register"));
    referralLabel_->setText(firstOf({QStringLiteral("referral_code_field")}, std::nullopt,
                                    Json{{"optional", translated(QStringLiteral("optional")).toStdString()}}));
    applyFormFieldDecoration(referral_, nullptr,
                             formFieldDecoration(theme, translated(QStringLiteral("placeholder_referral_code"))));
    newsletter_->setText(translated(QStringLiteral("signup_agreement_checkbox")));
    // The flow name itself is the translation key, "register" or "pass_set".
    submit_->setText(translated(f));
}

// Holds back the next request for 2 seconds with a picture and for 60 seconds otherwise. With 2,
// the first tick leaves 1 and the second leaves 0, stops the ticker and redraws, which enables the
// button again. The closing redraw() shows the start value at once instead of a second later.
void VerificationPage::startCountdown()
{
    countdown_ = kind_ == kindUsername ? 2 : 60;
    ticker_->start(1s, true, [this] {
        if (countdown_ > 0)
            --countdown_;
        if (countdown_ <= 0)
            ticker_->stop();
        redraw();
    });
    redraw();
}

// Frees the resend and reload buttons before the time is up, for a request that failed and may be
// repeated at once.
void VerificationPage::stopCountdown()
{
    ticker_->stop();
    countdown_ = 0;
    redraw();
}

void VerificationPage::sendCode()
{
    startDetached(runSend(), QStringLiteral("[verification] code"));
}

QCoro::Task<> VerificationPage::runSend()
{
    const auto page = guardPage(this);
    const auto model = provided(services_.user);
    if (!model)
        co_return;
    // Comes before the request so that the button is already blocked while the answer is pending.
    startCountdown();
    loading_ = true;
    redraw();
    // Copied because applyConfiguration() can change kind_ during the await, and the messages
    // below must match the kind the code was requested for.
    const QString kind = kind_;
    const std::optional<QString> sentKind =
        flow_ == QLatin1String("register") ? std::optional<QString>(kind) : std::nullopt;
    // The callbacks write into these locals by reference, which works because they live in the
    // coroutine's frame across the await. If neither is set, the method ends without a dialog and
    // the countdown runs on.
    std::optional<Json> sent;
    std::exception_ptr failure;
    // Each call is made before it is awaited: no temporary of its arguments
    // lives inside the await.
    QCoro::Task<> sending = model->sendVerificationCode(
        contactText(), flow_, sentKind, true, [&sent](const Json& data) { sent = data; },
        [&failure](std::exception_ptr error) { failure = error; });
    co_await std::move(sending);
    if (!page)
        co_return;
    // The redraw also looks the picture up again, so one stored during the request replaces the
    // old one.
    loading_ = false;
    redraw();
    if (sent) {
        const CodeSentTexts texts = codeSentTexts(services_.configValue, *sent, kind, flow_, false);
        // An empty message means there is nothing to tell, and no dialog opens.
        if (!texts.message.isEmpty()) {
            AppDialogOptions options;
            options.title = texts.title;
            options.message = texts.message;
            options.image = [] { return dialogInfoIcon(); };
            startDetached(showOver(accountDialogHost(this), AppDialog::create(std::move(options))),
                          QStringLiteral("[verification] code sent"));
        }
        co_return;
    }
    if (!failure)
        co_return;
    QString message = errorMessageOf(failure).value_or(QString());
    // The raw backend text is compared before it is replaced by a translation. In this case the
    // countdown keeps running, while any other failure ends it so that the user can try again.
    if (message == QLatin1String("over limit"))
        message = translated(QStringLiteral("code_over_limit"));
    else
        stopCountdown();
    startDetached(showOver(accountDialogHost(this), accountFailureDialog(codeSendFailedTitle(flow_, kind), message)),
                  QStringLiteral("[verification] code failure"));
}

// Reached from the button and from Enter in a field, so busy_ keeps a second press from sending
// the form twice. Every outcome of runSubmit() on a living page has to clear it again, or the form
// stays locked.
void VerificationPage::submit()
{
    if (busy_)
        return;
    busy_ = true;
    driveBusyAnimation(busyAnimation_, true);
    startDetached(runSubmit(), QStringLiteral("[verification] submit"));
}

QCoro::Task<> VerificationPage::runSubmit()
{
    const auto page = guardPage(this);
    const auto model = provided(services_.user);
    // Three outcomes are told apart after the request: a user means success, a failure opens a
    // dialog, and neither, as when there is no user model, quietly unlocks the form.
    std::optional<User> user;
    std::exception_ptr failure;
    const UserCallback onSuccess = [&user](const User& signedIn) { user = signedIn; };
    const ErrorCallback onError = [&failure](std::exception_ptr error) { failure = error; };
    if (model && flow_ == QLatin1String("register")) {
        // A last attempt to learn the channel, made only if none is known yet; the sign-up waits
        // for it because the form carries the value.
        if (!channel_ && clipboard_) {
            co_await readClipboardParams(*clipboard_);
            if (!page)
                co_return;
            if (launchParams().contains(QStringLiteral("channel")))
                channel_ = launchParams().value(QStringLiteral("channel"));
        }
        // Contact, code and referral are trimmed, but the password is sent exactly as typed, since
        // spaces may belong to it.
        SignUpForm form{.contact = contactText(),
                        .kind = kind_,
                        .code = code_->text().trimmed(),
                        .password = password_->input()->text(),
                        .referral = referral_->text().trimmed(),
                        .newsletter = newsletter_->isChecked(),
                        .signupChannel = channel_};
        QCoro::Task<> signing = model->signUp(std::move(form), onSuccess, onError);
        co_await std::move(signing);
    } else if (model) {
        // Reads the e-mail field directly, because the kind is e-mail throughout a reset.
        const QString contact = email_->input()->text().trimmed();
        const QString code = code_->text().trimmed();
        const QString password = password_->input()->text();
        QCoro::Task<> setting = model->setPassword(contact, code, password, onSuccess, onError);
        co_await std::move(setting);
    }
    if (!page)
        co_return;
    if (!user) {
        if (failure) {
            showFailure(failure);
        } else {
            // The session handling took the error over (an ended session).
            busy_ = false;
            driveBusyAnimation(busyAnimation_, false);
        }
        co_return;
    }
    const bool registering = flow_ == QLatin1String("register");
    auto analytics = provided(services_.analytics);
    const auto nodes = currentNodeStore();
    if (registering) {
        if (analytics)
            analytics->logEvent(QStringLiteral("sign_up"), Json{{"method", kind_.toStdString()}});
        // Started ahead of finish(), which loads the node list for the new session at its end.
        if (nodes)
            startDetached(nodes->clearSelection(), QStringLiteral("[verification] selection"));
    } else if (analytics) {
        analytics->logEvent(QStringLiteral("login"),
                            Json{{"method", loginMethod(services_.configValue, *user).toStdString()}});
    }
    // The session must be reloaded and the form unlocked before the success dialog opens, because
    // that dialog is awaited until the user closes it.
    QCoro::Task<> finishing = finish(*user);
    co_await std::move(finishing);
    if (!page)
        co_return;
    AppDialogOptions options;
    options.image = [] { return checkMark(); };
    if (registering) {
        options.title = translated(QStringLiteral("register_success_title"));
        const QString configured =
            configText(services_.configValue, QStringLiteral("register_success_msg")).value_or(QString());
        // A text from the configuration takes precedence over the translation, and an empty one
        // counts as not set.
        options.message = !configured.isEmpty() ? configured : translated(QStringLiteral("register_success_msg"));
        options.dismissLabel = translated(QStringLiteral("register_success_button"));
    } else {
        options.title = translated(QStringLiteral("pass_set_succuss_title"));
        options.message = translated(QStringLiteral("pass_set_succuss_msg"));
        options.dismissLabel = translated(QStringLiteral("pass_set_succuss_button"));
    }
    QCoro::Task<std::optional<bool>> shown = showDialog(accountDialogHost(this), AppDialog::create(std::move(options)));
    co_await std::move(shown);
    if (registering)
        if (auto contents = provided(services_.contents))
            startDetached(contents->prepareContentItem(QStringLiteral("signup")),
                          QStringLiteral("[verification] content"));
    if (page)
        closeAccountPages();
}

// The user comes by value, so the token stays valid in this coroutine's own frame while the
// session reloads.
QCoro::Task<> VerificationPage::finish(User user)
{
    const auto page = guardPage(this);
    QString name;
    // The name kept for the next login. For a phone this is the national number, unlike
    // contactText(), which sends the result of phoneContactOf(); a phone without a number gives an
    // empty name.
    if (kind_ == kindPhone)
        name = phone_.phoneNumber ? phone_.nationalNumber() : QString();
    else if (kind_ == kindUsername)
        name = username_->text().trimmed();
    else
        name = email_->input()->text().trimmed();
    const QString password = password_->input()->text();
    // The lambda refers to name and password, which are locals of this suspended coroutine and so
    // outlive the reload. The settings store is held by value, and without one nothing is written.
    QCoro::Task<> reloading =
        reloadForNewSession(user.token, "[verification]", [&name, &password, secure = provided(services_.secure)] {
            if (secure) {
                secure->write(QStringLiteral("username"), name);
                secure->write(QStringLiteral("password"), password);
            }
        });
    co_await std::move(reloading);
    if (!page)
        co_return;
    busy_ = false;
    driveBusyAnimation(busyAnimation_, false);
    if (const auto nodes = currentNodeStore())
        startDetached(nodes->loadNodeList(), QStringLiteral("[verification] node list"));
}

// Unlocks the form before the dialog opens, so the entered values can be corrected and sent again.
// An error without a readable message gives a dialog with the title and an empty text.
void VerificationPage::showFailure(std::exception_ptr error)
{
    busy_ = false;
    driveBusyAnimation(busyAnimation_, false);
    const QString title = translated(flow_ == QLatin1String("pass_set") ? QStringLiteral("pass_set_failed")
                                                                        : QStringLiteral("register_failed"));
    const QString message = errorMessageOf(error).value_or(QString());
    startDetached(showOver(accountDialogHost(this), accountFailureDialog(title, message)),
                  QStringLiteral("[verification] failure"));
}

void VerificationPage::closeAccountPages()
{
    AppRoot* root = AppRoot::current();
    if (!root)
        return;
    Router& router = root->router();
    // Pops down to the page the account flow started from, then the lines below remove that one
    // too. With home, login, code, register on the stack and prev_ "login", register and code go
    // first, then login, leaving home. If no route has that name, the loop ends when nothing more
    // can be popped.
    while (router.canPop() && router.top().name != prev_)
        router.pop();
    if (router.canPop())
        router.pop();
}

// Supplies the real clipboard. The constructor takes the reader as an argument, so another one can
// be passed in, or null to leave the clipboard unread.
QWidget* makeVerificationPage(AccountPageServices services, const QVariantMap& arguments, const QString& localeRegion,
                              const UiTimerFactory& timers, ContextPointer context, ApiHostActions hostActions)
{
    return new VerificationPage(std::move(services), arguments, std::make_shared<QtClipboardReader>(), timers,
                                localeRegion, std::move(context), std::move(hostActions));
}

}  // namespace app
