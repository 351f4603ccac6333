/*
 * Signs the user in with a name and a password and then closes the account pages. A submit runs
 * through startSignIn, runSignIn and onDeviceLimitChecked: an empty session list leads straight to
 * signIn, while a filled one opens the devices page, which calls signIn later with the chosen
 * session through a continuation filed in DeviceSignIns. Around that path the page fills the
 * fields from the route or secure storage, and treats a prefilled password as something to
 * replace, not edit. The flag busy_ admits one submit at a time, so each way out of the path has
 * to clear it.
 */
#include "account/pages/login_page.h"

#include "account/access_model.h"
#include "account/account_services.h"
#include "account/account_inputs.h"
#include "account/pages/device_sign_ins.h"
#include "account/user_model.h"
#include "account/widgets/email_suggest_field.h"
#include "account/widgets/password_field.h"
#include "backend/config_service.h"
#include "backend/session_end.h"
#include "backend/web_contents.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/secure_settings.h"
#include "foundation/service_provider.h"
#include "foundation/settings_store.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/theme.h"
#include "foundation/widgets/async_asset_image.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/loading_overlay.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/progress_button.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace app {

namespace {

// The value is in Qt's alpha, red, green, blue order: opaque, with 244, 67 and 54.
const QColor failureRed = QColor::fromRgba(0xFFF44336);

QString firstOf(const QStringList& keys, const std::optional<QString>& fallback = std::nullopt)
{
    return translateFirstOf(AppModels::instance().locale(), keys, fallback);
}

// Looked up at each use and not stored, because the root may be gone by the time a coroutine
// resumes; callers must handle null.
Router* appRouter()
{
    AppRoot* root = AppRoot::current();
    return root ? &root->router() : nullptr;
}

// The colour comes from the theme in force when the button is made. The text is left empty for
// retranslate to fill.
QPushButton* linkButton(const char* name)
{
    auto* button = new QPushButton;
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 0px;"
                                         " color: %1; text-decoration: underline; }")
                              .arg(colourCss(currentTheme().colours().primary)));
    return button;
}

QLabel* plainLabel(const char* name)
{
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* besideEachOther(QWidget* left, QWidget* right)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(left);
    layout->addStretch();
    layout->addWidget(right);
    return row;
}

// Goes through JSON text, so a list of objects arrives as a QVariantList of QVariantMaps, the
// exact types the devices page checks for. QJsonDocument takes only an array or an object at the
// top level.
QVariant variantOf(const Json& json)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).toVariant();
}

// The account's kind word for the "login" event.
QString signInMethod(const ConfigValueSource& values, const User& user)
{
    // Email is tested first, so a name that passes both tests is reported as "email".
    if (isValidEmail(values, user.name))
        return QStringLiteral("email");
    if (isPhoneLike(values, user.name))
        return QStringLiteral("phone");
    return QStringLiteral("unknown");
}

// What follows every sign-in whatever became of the page: the configuration
// and the accesses of the new session, the "login" event and the content of
// the "login" placement, over `services`.
QCoro::Task<> afterSignIn(User user, AccountPageServices services)
{
    // The callback refers to this coroutine's own parameters, which are copies; they stay valid
    // because the reload is awaited here before the frame ends.
    QCoro::Task<> reloading = reloadForNewSession(user.token, "[login]", [&user, &services] {
        if (auto analytics = provided(services.analytics))
            analytics->logEvent(QStringLiteral("login"),
                                Json{{"method", signInMethod(services.configValue, user).toStdString()}});
    });
    co_await std::move(reloading);
    // Started only after the reload has finished, and not waited for, so the sign-in goes on
    // without the content.
    if (auto contents = provided(services.contents))
        startDetached(contents->prepareContentItem(QStringLiteral("login")), QStringLiteral("[login] content"));
}

// Takes a share in the overlay by value, so that the detached task doesn't depend on the caller's
// pointer.
QCoro::Task<> showOverlay(std::shared_ptr<LoadingOverlay> overlay, QWidget* host)
{
    co_await LoadingOverlay::show(std::move(overlay), host);
}

}  // namespace

LoginPage::LoginPage(AccountPageServices services, const QVariantMap& arguments, bool regionMasked,
                     ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent), services_(std::move(services)), arguments_(arguments),
      prev_(arguments.value(QStringLiteral("prev")).toString()), title_(plainLabel("login_title")),
      accountLabel_(plainLabel("account_label")), recover_(linkButton("recover_username_button")),
      account_(new EmailSuggestField(services_.configValue)), passwordLabel_(plainLabel("password_label")),
      forgot_(linkButton("forgot_password_button")), password_(new PasswordField),
      noAccount_(plainLabel("have_no_account")), register_(linkButton("register_button")),
      busyAnimation_(makeBusyAnimation(this))
{
    setObjectName(QStringLiteral("login_page"));
    // With "login" as the default, closeAccountFlow unwinds to the login page and then removes it
    // too.
    if (prev_.isEmpty())
        prev_ = QStringLiteral("login");
    button_ = new ProgressButton(translated(QStringLiteral("login_button")), busyAnimation_,
                                 {.testKey = QStringLiteral("login_button")});

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(8);
    auto* logo =
        asyncAssetImage(pendingAssetPath(QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png")),
                        {.colour = std::nullopt, .placeholder = nullptr, .height = 145, .width = std::nullopt});
    column->addWidget(logo, 0, Qt::AlignHCenter);
    title_->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
    column->addWidget(title_);
    column->addWidget(besideEachOther(accountLabel_, recover_));
    column->addWidget(account_);
    column->addWidget(besideEachOther(passwordLabel_, forgot_));
    column->addWidget(password_);
    column->addSpacing(12);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    auto* signUp = new QWidget;
    auto* signUpRow = new QHBoxLayout(signUp);
    signUpRow->setContentsMargins(0, 0, 0, 0);
    signUpRow->addStretch();
    signUpRow->addWidget(noAccount_);
    signUpRow->addWidget(register_);
    signUpRow->addStretch();
    column->addWidget(signUp);
    column->addStretch();

    masked_ = regionMasked;
    PageFrameOptions frame;
    frame.title = translated(QStringLiteral("login_title"));
    // A masked page has no back button; requestBack applies the same restriction to the Escape and
    // Back keys.
    frame.backButton = !masked_;
    frame.hostActions = std::move(hostActions);
    frame_ = new PageFrame(body, std::move(frame));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);

    connect(account_, &EmailSuggestField::submitted, this, [this] { password_->input()->setFocus(); });
    connect(password_, &PasswordField::submitted, this, &LoginPage::startSignIn);
    connect(button_, &ProgressButton::clicked, this, &LoginPage::startSignIn);
    connect(password_->input(), &QLineEdit::textEdited, this, &LoginPage::onPasswordEdited);
    // The filter sees keys before the password field does, which is what lets a typed character
    // replace a prefilled password.
    password_->input()->installEventFilter(this);
    connect(recover_, &QPushButton::clicked, this,
            [this] { startDetached(openRecovery(), QStringLiteral("[login] recovery")); });
    connect(forgot_, &QPushButton::clicked, this,
            [this] { startDetached(openPasswordReset(), QStringLiteral("[login] password reset")); });
    connect(register_, &QPushButton::clicked, this, &LoginPage::openSignUp);
    // Gives the password field its reveal action for the ordinary state; restoreCredentials below
    // may take it away again.
    setPrefilled(false);
    retranslate();

    // This coroutine waits for nothing, so it has filled the fields by the time the call returns.
    // The page isn't visible yet, so the focus target is kept for showEvent.
    startDetached(restoreCredentials(std::nullopt, std::nullopt), QStringLiteral("[login] credentials"));
    // The refresh is only started here; the page doesn't wait for it.
    if (auto config = provided(services_.config)) {
        RefreshConfigOptions refresh;
        refresh.minInterval = 60s;
        config->startRefresh(refresh);
    }
}

LoginPage::~LoginPage()
{
    // The id is empty unless the device limit was met. After the withdrawal a devices page can no
    // longer find a continuation belonging to this page.
    if (!pendingSignIn_.isEmpty())
        DeviceSignIns::withdraw(pendingSignIn_);
}

void LoginPage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("login_title")));
    title_->setText(translated(QStringLiteral("login_title")));
    accountLabel_->setText(firstOf({QStringLiteral("user_account"), QStringLiteral("username"),
                                    QStringLiteral("email_or_phone"), QStringLiteral("email")}));
    recover_->setText(firstOf({QStringLiteral("user_account_recovery"), QStringLiteral("user_recovery")}));
    account_->setHint(firstOf({QStringLiteral("placeholder_user_account"), QStringLiteral("placeholder_username"),
                               QStringLiteral("placeholder_email_or_phone"), QStringLiteral("placeholder_email")},
                              QString()));
    passwordLabel_->setText(translated(QStringLiteral("password")));
    forgot_->setText(translated(QStringLiteral("pass_recovery")));
    password_->setHint(translateKey(AppModels::instance().locale(), QStringLiteral("placeholder_pass"), QString()));
    password_->setRevealTooltip(translated(QStringLiteral("password_visiblility_toggle")));
    button_->setText(translated(QStringLiteral("login_button")));
    noAccount_->setText(translated(QStringLiteral("have_no_account")));
    register_->setText(translated(QStringLiteral("login_register")));
}

// Returns true only if a page was popped. A masked page can be left this way only once the user is
// signed in.
bool LoginPage::requestBack()
{
    Router* router = appRouter();
    if (!router || !router->canPop())
        return false;
    if (masked_) {
        const auto model = provided(services_.user);
        if (!model || !model->isSignedIn())
            return false;
    }
    router->pop();
    return true;
}

void LoginPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        // The result is ignored and the key is accepted either way, so a refused back step doesn't
        // travel on to a parent widget.
        requestBack();
        event->accept();
        return;
    }
    AppPage::keyPressEvent(event);
}

void LoginPage::setBusy(bool busy)
{
    busy_ = busy;
    driveBusyAnimation(busyAnimation_, busy);
}

// Switches the password field between two states. Prefilled: the text is hidden and has no reveal
// action, so a stored password can't be displayed, and the next typed character replaces it.
// Ordinary: the reveal action toggles visibility. Code that leaves the prefilled state must also
// empty or replace the text, or the reveal action would show the old password.
void LoginPage::setPrefilled(bool prefilled)
{
    prefilled_ = prefilled;
    replaceOnKey_ = prefilled;
    if (prefilled) {
        passwordVisible_ = false;
        password_->setPasswordVisible(false);
        password_->setRevealAction({});
        return;
    }
    password_->setRevealAction([this] {
        passwordVisible_ = !passwordVisible_;
        password_->setPasswordVisible(passwordVisible_);
    });
}

void LoginPage::onPasswordEdited(const QString& text)
{
    // A prefilled password is never edited in place: any change starts a new one.
    if (!prefilled_ || text == prefilledPassword_)
        return;
    // Typed keys are handled earlier by eventFilter; this catches other edits, such as a paste
    // from the context menu, and leaves the field empty. Since clear() doesn't emit textEdited, it
    // doesn't lead back here.
    setPrefilled(false);
    password_->input()->clear();
}

// The target is taken out as it is read, so later showings leave the focus alone. The focus is set
// from the event loop, after the showing has been handled, and the QPointer covers a widget
// deleted in between.
void LoginPage::showEvent(QShowEvent* event)
{
    AppPage::showEvent(event);
    // Only the first showing after the fields were filled places the focus.
    if (QPointer<QWidget> target = std::exchange(focusTarget_, nullptr))
        QTimer::singleShot(0, target, [target] {
            if (target)
                target->setFocus();
        });
}

bool LoginPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == password_->input() && prefilled_) {
        // Selecting is put off to the event loop because a mouse press that gives the focus also
        // places the cursor, which would undo a selection made now.
        if (event->type() == QEvent::FocusIn)
            QTimer::singleShot(0, password_->input(), [input = password_->input()] { input->selectAll(); });
        if (event->type() == QEvent::KeyPress && replaceOnKey_) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Return, Enter and Tab carry text but submit or move on, so they must leave the
            // prefilled password in place. Keys without text, such as the arrows or Shift, are let
            // through by the next test.
            const bool passes =
                key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Tab;
            if (!key->text().isEmpty() && !passes) {
                // The field takes the key itself once the old password is gone.
                setPrefilled(false);
                password_->input()->clear();
            }
        }
    }
    // The key isn't consumed, so the field still receives it: typing "x" over a prefilled password
    // clears the field first and then leaves "x".
    return AppPage::eventFilter(watched, event);
}

void LoginPage::startSignIn()
{
    // Both the button and Enter in the password field lead here, so a second submit during a
    // running one has to be dropped.
    if (busy_)
        return;
    setBusy(true);
    startDetached(runSignIn(), QStringLiteral("[login] sign-in"));
}

QCoro::Task<> LoginPage::runSignIn()
{
    const auto page = guardPage(this);
    // The name is trimmed but the password is not, since spaces may belong to it.
    const QString name = account_->input()->text().trimmed();
    const QString password = password_->input()->text();
    const auto model = provided(services_.user);
    if (!model) {
        setBusy(false);
        co_return;
    }
    // An optional tells "no answer" from "an empty list": the first ends the attempt, the second
    // means the sign-in can go ahead without removing a session.
    std::optional<Json> tokens;
    std::exception_ptr failure;
    co_await model->checkDeviceLimit(
        name, password, [&tokens](const Json& list) { tokens = list; },
        [&failure](std::exception_ptr error) { failure = error; });
    // The page may have been closed during the check; nothing after this point may run without it.
    if (!page)
        co_return;
    if (!tokens) {
        // Without an error to show, the page just becomes usable again; showLoginFailed clears the
        // busy state itself.
        if (failure)
            showLoginFailed(failure);
        else
            setBusy(false);
        co_return;
    }
    co_await onDeviceLimitChecked(*tokens, name, password);
}

QCoro::Task<> LoginPage::onDeviceLimitChecked(Json tokens, QString name, QString password)
{
    const auto page = guardPage(this);
    const auto secure = provided(services_.secure);
    // Must be read before the new name is written below, or the comparison would always find the
    // same account. A different name starts the notice count again from 0.
    const std::optional<QString> stored = secure ? secure->read(QStringLiteral("username")) : std::nullopt;
    if (stored.value_or(QString()) != name) {
        if (auto settings = provided(services_.settings))
            settings->setInt(QStringLiteral("homeNoticePopupCount"), 0);
    }
    // Saved before the way splits, so a sign-in through the devices page finds the credentials
    // stored as well. A phone-like name is stored in its stripped form.
    if (secure) {
        secure->write(QStringLiteral("username"),
                      isPhoneLike(services_.configValue, name) ? stripPhoneText(services_.configValue, name) : name);
        secure->write(QStringLiteral("password"), password);
    }
    if (tokens.is_array() && !tokens.empty()) {
        // The devices page takes over, so this page must accept a new submit if the user comes
        // back without choosing a session.
        setBusy(false);
        Router* router = appRouter();
        if (!router)
            co_return;
        // A page keeps at most one continuation filed; a second attempt replaces the one from the
        // first.
        if (!pendingSignIn_.isEmpty())
            DeviceSignIns::withdraw(pendingSignIn_);
        // The lambda holds the page guard, not a bare pointer, so running it after the page has
        // gone does nothing.
        pendingSignIn_ = DeviceSignIns::file([page](QString tokenId) -> QCoro::Task<> {
            if (page)
                co_await page->signIn(tokenId);
        });
        // The route gets the session list and the id as plain data; the continuation itself stays
        // in the table.
        router->push(
            QStringLiteral("unbind"),
            QVariantMap{{QStringLiteral("tokens"), variantOf(tokens)}, {QStringLiteral("login"), pendingSignIn_}});
        co_return;
    }
    co_await signIn(std::nullopt);
}

// Called without an id straight after the device check, or with the session chosen on the devices
// page. It reads the name and password from the fields when it runs.
QCoro::Task<> LoginPage::signIn(std::optional<QString> tokenId)
{
    const auto page = guardPage(this);
    const auto model = provided(services_.user);
    if (!model)
        co_return;
    auto overlay = LoadingOverlay::init();
    // With an id the devices page covers this one, so the button's busy animation would not be
    // seen; the overlay goes over the whole root instead.
    if (tokenId) {
        if (AppRoot* root = AppRoot::current())
            startDetached(showOverlay(overlay, root), QStringLiteral("[login] overlay"));
    }
    // Hides the overlay on every way out, including the early returns. It owns a share of the
    // overlay and doesn't need the page, which closeAccountFlow may remove first.
    const auto closeOverlay = qScopeGuard([overlay] { hideLoadingDialog(*overlay); });
    std::optional<User> user;
    std::exception_ptr failure;
    co_await model->signIn(
        account_->input()->text().trimmed(), password_->input()->text(), tokenId,
        [&user](const User& signedIn) { user = signedIn; }, [&failure](std::exception_ptr error) { failure = error; });
    if (user) {
        QCoro::Task<> following = afterSignIn(*user, services_);
        // The new session's configuration is reloaded before the account pages close, so the page
        // below appears after that work is done.
        co_await std::move(following);
        if (!page)
            co_return;
        setBusy(false);
        // The hook is optional and its reload runs detached, so closing the flow doesn't wait for
        // the node list.
        if (const auto current = provided(services_.user))
            if (const auto& reload = current->hooks().reloadNodeList)
                startDetached(reload(false), QStringLiteral("[login] node list"));
        // Comes last because it pops this page; no member should be used after it.
        closeAccountFlow();
        co_return;
    }
    if (!page)
        co_return;
    if (failure)
        showLoginFailed(failure);
    else
        setBusy(false);
}

// Pops down to the page named prev_ and then that page too, as far as the router allows. With
// home, "code", "login" and prev_ "code", both account pages go and home remains. With home,
// "login", "unbind" and prev_ "login", it removes "unbind" and then "login".
void LoginPage::closeAccountFlow()
{
    Router* router = appRouter();
    if (!router)
        return;
    while (router->canPop() && router->top().name != prev_)
        router->pop();
    if (router->canPop())
        router->pop();
}

void LoginPage::showLoginFailed(std::exception_ptr error)
{
    // Cleared first, so the page can be used again even when there is no root to show the dialog
    // on.
    setBusy(false);
    AppDialogOptions options;
    options.title = translated(QStringLiteral("login_failed"));
    options.message = errorMessageOf(error).value_or(QString());
    options.titleColour = failureRed;
    options.image = [] { return errorIllustration(); };
    // The dialog coroutine uses only its parameters, not this page, so it needs no page guard.
    if (AppRoot* root = AppRoot::current())
        startDetached([](QWidget* host, AppDialog* dialog) -> QCoro::Task<> { co_await showDialog(host, dialog); }(
                                                               root, AppDialog::create(std::move(options))),
                      QStringLiteral("[login] failure"));
}

// Fills both fields and decides the password state and the focus. For the name, the parameter wins
// over the route argument, and that over the stored name; an empty argument counts as missing, but
// a given parameter counts even when empty.
QCoro::Task<> LoginPage::restoreCredentials(std::optional<QString> name, std::optional<QString> password)
{
    const auto secure = provided(services_.secure);
    const std::optional<QString> storedName = secure ? secure->read(QStringLiteral("username")) : std::nullopt;
    const std::optional<QString> storedPassword = secure ? secure->read(QStringLiteral("password")) : std::nullopt;
    const QString argumentPassword = arguments_.value(QStringLiteral("password")).toString();
    const QString argumentName = arguments_.value(QStringLiteral("name")).toString();
    // The prefilled password is worked out even when the caller passes its own, because the
    // comparison below needs it.
    prefilledPassword_ = !argumentPassword.isEmpty() ? argumentPassword : storedPassword.value_or(QString());
    const QString accountText = name ? *name : !argumentName.isEmpty() ? argumentName : storedName.value_or(QString());
    account_->input()->setText(accountText);
    password_->input()->setText(password ? *password : prefilledPassword_);
    // Prefilled only if the field really holds that password. After a username recovery the
    // password is passed as an empty string, so the field is empty and ordinary, and its reveal
    // action is back.
    setPrefilled(!prefilledPassword_.isEmpty() && password_->input()->text() == prefilledPassword_);
    // The focus goes to the first thing left to do: the account field without a name, the button
    // when both are filled, otherwise the password field.
    if (accountText.isEmpty())
        focusTarget_ = account_->input();
    else if (!password_->input()->text().isEmpty())
        focusTarget_ = button_;
    else
        focusTarget_ = password_->input();
    // Before the page is on screen the focus would not stick.
    if (isVisible())
        std::exchange(focusTarget_, nullptr)->setFocus();
    // Nothing is awaited above; this statement is what makes the function a coroutine.
    co_return;
}

QCoro::Task<> LoginPage::openRecovery()
{
    const auto page = guardPage(this);
    Router* router = appRouter();
    if (!router)
        co_return;
    const QVariant chosen = co_await router->pushForResult(QStringLiteral("recoverUsername"));
    // Only a string result counts as a chosen name; with any other result the fields stay as they
    // were.
    if (!page || chosen.metaType() != QMetaType::fromType<QString>())
        co_return;
    co_await restoreCredentials(chosen.toString(), QString());
}

QCoro::Task<> LoginPage::openPasswordReset()
{
    const auto page = guardPage(this);
    Router* router = appRouter();
    if (!router)
        co_return;
    const QString name = account_->input()->text().trimmed();
    // An email address or phone number can be passed on to the "code" page as typed. For any other
    // name a dialog explains the case first, and the page then opens with an empty name.
    if (isValidEmail(services_.configValue, name) || isPhoneLike(services_.configValue, name)) {
        router->push(QStringLiteral("code"),
                     QVariantMap{{QStringLiteral("type"), QStringLiteral("pass_set")},
                                 {QStringLiteral("name"), name},
                                 {QStringLiteral("prev"), QStringLiteral("login")}});
        co_return;
    }
    AppDialogOptions options;
    options.title = translated(QStringLiteral("pass_recovery"));
    options.message = translated(QStringLiteral("pass_recovery_custom_username_msg"));
    options.dismissLabel = translated(QStringLiteral("continue_btn"));
    options.titleColour = failureRed;
    const std::optional<bool> confirmed =
        co_await showDialog(AppRoot::current(), AppDialog::create(std::move(options)));
    // The answer is optional, so a dialog closed without one stops here just as a refusal does.
    if (!page || confirmed != true)
        co_return;
    // The router is looked up again because the dialog may have been open for any length of time.
    if (Router* still = appRouter())
        still->push(QStringLiteral("code"),
                    QVariantMap{{QStringLiteral("type"), QStringLiteral("pass_set")},
                                {QStringLiteral("name"), QString()},
                                {QStringLiteral("prev"), QStringLiteral("login")}});
}

void LoginPage::openSignUp()
{
    Router* router = appRouter();
    if (!router)
        return;
    // The "code" page opened this one, so going back to it avoids stacking a second copy on top.
    if (prev_ == QLatin1String("code")) {
        router->pop();
        return;
    }
    router->push(QStringLiteral("code"),
                 QVariantMap{{QStringLiteral("type"), QStringLiteral("register")},
                             {QStringLiteral("prev"), QStringLiteral("login")}});
}

QWidget* makeLoginPage(AccountPageServices services, const QVariantMap& arguments, bool regionMasked,
                       ApiHostActions hostActions)
{
    return new LoginPage(std::move(services), arguments, regionMasked, std::move(hostActions));
}

}  // namespace app
