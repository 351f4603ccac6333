#pragma once

// The account management page (route "accountManage"): the e-mail, phone
// and password change sections, each a card with its title, the current
// value, an "update"/"cancel" toggle that opens its form, and its
// description. The e-mail and phone sections work in two steps (a code to
// the new contact, then the code with the current password); the password
// section in one. After a change the stored sign-in name or password
// follows. Without a signed-in user the page asks for an account once drawn.
//
// Objects: "account_manage_page", "email_section", "phone_section",
// "password_section", and in each section "<section>_toggle",
// "<section>_value"; the e-mail form's
// "email_new_field", "email_confirm_field", "email_password_field",
// "verification_code_field", "code_send" (before a code went out),
// "code_resend_button", "confirm_change"; the phone form's "phone_field",
// "phone_password_field", "phone_code_send" and "phone_confirm_change"
// (its code block as the e-mail one's); the password form's
// "password_field" and "password_confirm_change".

#include "foundation/config_values.h"
#include "account/pages/account_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/route_records.h"
#include "foundation/widgets/app_page.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVariantAnimation;
class QVBoxLayout;

namespace app {

class EmailSuggestField;
class PageFrame;
class PasswordField;
class PhoneCountryField;
class ProgressButton;
class SecureSettings;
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

// The e-mail and phone sections: the new contact, the current password and
// "code_send"; once a code went out, the code block (the code, "code_resend"
// after a 60-second countdown) and "confirm_change". After a change the
// stored sign-in name follows the account's new name.
class CodeChangeSection : public ChangeSection {
    Q_OBJECT

public:
    bool codeSent() const { return codeSent_; }
    int countdown() const { return countdown_; }
    void sendCode();
    void confirm();
    // Draws the current value and the form again.
    virtual void refresh() = 0;

protected:
    // `type` is "email" or "phone"; `keyPrefix` goes before the button keys.
    // `values` are the configuration the contact checks read; a changed
    // contact becomes the sign-in name kept in `secure`.
    CodeChangeSection(const char* name, QString type, const QString& keyPrefix, std::shared_ptr<UserModel> model,
                      ConfigValueSource values, std::shared_ptr<SecureSettings> secure, QWidget* parent);
    // Adds the password input, the send button and the code block to the form.
    void addCodeForm();
    // The new contact and its confirmation (e-mail only), as sent.
    virtual QString newContact() const = 0;
    virtual std::optional<QString> confirmation() const { return std::nullopt; }
    // Empties the section's own inputs.
    virtual void clearContact() = 0;
    void reset() override;
    void refreshCode();

    std::shared_ptr<UserModel> model_;
    ConfigValueSource values_;
    std::shared_ptr<SecureSettings> secure_;
    PasswordField* password_;

private:
    void startCountdown();
    void redrawCode();

    QString type_;
    QLineEdit* code_;
    QWidget* codeBlock_;
    QLabel* notReceived_;
    QPushButton* resend_;
    ProgressButton* send_;
    ProgressButton* confirm_;
    QVariantAnimation* sendAnimation_;
    QVariantAnimation* confirmAnimation_;
    QTimer ticker_;
    int countdown_ = 0;
    bool codeSent_ = false;
    bool showPassword_ = false;
};

class EmailChangeSection final : public CodeChangeSection {
    Q_OBJECT

public:
    EmailChangeSection(std::shared_ptr<UserModel> model, ConfigValueSource values,
                       std::shared_ptr<SecureSettings> secure, QWidget* parent = nullptr);
    void refresh() override;

protected:
    QWidget* firstInput() const override;
    QString newContact() const override;
    std::optional<QString> confirmation() const override;
    void clearContact() override;

private:
    EmailSuggestField* newAddress_;
    EmailSuggestField* confirmation_;
    bool newTouched_ = false;
    bool confirmTouched_ = false;
};

// The phone section: a `PhoneCountryField` over the allowed countries,
// starting on the configured country or that of `localeRegion`.
class PhoneChangeSection final : public CodeChangeSection {
    Q_OBJECT

public:
    PhoneChangeSection(std::shared_ptr<UserModel> model, ConfigValueSource values,
                       std::shared_ptr<SecureSettings> secure, const QString& localeRegion, QWidget* parent = nullptr);
    void refresh() override;
    PhoneCountryField* phoneField() const { return phone_; }
    const PhoneNumber& currentPhone() const { return currentPhone_; }

protected:
    QWidget* firstInput() const override;
    QString newContact() const override;
    void clearContact() override;

private:
    PhoneCountryField* phone_;
    PhoneNumber currentPhone_;
};

class PasswordChangeSection final : public ChangeSection {
    Q_OBJECT

public:
    // A changed password is kept in `secure`.
    PasswordChangeSection(std::shared_ptr<UserModel> model, std::shared_ptr<SecureSettings> secure,
                          QWidget* parent = nullptr);
    void refresh();
    void change();

protected:
    void reset() override;
    QWidget* firstInput() const override;

private:
    std::shared_ptr<UserModel> model_;
    std::shared_ptr<SecureSettings> secure_;
    PasswordField* password_;
    ProgressButton* confirm_;
    QVariantAnimation* animation_;
    bool showPassword_ = false;
};

class AccountManagePage final : public AppPage {
    Q_OBJECT

public:
    // `localeRegion` is the locale's region the phone section starts from;
    // `values` the configuration the sections check and start by; the
    // sections keep the changed sign-in name and password in `secure`.
    AccountManagePage(std::shared_ptr<UserModel> model, ConfigValueSource values,
                      std::shared_ptr<SecureSettings> secure, const QString& localeRegion,
                      ApiHostActions hostActions = {}, QWidget* parent = nullptr);
    EmailChangeSection* emailSection() const { return email_; }
    PhoneChangeSection* phoneSection() const { return phone_; }
    PasswordChangeSection* passwordSection() const { return password_; }
    void retranslate() override;

private:
    void onModelChanged();

    std::shared_ptr<UserModel> model_;
    PageFrame* frame_;
    EmailChangeSection* email_;
    PhoneChangeSection* phone_;
    PasswordChangeSection* password_;
};

// The page of the user model and secure settings of `services`, looked up
// as it is made, and of their configuration values.
QWidget* makeAccountManagePage(const AccountPageServices& services, const QString& localeRegion,
                               ApiHostActions hostActions = {});

}  // namespace app
