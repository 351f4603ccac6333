/*
 * Carries out the account requests around codes, passwords, contacts and deletion. Typically a
 * plain function checks the input and builds a CheckedRequest with the path, the parameters and
 * the refusal table; a coroutine then sends it through sendChecked, which turns an answer that is
 * not ok into a MessageException in the request's language. Input that fails a check raises the
 * same exception type before anything is sent. Sign-up and password set go on to sign in with the
 * same password and yield that user. Nothing is remembered between requests: the session comes
 * from the caller, the settings and language from the client.
 */
#include "account/code_requests.h"

#include "account/account_inputs.h"
#include "account/account_requests.h"
#include "account/answer_reading.h"
#include "backend/api_client.h"
#include "backend/api_exception.h"
#include "backend/message_exception.h"
#include "foundation/app_context.h"

namespace app {

namespace {

constexpr int shortest = 6;
constexpr int longest = 32;
// Cap for the "src" and "signupChannel" values of a sign-up; a longer text is shortened, not
// refused.
constexpr int longestSource = 200;

// Never returns, so the checks below can stand as a plain sequence of ifs, and the code after each
// may rely on its condition being false.
[[noreturn]] void refuse(const RequestLocale& locale, const QStringList& keys, const Json& params = Json::object())
{
    throw MessageException(translateRequestText(locale, keys, params));
}

bool lengthOutside(const QString& text)
{
    // One range serves contacts and passwords alike. Both ends are allowed: 6 and 32 characters
    // pass, 5 and 33 do not. QString counts UTF-16 units, so a character outside the basic plane
    // counts as two.
    return text.size() < shortest || text.size() > longest;
}

bool readsAsInteger(const QString& code)
{
    // Only the verdict is used and the code goes out as the typed text, so "012345" passes and
    // keeps its leading zero. An empty text and a number beyond 64 bits fail.
    bool ok = false;
    code.toLongLong(&ok);
    return ok;
}

QString cut(const QString& text)
{
    return text.left(longestSource);
}

RequestOptions posting(Json params)
{
    // Used by the requests that have one fixed path; those whose path comes from accountPath use
    // `sending`.
    RequestOptions options;
    options.params = std::move(params);
    options.method = QStringLiteral("post");
    return options;
}

RequestOptions sending(Json params)
{
    // The method stays at the default of RequestOptions.
    RequestOptions options;
    options.params = std::move(params);
    return options;
}

// The text of a refusal: the row of `table` that holds the reason, else
// the reason itself (nothing for none).
struct ReasonRow {
    // Compared whole and case-sensitively with the answer's reason, so every wording the server
    // uses needs an entry of its own.
    QStringList reasons;
    // Translation keys for these reasons, the most specific first.
    QStringList keys;
};

QString refusalText(const Json& data, const QList<ReasonRow>& table, const RequestLocale& locale)
{
    const std::optional<QString> reason = answerText(data, "reason");
    // Without a reason the exception raised by sendChecked carries an empty text.
    if (!reason)
        return QString();
    // The first matching row decides. With signUpTable, "invalid code" becomes the text of
    // verification_code_invalid; a reason in no row reaches the user untranslated.
    for (const ReasonRow& row : table)
        if (row.reasons.contains(*reason))
            return translateRequestText(locale, row.keys);
    return *reason;
}

// Reasons are compared letter by letter, so the odd spelling of the first entry must stay for an
// answer that carries it to be recognised.
const QStringList existReasons{QStringLiteral("already exsited"), QStringLiteral("already existed"),
                               QStringLiteral("already exists")};
const QStringList notFoundReasons{QStringLiteral("not found"), QStringLiteral("not found email"),
                                  QStringLiteral("not found phone"), QStringLiteral("not found username")};
const QStringList notAcceptedReasons{QStringLiteral("invalid email"), QStringLiteral("invalid phone"),
                                     QStringLiteral("invalid username")};
const QStringList timeoutReasons{QStringLiteral("email server timeout"), QStringLiteral("phone server timeout"),
                                 QStringLiteral("sms server timeout"), QStringLiteral("server timeout"),
                                 QStringLiteral("timeout")};

// "<a>_<word>", "<b>_<word>", ..., "<word>" for each of `prefixes`.
QStringList keysFor(const QStringList& prefixes, const QString& word)
{
    // An empty prefix gives the bare word without a leading underscore, which is how the timeout
    // rows end in a general key: {"register", "email", ""} with "verification_server_timeout"
    // gives register_verification_server_timeout, email_verification_server_timeout and
    // verification_server_timeout.
    QStringList keys;
    for (const QString& prefix : prefixes)
        keys.append(prefix.isEmpty() ? word : prefix + QLatin1Char('_') + word);
    return keys;
}

// The code-sending table for flow F and kind K.
QList<ReasonRow> sendingTable(const QString& flow, const QString& kind)
{
    // For flow "register" and kind "email", the reason "already exists" looks up
    // register_account_exist, then email_exist, then account_exist.
    const QStringList first{flow + QStringLiteral("_account"), kind, QStringLiteral("account")};
    // Also appended to the rows for suspicious activity and inactive users, so a language without
    // texts for those falls back on the not-accepted wording.
    const QStringList notAccepted = keysFor(first, QStringLiteral("not_accepted"));
    return {
        {existReasons, keysFor(first, QStringLiteral("exist"))},
        {notFoundReasons, keysFor(first, QStringLiteral("not_found"))},
        {{QStringLiteral("not found contact")}, keysFor(first, QStringLiteral("contact_not_found"))},
        {{QStringLiteral("suspicious activity")}, keysFor(first, QStringLiteral("suspicious_activity")) + notAccepted},
        {{QStringLiteral("not active user")}, keysFor(first, QStringLiteral("inactive")) + notAccepted},
        {notAcceptedReasons, notAccepted},
        {timeoutReasons, keysFor({flow, kind, QString()}, QStringLiteral("verification_server_timeout"))},
    };
}

QList<ReasonRow> passwordSetTable(const QString& kind)
{
    const QStringList first{QStringLiteral("pass_set_account"), kind, QStringLiteral("account")};
    // Doubles as the fallback for suspicious and inactive accounts, whose own keys are tried
    // before it.
    const QStringList notFound = keysFor(first, QStringLiteral("not_found"));
    return {
        {{QStringLiteral("invalid code")}, {QStringLiteral("verification_code_invalid")}},
        {{QStringLiteral("suspicious activity")}, keysFor(first, QStringLiteral("suspicious_activity")) + notFound},
        {{QStringLiteral("not active user")}, keysFor(first, QStringLiteral("inactive")) + notFound},
        {notFoundReasons, notFound},
    };
}

QList<ReasonRow> signUpTable(const QString& kind)
{
    const QStringList first{QStringLiteral("register_account"), kind, QStringLiteral("account")};
    // The fallbacks are chained: suspicious activity tries its own keys, then the inactive ones,
    // then these; an inactive user tries the inactive keys, then these.
    const QStringList exist = keysFor(first, QStringLiteral("exist"));
    const QStringList inactive = keysFor(first, QStringLiteral("inactive"));
    return {
        {{QStringLiteral("not found source")}, {QStringLiteral("referral_code_invalid")}},
        {{QStringLiteral("invalid code")}, {QStringLiteral("verification_code_invalid")}},
        {{QStringLiteral("suspicious activity")},
         keysFor(first, QStringLiteral("suspicious_activity")) + inactive + exist},
        {{QStringLiteral("not active user")}, inactive + exist},
        {existReasons, exist},
        {{QStringLiteral("expired code")}, {QStringLiteral("verification_code_expired")}},
        {{QStringLiteral("over limit users")}, {QStringLiteral("device_registration_limit_reached")}},
    };
}

QList<ReasonRow> passwordResetTable()
{
    // For a new password an "already exists" reason is answered with the same-password text, not
    // with one about an existing account.
    return {{{QStringLiteral("invalid password")}, {QStringLiteral("password_invalid")}},
            {existReasons, {QStringLiteral("pass_new_same_msg")}}};
}

QList<ReasonRow> contactTable(const QString& type, bool withTimeouts, bool withCode)
{
    // Sending a code sets `withTimeouts`, since delivery can time out; confirming sets `withCode`,
    // since only then is there a code to be wrong. The rows in between serve both.
    const QStringList first{type, QStringLiteral("account")};
    QList<ReasonRow> table;
    if (withCode)
        table.append({{QStringLiteral("invalid code")}, {QStringLiteral("verification_code_invalid")}});
    table.append({existReasons, keysFor(first, QStringLiteral("exist"))});
    table.append({notFoundReasons, keysFor(first, QStringLiteral("not_found"))});
    table.append({notAcceptedReasons, keysFor(first, QStringLiteral("not_accepted"))});
    table.append({{QStringLiteral("invalid password")}, {QStringLiteral("password_invalid")}});
    if (withTimeouts)
        table.append({timeoutReasons, keysFor({type, QString()}, QStringLiteral("verification_server_timeout"))});
    return table;
}

// Completes on an "ok" answer, else raises the refusal's text.
QCoro::Task<Json> sendChecked(ApiClient& client, QString path, RequestOptions options, QList<ReasonRow> table)
{
    // Path, options and table are taken by value, so the coroutine frame owns them across this
    // wait. The client is held by reference and must outlive the request.
    const ApiResult answer = co_await client.request(path, std::move(options));
    // Two kinds of failure stay apart: answerData raises ApiException for an error answer, while
    // an answer that arrived with a status other than "ok" becomes a MessageException below.
    const Json data = answerData(answer, client.requestLocale());
    if (!answerIsOk(data))
        throw MessageException(refusalText(data, table, client.requestLocale()));
    co_return data;
}

QString inferredKind(const ConfigValueSource& values, bool phoneLike, const QString& text)
{
    // The phone verdict is passed in because the callers take it on the text as typed, while
    // `text` is the form to be sent, possibly normalised.
    if (phoneLike)
        return QStringLiteral("phone");
    return isValidEmail(values, text) ? QStringLiteral("email") : QStringLiteral("username");
}

}  // namespace

namespace {

// The request a coroutine sends once the checks passed. The checks and the
// key lists stay out of the coroutines: GCC 12 mishandles the temporaries
// of braced lists in coroutine frames.
struct CheckedRequest {
    QString path;
    Json params;
    // Turns the server's reason for a refusal into text; when empty, the reason is shown as it
    // came.
    QList<ReasonRow> table;
    // The contact in the form that was sent. requestPasswordSet signs in with it; requests without
    // a contact leave it empty.
    QString sent;
};

CheckedRequest checkVerificationCode(const ApiClient& client, const std::optional<QString>& contact, QString flow,
                                     const std::optional<QString>& kind, std::optional<bool> resend)
{
    const RequestLocale& locale = client.requestLocale();
    const ConfigValueSource& values = client.configValues();
    // Any word other than "pass_set" counts as registration, so the keys, path and table below see
    // just these two flows.
    if (flow != QLatin1String("pass_set"))
        flow = QStringLiteral("register");
    const QString typed = contact.value_or(QString());
    const bool phoneLike = isPhoneLike(values, typed);
    // Only a password set normalises a phone number here; a registration sends the text as typed.
    const QString sent = flow == QLatin1String("pass_set") && phoneLike ? normalisePhoneText(values, typed) : typed;
    // A kind given by the caller wins over the inferred one, even where the text looks like
    // another kind.
    const QString usedKind = kind.value_or(inferredKind(values, phoneLike, sent));
    // The address pattern is applied only to the kind "email"; for other kinds just an empty
    // contact is refused here. Testing for empty first keeps an empty field from being reported as
    // a wrong length.
    if (sent.isEmpty() || (usedKind == QLatin1String("email") && !isValidEmail(values, sent)))
        refuse(locale,
               keysFor({flow + QStringLiteral("_account"), usedKind, QStringLiteral("account")},
                       QStringLiteral("invalid")));
    if (containsInvalidInput(values, sent))
        refuse(locale, {QStringLiteral("invalid_character")});
    // The length is measured on the text to be sent, so for a password set by phone it is the
    // normalised number that must fit.
    if (lengthOutside(sent))
        refuse(locale,
               keysFor({flow + QStringLiteral("_account"), usedKind, QStringLiteral("account")},
                       QStringLiteral("invalid_length")));
    const bool reset = flow == QLatin1String("pass_set");
    // accountPath picks one of the two forms for this client; the parameters are the same for
    // both.
    const QString path = accountPath(client,
                                     reset ? QStringLiteral("/light/email/verifywithapp/change/v2")
                                           : QStringLiteral("/light/email/verifywithapp/v2"),
                                     reset ? QStringLiteral("/api/v3/send_verification/password_reset")
                                           : QStringLiteral("/api/v3/send_verification/signup"));
    Json params{{"name", sent.toStdString()}, {"type", usedKind.toStdString()}, {"resend", resend.value_or(false)}};
    // The typed text goes along only when normalising changed it; otherwise the key is absent.
    if (sent != typed)
        params["original_username"] = typed.toStdString();
    return {.path = path, .params = std::move(params), .table = sendingTable(flow, usedKind), .sent = sent};
}

}  // namespace

QCoro::Task<Json> requestVerificationCode(ApiClient& client, std::optional<QString> contact, QString flow,
                                          std::optional<QString> kind, std::optional<bool> resend)
{
    // A refusal thrown here is kept in the task and surfaces where the caller awaits it, like a
    // refusal by the server, so one handler can catch both.
    CheckedRequest checked = checkVerificationCode(client, contact, std::move(flow), kind, resend);
    co_return co_await sendChecked(client, checked.path, sending(std::move(checked.params)), std::move(checked.table));
}

namespace {

CheckedRequest checkPasswordSet(const ApiClient& client, const QString& contact, const QString& password,
                                const QString& code)
{
    const RequestLocale& locale = client.requestLocale();
    const ConfigValueSource& values = client.configValues();
    const bool phoneLike = isPhoneLike(values, contact);
    // A phone-like contact is always normalised here, as in the "pass_set" flow of the code
    // request, so both requests name the account alike.
    const QString sent = phoneLike ? normalisePhoneText(values, contact) : contact;
    const QString kind = inferredKind(values, phoneLike, sent);
    // Empty fields are tested before lengths, so a blank password gets the required-fields text
    // and not the one about its length. The key list ends in the registration's general key as a
    // last resort.
    if (sent.isEmpty() || code.isEmpty() || password.isEmpty())
        refuse(locale,
               {QStringLiteral("user_account_pass_set_required_fields"),
                QStringLiteral("username_pass_set_required_fields"),
                QStringLiteral("email_or_phone_pass_set_required_fields"),
                kind + QStringLiteral("_pass_set_required_fields"), QStringLiteral("pass_set_required_fields"),
                QStringLiteral("register_required_fields")});
    if (containsInvalidInput(values, sent) || containsInvalidInput(values, password)
        || containsInvalidInput(values, code))
        refuse(locale, {QStringLiteral("invalid_character")});
    if (lengthOutside(sent))
        refuse(locale,
               keysFor({QStringLiteral("pass_set_account"), kind, QStringLiteral("account")},
                       QStringLiteral("invalid_length")));
    if (lengthOutside(password))
        refuse(locale, {QStringLiteral("pass_invalid_length")});
    // A code that is no number is refused with the same key as the server's "invalid code", so the
    // user sees one text for both.
    if (!readsAsInteger(code))
        refuse(locale, {QStringLiteral("verification_code_invalid")});
    Json params{{"name", sent.toStdString()},
                {"password", password.toStdString()},
                {"code", code.toStdString()},
                {"type", kind.toStdString()}};
    if (sent != contact)
        params["original_username"] = contact.toStdString();
    return {.path = accountPath(client, "/light/dispatch/v2?cmd=change", "/api/v3/user/change"),
            .params = std::move(params),
            .table = passwordSetTable(kind),
            .sent = sent};
}

}  // namespace

QCoro::Task<User> requestPasswordSet(ApiClient& client, QString contact, QString password, QString code)
{
    CheckedRequest checked = checkPasswordSet(client, contact, password, code);
    // A refusal raises out of this wait, so the sign-in below starts only once the server has
    // accepted the new password. Parameters and table are moved away here; `checked.sent` is not
    // and stays usable.
    co_await sendChecked(client, checked.path, sending(std::move(checked.params)), std::move(checked.table));
    // Signs in under the contact as it was sent, which for a phone is the normalised number and
    // not the typed text.
    co_return co_await signInRequest(client, password, checked.sent, std::nullopt);
}

namespace {

CheckedRequest checkSignUp(const ApiClient& client, const SignUpForm& form, const SignUpPlace& place)
{
    const RequestLocale& locale = client.requestLocale();
    const ConfigValueSource& values = client.configValues();
    const QString& kind = form.kind;
    if (form.contact.isEmpty() || form.code.isEmpty() || form.password.isEmpty())
        refuse(locale,
               {kind + QStringLiteral("_register_required_fields"), QStringLiteral("register_required_fields")});
    // The referral code is optional, so the test for empty fields above leaves it out, but its
    // characters are checked like those of the other fields.
    if (containsInvalidInput(values, form.contact) || containsInvalidInput(values, form.password)
        || containsInvalidInput(values, form.code) || containsInvalidInput(values, form.referral))
        refuse(locale, {QStringLiteral("invalid_character")});
    if (lengthOutside(form.contact))
        refuse(locale,
               keysFor({QStringLiteral("register_account"), kind, QStringLiteral("account")},
                       QStringLiteral("invalid_length")));
    if (lengthOutside(form.password))
        refuse(locale, {QStringLiteral("pass_invalid_length")});
    if (!readsAsInteger(form.code))
        refuse(locale, {QStringLiteral("verification_code_invalid")});
    // Fetched after the form checks, so mistakes in the input are reported before anything about
    // the device.
    const AppContext& context = installationOf(client, "sign-up");
    if (!context.isPhysicalDevice()) {
        QStringList keys;
        // A type code other than "0" puts the more specific key first; the general key follows in
        // either case, and both texts can show the code through "type_code".
        if (context.vmTypeCode() != QLatin1String("0"))
            keys.append(QStringLiteral("invalid_registration_device_type"));
        keys.append(QStringLiteral("invalid_registration_device"));
        refuse(locale, keys, Json{{"type_code", context.vmTypeCode().toStdString()}});
    }
    Json params{{"name", form.contact.toStdString()}, {"password", form.password.toStdString()}};
    // Left out when empty, so the server sees no invitation code instead of a blank one.
    if (!form.referral.isEmpty())
        params["invitation_code"] = form.referral.toStdString();
    params["src"] = cut(context.sourceId()).toStdString();
    params["code"] = form.code.toStdString();
    params["type"] = kind.toStdString();
    // The form's channel goes before the installation's, which is used only when the form holds
    // none; a channel that is present but empty is sent empty.
    params["signupChannel"] = cut(form.signupChannel.value_or(context.channel())).toStdString();
    // Country and address are sent even when they are empty.
    params["country_code"] = place.country.toStdString();
    params["ip"] = place.ip.toStdString();
    params["device_model"] = context.deviceModelName().toStdString();
    params["device_name"] = context.deviceName().toStdString();
    params["device_os_version"] = context.osVersion().toStdString();
    // Sent as 1 or not at all; there is no 0 for a declined newsletter.
    if (form.newsletter)
        params["newsletter"] = 1;
    return {.path = accountPath(client, "/light/dispatch/v2?cmd=signup_verify", "/api/v3/user/signup"),
            .params = std::move(params),
            .table = signUpTable(kind),
            .sent = form.contact};
}

}  // namespace

QCoro::Task<User> requestSignUp(ApiClient& client, SignUpForm form, SignUpPlace place)
{
    CheckedRequest checked = checkSignUp(client, form, place);
    co_await sendChecked(client, checked.path, sending(std::move(checked.params)), std::move(checked.table));
    // `form` is a by-value parameter kept in the coroutine frame, so password and contact are
    // still there after the wait. Sign-up does not normalise the contact, so the typed text is the
    // right name to sign in with.
    co_return co_await signInRequest(client, form.password, form.contact, std::nullopt);
}

QCoro::Task<QStringList> requestUsernameSuggestions(ApiClient& client)
{
    // With no rows, a refusal shows the server's reason as it stands. The list is a named variable
    // and not a braced one inside the co_await, in keeping with the note on coroutine frames
    // above.
    QList<ReasonRow> noTable;
    const Json data = co_await sendChecked(client, QStringLiteral("/api/v3/username/suggestion"),
                                           posting(Json::object()), std::move(noTable));
    QStringList names;
    // A missing list, or a value that is not a list, is no failure: the result is then empty.
    if (data.contains("username_suggestions") && data["username_suggestions"].is_array())
        for (const Json& name : data["username_suggestions"])
            names.append(textOf(name));
    co_return names;
}

namespace {

// The checks the two contact requests share, after their own first ones.
void checkNewContact(const RequestLocale& locale, const QString& newContact, const QString& type,
                     const AccountSession& session)
{
    // The callers have already refused an empty contact with a text of its own, so a length
    // refusal here means a contact that was really typed.
    if (lengthOutside(newContact))
        refuse(locale, keysFor({type, QStringLiteral("account")}, QStringLiteral("invalid_length")));
    // Compared as exact text, so a contact that differs from the present one only in letter case
    // counts as new.
    if (newContact == session.currentContact)
        refuse(locale, {type + QStringLiteral("_new_same_msg")});
}

}  // namespace

namespace {

CheckedRequest checkContactCode(const ApiClient& client, const QString& newContact,
                                const std::optional<QString>& confirmation, const QString& type,
                                const QString& password, const AccountSession& session)
{
    const RequestLocale& locale = client.requestLocale();
    const ConfigValueSource& values = client.configValues();
    if (newContact.isEmpty() || password.isEmpty())
        refuse(locale,
               {type + QStringLiteral("_update_code_required_fields"), QStringLiteral("update_code_required_fields"),
                type + QStringLiteral("_update_required_fields"), QStringLiteral("update_required_fields")});
    // The second entry of the address needs no character test: it is never sent, and it must equal
    // the first one below.
    if (containsInvalidInput(values, newContact) || containsInvalidInput(values, password))
        refuse(locale, {QStringLiteral("invalid_character")});
    if (type == QLatin1String("email")) {
        if (!isValidEmail(values, newContact))
            refuse(locale, {type + QStringLiteral("_invalid")});
        // Only e-mail addresses are entered twice. A missing second entry counts as empty and can
        // never match, because `newContact` is known not to be empty here.
        if (newContact != confirmation.value_or(QString()))
            refuse(locale, {QStringLiteral("email_mismatch")});
    }
    checkNewContact(locale, newContact, type, session);
    Json params{{"type", type.toStdString()},
                {"contact", newContact.toStdString()},
                {"password", password.toStdString()},
                {"token", session.token.toStdString()}};
    return {.path = QStringLiteral("/api/v3/users/contact/verify/send"),
            .params = std::move(params),
            .table = contactTable(type, true, false),
            .sent = newContact};
}

}  // namespace

QCoro::Task<> sendContactCodeRequest(ApiClient& client, QString newContact, std::optional<QString> confirmation,
                                     QString type, QString password, AccountSession session)
{
    CheckedRequest checked = checkContactCode(client, newContact, confirmation, type, password, session);
    co_await sendChecked(client, checked.path, posting(std::move(checked.params)), std::move(checked.table));
}

namespace {

CheckedRequest checkContactConfirmation(const ApiClient& client, const QString& code, const QString& newContact,
                                        const QString& type, const QString& password, const AccountSession& session)
{
    const RequestLocale& locale = client.requestLocale();
    const ConfigValueSource& values = client.configValues();
    // The confirmation runs its own checks instead of relying on those made when the code was
    // sent, since it is a separate call whose arguments may differ. The second entry of the
    // address is not asked for again.
    if (newContact.isEmpty() || code.isEmpty() || password.isEmpty())
        refuse(locale, {type + QStringLiteral("_update_required_fields"), QStringLiteral("update_required_fields")});
    if (containsInvalidInput(values, newContact) || containsInvalidInput(values, password)
        || containsInvalidInput(values, code))
        refuse(locale, {QStringLiteral("invalid_character")});
    if (type == QLatin1String("email") && !isValidEmail(values, newContact))
        refuse(locale, {type + QStringLiteral("_invalid")});
    checkNewContact(locale, newContact, type, session);
    // Tested last, so a problem with the contact is reported before one with the code.
    if (!readsAsInteger(code))
        refuse(locale, {QStringLiteral("verification_code_invalid")});
    Json params{{"type", type.toStdString()},
                {"contact", newContact.toStdString()},
                {"code", code.toStdString()},
                {"password", password.toStdString()},
                {"token", session.token.toStdString()}};
    return {.path = QStringLiteral("/api/v3/users/contact/verify/confirm"),
            .params = std::move(params),
            .table = contactTable(type, false, true),
            .sent = newContact};
}

}  // namespace

QCoro::Task<> confirmContactRequest(ApiClient& client, QString code, QString newContact, QString type, QString password,
                                    AccountSession session)
{
    // The check finishes before the first wait and copies what it needs into the request, so the
    // sending no longer depends on the arguments.
    CheckedRequest checked = checkContactConfirmation(client, code, newContact, type, password, session);
    co_await sendChecked(client, checked.path, posting(std::move(checked.params)), std::move(checked.table));
}

namespace {

CheckedRequest checkPasswordReset(const ApiClient& client, const QString& newPassword, const QString& token)
{
    const RequestLocale& locale = client.requestLocale();
    const ConfigValueSource& values = client.configValues();
    // Empty, then characters, then length: the first test that fails decides the text, and a blank
    // password is reported as missing, not as too short.
    if (newPassword.isEmpty())
        refuse(locale, {QStringLiteral("pass_update_required_fields"), QStringLiteral("update_required_fields")});
    if (containsInvalidInput(values, newPassword))
        refuse(locale, {QStringLiteral("invalid_character")});
    if (lengthOutside(newPassword))
        refuse(locale, {QStringLiteral("pass_invalid_length")});
    Json params{{"new_password", newPassword.toStdString()}, {"token", token.toStdString()}};
    return {.path = QStringLiteral("/api/v3/users/password/reset"),
            .params = std::move(params),
            .table = passwordResetTable(),
            .sent = QString()};
}

}  // namespace

QCoro::Task<> resetPasswordRequest(ApiClient& client, QString newPassword, QString token)
{
    CheckedRequest checked = checkPasswordReset(client, newPassword, token);
    co_await sendChecked(client, checked.path, posting(std::move(checked.params)), std::move(checked.table));
}

namespace {

CheckedRequest deletionRequest(const ApiClient& client, const QString& token, const QString& uid)
{
    // Nothing typed by the user goes into this request, so there are no checks and no refusal of
    // its own. The empty table below lets the server's reason through untranslated.
    Json params{{"uid", uid.toStdString()}, {"token", token.toStdString()}};
    return {.path = accountPath(client, "/api/app/user/delete", "/api/v3/user/delete"),
            .params = std::move(params),
            .table = {},
            .sent = QString()};
}

}  // namespace

QCoro::Task<> requestUserDeletion(ApiClient& client, QString token, QString uid)
{
    CheckedRequest checked = deletionRequest(client, token, uid);
    // The answer's data is dropped: completing without an exception is the whole result.
    co_await sendChecked(client, checked.path, sending(std::move(checked.params)), std::move(checked.table));
}

}  // namespace app
