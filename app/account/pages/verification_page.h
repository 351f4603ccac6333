#pragma once

// The second step of the sign-up (flow "register") and of the password
// reset (flow "pass_set"), route "register": the contact from the first step,
// the password, the code that was sent (with a resend after a countdown: 60 s,
// 2 s for the picture code of a user-name account), and for a sign-up the
// referral code and the newsletter box. A success signs in, stores the
// credentials, reloads configuration, accesses and locations, shows its
// dialog and closes the account pages back below `prev`.
//
// Objects: "verification_page", "verification_title", "contact_label",
// "email_field", "phone_field", "username_field" (read-only) with
// "username_copy_button", "password_field", "verification_image",
// "verification_image_spinner", "verification_image_reload",
// "verification_code_field", "code_resend_button", "referral_code_field",
// "signup_agreement_checkbox", "register_submit_button".

#include "account/pages/account_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/navigation_context.h"
#include "foundation/route_records.h"
#include "foundation/ui_timer.h"
#include "foundation/widgets/app_page.h"

#include <QStringList>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace app {

class ClipboardReader;
class EmailSuggestField;
class PageFrame;
class PasswordField;
class PhoneCountryField;
class ProgressButton;
class UiTimer;
class User;

class VerificationPage final : public AppPage {
    Q_OBJECT

public:
    // `arguments` as the route table reads them (see `registerArguments`);
    // `localeRegion` is the locale's region a phone starts from; the resend
    // countdown and the loading's end run on timers of `timers`; the copied
    // username's message shows on `context`.
    VerificationPage(AccountPageServices services, const QVariantMap& arguments,
                     std::shared_ptr<ClipboardReader> clipboard, const UiTimerFactory& timers,
                     const QString& localeRegion, ContextPointer context, ApiHostActions hostActions = {},
                     QWidget* parent = nullptr);
    ~VerificationPage() override;

    const QString& flow() const { return flow_; }
    const QString& kind() const { return kind_; }
    bool isBusy() const { return busy_; }
    bool isLoading() const { return loading_; }
    bool isConfigured() const { return configured_; }
    int countdown() const { return countdown_; }
    const PhoneNumber& phoneNumber() const { return phone_; }
    // What goes out as the contact.
    QString contactText() const;

    EmailSuggestField* emailField() const { return email_; }
    PhoneCountryField* phoneField() const { return phoneField_; }
    QLineEdit* usernameField() const { return username_; }
    PasswordField* passwordField() const { return password_; }
    QLineEdit* codeField() const { return code_; }
    QLineEdit* referralField() const { return referral_; }
    QCheckBox* newsletterBox() const { return newsletter_; }
    QPushButton* resendButton() const { return resend_; }
    QToolButton* reloadButton() const { return reload_; }
    QLabel* verificationImage() const { return image_; }
    ProgressButton* submitButton() const { return submit_; }

    // The resend button's and the picture's reload action.
    void sendCode();
    void submit();

    void retranslate() override;

private:
    QCoro::Task<> start(std::shared_ptr<ClipboardReader> clipboard);
    QCoro::Task<> runSend();
    QCoro::Task<> runSubmit();
    QCoro::Task<> finish(User user);
    void applyConfiguration();
    void startCountdown();
    void stopCountdown();
    void closeAccountPages();
    void showFailure(std::exception_ptr error);
    void redraw();

    AccountPageServices services_;
    QString flow_;
    QString kind_;
    QString argumentUsername_;
    QString prev_;
    PhoneNumber phone_;
    QStringList allowed_;
    std::shared_ptr<ClipboardReader> clipboard_;
    std::optional<QString> channel_;
    bool passwordVisible_ = false;
    bool busy_ = false;
    bool loading_ = true;
    bool configured_ = false;
    int countdown_ = 0;
    std::unique_ptr<UiTimer> ticker_;
    std::unique_ptr<UiTimer> loadingEnd_;

    PageFrame* frame_;
    QLabel* title_;
    QLabel* contactLabel_;
    QWidget* emailBox_;
    EmailSuggestField* email_;
    QWidget* phoneBox_;
    PhoneCountryField* phoneField_;
    QWidget* usernameBox_;
    QLineEdit* username_;
    QPushButton* copy_;
    QLabel* passwordLabel_;
    PasswordField* password_;
    QLabel* codeLabel_;
    QWidget* imageRow_;
    QLabel* image_;
    QProgressBar* spinner_;
    QToolButton* reload_;
    QLineEdit* code_;
    QWidget* resendRow_;
    QLabel* notReceived_;
    QPushButton* resend_;
    QWidget* referralBox_;
    QLabel* referralLabel_;
    QLineEdit* referral_;
    QCheckBox* newsletter_;
    QVariantAnimation* busyAnimation_;
    ProgressButton* submit_;
    ContextPointer context_;
};

QWidget* makeVerificationPage(AccountPageServices services, const QVariantMap& arguments, const QString& localeRegion,
                              const UiTimerFactory& timers, ContextPointer context, ApiHostActions hostActions = {});

}  // namespace app
