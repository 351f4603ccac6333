#pragma once

#include "account/pages/account_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/json.h"
#include "foundation/widgets/app_page.h"

#include <QPointer>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace app {

class EmailSuggestField;
class PageFrame;
class PasswordField;
class ProgressButton;
class User;

// The sign-in form (route "login"): account name and password, then the
// device-limit check and the sign-in proper. At the device limit the user
// picks a session to replace on the devices page ("unbind"), and the
// sign-in continues from there with that session's id. The credentials are
// stored once the limit check passes; success closes the pages of the
// account flow back to the one that opened it (`prev`).
//
// Under region masking the page has no back control, and a back request
// (Escape) closes it only for a signed-in user with a page below.
//
// Objects: "email_field", "password_field", "login_button",
// "recover_username_button", "forgot_password_button", "register_button".
class LoginPage final : public AppPage {
    Q_OBJECT

public:
    // `arguments` as the route table reads them: "name", "password", "prev";
    // `regionMasked` when the configuration masks the node regions.
    LoginPage(AccountPageServices services, const QVariantMap& arguments, bool regionMasked,
              ApiHostActions hostActions = {}, QWidget* parent = nullptr);
    ~LoginPage() override;

    void startSignIn();
    bool isBusy() const { return busy_; }
    bool isPrefilled() const { return prefilled_; }
    EmailSuggestField* accountField() const { return account_; }
    PasswordField* passwordField() const { return password_; }
    ProgressButton* loginButton() const { return button_; }

    void retranslate() override;
    // Escape's back request; false when the page stays.
    bool requestBack();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> runSignIn();
    QCoro::Task<> onDeviceLimitChecked(Json tokens, QString name, QString password);
    // Completes when the attempt has ended; the devices page waits on it.
    QCoro::Task<> signIn(std::optional<QString> tokenId);
    QCoro::Task<> onSignedIn(User user);
    void showLoginFailed(std::exception_ptr error);
    QCoro::Task<> restoreCredentials(std::optional<QString> name, std::optional<QString> password);
    QCoro::Task<> openRecovery();
    QCoro::Task<> openPasswordReset();
    void openSignUp();
    void closeAccountFlow();
    void setBusy(bool busy);
    void setPrefilled(bool prefilled);
    void onPasswordEdited(const QString& text);

    AccountPageServices services_;
    QVariantMap arguments_;
    QString prev_;
    PageFrame* frame_;
    QLabel* title_;
    QLabel* accountLabel_;
    QPushButton* recover_;
    EmailSuggestField* account_;
    QLabel* passwordLabel_;
    QPushButton* forgot_;
    PasswordField* password_;
    ProgressButton* button_;
    QLabel* noAccount_;
    QPushButton* register_;
    QVariantAnimation* busyAnimation_;
    bool busy_ = false;
    bool masked_ = false;
    bool passwordVisible_ = false;
    bool prefilled_ = false;
    // The first typed character replaces a prefilled password.
    bool replaceOnKey_ = false;
    QString prefilledPassword_;
    // Where the keyboard goes once the page shows.
    QPointer<QWidget> focusTarget_;
    // The continuation the devices page runs, while it is filed.
    QString pendingSignIn_;
};

QWidget* makeLoginPage(AccountPageServices services, const QVariantMap& arguments, bool regionMasked,
                       ApiHostActions hostActions = {});

}  // namespace app
