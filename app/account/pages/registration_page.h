#pragma once

// The first step of the sign-up (flow "register") and of the password reset
// (flow "pass_set"), route "code": the user picks how the account is named
// (e-mail, phone or user name; the configuration decides which are offered),
// enters the contact and asks for a code. Once it went out (or the backend
// answered "over limit": one is on its way already) the page opens the second
// step, route "register", with what was entered. A contact whose code went
// out and that was not edited since goes straight on without a request.
//
// Objects: "registration_page", "registration_title", "registration_subtitle",
// "email_field" (in "email_box"), "phone_field" (in "phone_box"), in
// "username_box" the chips ("username_chip", the last one
// "username_chip_create"), "username_field", "username_copy_button" and
// "valid_username_req_title"; "verification_submit_button", "connect_or_label",
// "<kind>_register_button", "has_account" and "login_link".

#include "account/pages/account_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/navigation_context.h"
#include "foundation/route_records.h"
#include "foundation/widgets/app_page.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVariantAnimation;

namespace app {

class EmailSuggestField;
class PageFrame;
class PhoneCountryField;
class ProgressButton;

class RegistrationPage final : public AppPage {
    Q_OBJECT

public:
    // `arguments` as the route table reads them: "type", "name", "prev", "phone";
    // `localeRegion` is the locale's region a phone starts from; the copied
    // username's message shows on `context`.
    RegistrationPage(AccountPageServices services, const QVariantMap& arguments, const QString& localeRegion,
                     ContextPointer context, ApiHostActions hostActions = {}, QWidget* parent = nullptr);

    const QString& flow() const { return flow_; }
    const QString& kind() const { return kind_; }
    bool phoneMode() const { return phoneMode_; }
    const QStringList& kinds() const { return kinds_; }
    bool isBusy() const { return busy_; }
    bool isEdited() const { return edited_; }
    bool codeSentFor(const QString& contact) const { return codeSent_.value(contact); }
    const PhoneNumber& phoneNumber() const { return phoneNumber_; }
    const QStringList& suggestions() const { return suggestions_; }
    const std::optional<QString>& chosenSuggestion() const { return chosen_; }
    // Whether the configuration step has run.
    bool isConfigured() const { return configured_; }
    // What identifies the contact of the current kind (see the class comment).
    QString contactValue() const;

    EmailSuggestField* emailField() const { return email_; }
    QLineEdit* usernameField() const { return username_; }
    PhoneCountryField* phoneField() const { return phone_; }
    ProgressButton* sendButton() const { return send_; }
    ProgressButton* kindButton(const QString& kind) const { return kindButtons_.value(kind); }

    // The send button's action.
    void submit();
    // A kind button's action.
    void pressKind(const QString& kind);
    // A chip's choice: a suggestion, or nothing for a typed name.
    void chooseSuggestion(const std::optional<QString>& suggestion);

    void retranslate() override;

private:
    QCoro::Task<> applyConfiguration();
    QCoro::Task<> sendCode(QString contact);
    QCoro::Task<> fetchSuggestions();
    void readConfiguration();
    QString kindRule() const;
    void openNextStep();
    void openLogin();
    void redraw();
    void rebuildChips();
    void setEdited();

    AccountPageServices services_;
    QString flow_;
    QString name_;
    QString prev_;
    QString kind_;
    bool phoneMode_ = false;
    bool phoneAllowed_ = false;
    bool usernameAllowed_ = false;
    bool suggestionsAllowed_ = false;
    bool configured_ = false;
    QStringList kinds_;
    QStringList allowed_;
    PhoneNumber phoneNumber_;
    QStringList suggestions_;
    std::optional<QString> chosen_;
    QHash<QString, bool> codeSent_;
    bool edited_ = false;
    bool busy_ = false;

    PageFrame* frame_;
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* emailBox_;
    EmailSuggestField* email_;
    QWidget* phoneBox_;
    PhoneCountryField* phone_;
    QWidget* usernameBox_;
    QWidget* chips_;
    QList<QPushButton*> chipButtons_;
    QWidget* usernameRow_;
    QLineEdit* username_;
    QPushButton* copy_;
    QLabel* usernameRequirement_;
    QVariantAnimation* sendAnimation_;
    QVariantAnimation* usernameAnimation_;
    QVariantAnimation* kindAnimation_;
    ProgressButton* send_;
    QLabel* separator_;
    QMap<QString, ProgressButton*> kindButtons_;
    QLabel* hasAccount_;
    QPushButton* login_;
    ContextPointer context_;
};

QWidget* makeRegistrationPage(AccountPageServices services, const QVariantMap& arguments, const QString& localeRegion,
                              ContextPointer context, ApiHostActions hostActions = {});

}  // namespace app
