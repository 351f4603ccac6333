#pragma once

// The account requests that need a verification code or change an account:
// sending a code, setting a forgotten password, signing up, the user-name
// suggestions of the sign-up, a signed-in account's contact and password
// changes, and its deletion. Each checks its input before anything is sent
// (a failed check raises `MessageException` with the translated text),
// sends one request through the shared `ApiClient`, and turns a refusal's
// reason into a translated message by its own table; an unmatched reason
// comes back as it is, an "error" map as `ApiException`.

#include "account/user.h"
#include "foundation/json.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace app {

class ApiClient;

// Asks for a code for `contact` in `flow` ("register" or "pass_set"; any
// other text reads as "register"). A phone-like contact of a password reset
// goes out normalised, with the typed text as "original_username"; the kind
// is inferred when none is given. The answer's `data` map.
QCoro::Task<Json> requestVerificationCode(ApiClient& client, std::optional<QString> contact, QString flow,
                                          std::optional<QString> kind, std::optional<bool> resend);

// Sets a new password with a code, then signs in with it.
QCoro::Task<User> requestPasswordSet(ApiClient& client, QString contact, QString password, QString code);

struct SignUpForm {
    QString contact;
    QString kind;
    QString code;
    QString password;
    QString referral;
    bool newsletter = false;
    std::optional<QString> signupChannel;
};

// What the sign-up reports of where it was made.
struct SignUpPlace {
    QString country;
    QString ip;
};

// Creates the account (refused before any request on a virtual machine),
// then signs in with it.
QCoro::Task<User> requestSignUp(ApiClient& client, SignUpForm form, SignUpPlace place);

// The user names the backend proposes for a new account.
QCoro::Task<QStringList> requestUsernameSuggestions(ApiClient& client);

// The current account's contact and token, as the change requests send them.
struct AccountSession {
    QString currentContact;
    QString token;
};

// Sends a code to the new e-mail address or phone of a signed-in account;
// `confirmation` is the repeated address (e-mail only).
QCoro::Task<> sendContactCodeRequest(ApiClient& client, QString newContact, std::optional<QString> confirmation,
                                     QString type, QString password, AccountSession session);
// Replaces the contact with the code sent to it.
QCoro::Task<> confirmContactRequest(ApiClient& client, QString code, QString newContact, QString type, QString password,
                                    AccountSession session);
// Replaces the password of the signed-in account (taken as typed).
QCoro::Task<> resetPasswordRequest(ApiClient& client, QString newPassword, QString token);

// Deletes the account; done only when the answer's status is "ok".
QCoro::Task<> requestUserDeletion(ApiClient& client, QString token, QString uid);

}  // namespace app
