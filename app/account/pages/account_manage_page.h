#pragma once

// The account management page (route "accountManage"): the e-mail and
// password change sections, each a card with its title, the current value,
// an "update"/"cancel" toggle that opens its form, and its description.
// The e-mail section works in two steps (a code to the new address, then
// the code with the current password); the password section in one. After
// a change the stored sign-in name or password follows. Without a
// signed-in user the page asks for an account once drawn.
//
// Objects: "account_manage_page", "email_section", "password_section", and
// in each section "<section>_toggle", "<section>_value"; the e-mail form's
// "email_new_field", "email_confirm_field", "email_password_field",
// "verification_code_field", "code_send" (before a code went out),
// "code_resend_button", "confirm_change"; the password form's
// "password_field" and "password_confirm_change".

#include "foundation/widgets/app_page.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QVariantAnimation;
class QVBoxLayout;

namespace app {

class EmailSuggestField;
class PageFrame;
class PasswordField;
class ProgressButton;
class UserModel;

// A section's card: the header row with the title and the toggle, the
// current value, the form (shown while editing) and the description.
class ChangeSection : public QWidget {
    Q_OBJECT

public:
    bool isEditing() const { return editing_; }
    bool isBusy() const { return busy_; }
    void toggle();

protected:
    ChangeSection(const char* name, QWidget* parent);
    QVBoxLayout* form() const { return form_; }
    void setTexts(const QString& title, const QString& value, const QString& description);
    void setBusy(bool busy, QVariantAnimation* animation);
    // Empties the form and closes it.
    virtual void reset() = 0;
    virtual QWidget* firstInput() const = 0;
    // The failure dialog of `keys` with the error's message.
    void showFailure(std::exception_ptr error, const QStringList& keys, bool codeSending);
    void showSuccess(const QStringList& titleKeys, const QStringList& messageKeys);

    bool editing_ = false;
    bool busy_ = false;

private:
    QLabel* title_;
    QPushButton* toggle_;
    QLabel* value_;
    QWidget* formBox_;
    QVBoxLayout* form_;
    QLabel* description_;
    QString name_;
};

class EmailChangeSection final : public ChangeSection {
    Q_OBJECT

public:
    explicit EmailChangeSection(std::shared_ptr<UserModel> model, QWidget* parent = nullptr);
    void refresh();
    bool codeSent() const { return codeSent_; }
    int countdown() const { return countdown_; }
    void sendCode();
    void confirm();

protected:
    void reset() override;
    QWidget* firstInput() const override;

private:
    void startCountdown();
    void redrawCode();

    std::shared_ptr<UserModel> model_;
    EmailSuggestField* newAddress_;
    EmailSuggestField* confirmation_;
    PasswordField* password_;
    QLineEdit* code_;
    QWidget* codeBlock_;
    QPushButton* resend_;
    ProgressButton* send_;
    ProgressButton* confirm_;
    QVariantAnimation* sendAnimation_;
    QVariantAnimation* confirmAnimation_;
    QTimer ticker_;
    int countdown_ = 0;
    bool codeSent_ = false;
    bool newTouched_ = false;
    bool confirmTouched_ = false;
    bool showPassword_ = false;
};

class PasswordChangeSection final : public ChangeSection {
    Q_OBJECT

public:
    explicit PasswordChangeSection(std::shared_ptr<UserModel> model, QWidget* parent = nullptr);
    void refresh();
    void change();

protected:
    void reset() override;
    QWidget* firstInput() const override;

private:
    std::shared_ptr<UserModel> model_;
    PasswordField* password_;
    ProgressButton* confirm_;
    QVariantAnimation* animation_;
    bool showPassword_ = false;
};

class AccountManagePage final : public AppPage {
    Q_OBJECT

public:
    explicit AccountManagePage(std::shared_ptr<UserModel> model, QWidget* parent = nullptr);
    EmailChangeSection* emailSection() const { return email_; }
    PasswordChangeSection* passwordSection() const { return password_; }
    void retranslate() override;

private:
    void onModelChanged();

    std::shared_ptr<UserModel> model_;
    PageFrame* frame_;
    EmailChangeSection* email_;
    PasswordChangeSection* password_;
};

QWidget* makeAccountManagePage();

}  // namespace app
