/*
 * Holds the current account record and runs the requests that create, replace, refresh or end its
 * session. A new record goes through setUser, which carries over what the answer left out and
 * passes changes of uid and status word on to analytics, hooks and per-user data; storing it is a
 * separate step. Status refreshes, session deletes, session replacements and contact changes take
 * turns on statusLock_. Guest sign-in, sign-out and account deletion do not wait for it but
 * advance generation_, so an answer to an earlier status request is dropped when it arrives.
 * Failures of the requests end in handleError, which gives callers an error with a message or
 * hands an invalid session over.
 */
#include "account/user_model.h"

#include "account/account_inputs.h"
#include "account/account_vpn.h"
#include "account/answer_reading.h"
#include "connection/country_selection.h"
#include "backend/api_client.h"
#include "backend/config_service.h"
#include "backend/message_exception.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/clock.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/secure_settings.h"
#include "foundation/service_provider.h"
#include "foundation/settings_store.h"

namespace app {

namespace {

// Names both the busy flag and the fetch stamp in the API client's registry.
const QString statusKey = QStringLiteral("user_status");
// Gives the device list a stamp of its own, since a status refresh may leave the devices out.
const QString deviceSuffix = QStringLiteral("_device");
const QString userSecureKey = QStringLiteral("user");

// The per-user data sets whose stamps go when the user changes.
const QStringList perUserKeys{QStringLiteral("share_history"),      QStringLiteral("agent_status"),
                              QStringLiteral("withdrawal_options"), QStringLiteral("user_coupons"),
                              QStringLiteral("store_credits"),      QStringLiteral("in_app_message")};

// Compares the exact message texts, so a translated or reworded message does not end the session.
bool endsSession(const QString& message)
{
    return message == QLatin1String("invalid token") || message == QLatin1String("invalid user");
}

std::optional<QString> reasonOf(const User& user)
{
    if (!user.data.is_object() || !user.data.contains("reason") || user.data["reason"].is_null())
        return std::nullopt;
    return textOf(user.data["reason"]);
}

QString unexpectedErrorText()
{
    return translated(QStringLiteral("unexpected_error"));
}

// Clears the busy flag of "user_status" work at the end of its scope.
class BusyScope {
public:
    // Raises the flag at once. The flag is a plain bool, not a count, so a scope that ends clears
    // it even if another one is open.
    explicit BusyScope(std::function<void(bool)> set) : set_(std::move(set)) { set_(true); }
    ~BusyScope() { release(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    // Can be called early, so that callbacks and listeners already see the work as finished. The
    // function is emptied before it is called, so the destructor then does nothing more.
    void release()
    {
        if (set_)
            std::exchange(set_, nullptr)(false);
    }

private:
    std::function<void(bool)> set_;
};

}  // namespace

// One map for the whole process, handed out by reference. sendVerificationCode fills it, keyed by
// contact, and a newer picture for the same contact replaces the older one.
QHash<QString, QString>& verificationImages()
{
    static QHash<QString, QString> images;
    return images;
}

// Missing or unreadable numbers become zero, and the amount falls back to "rmb" first: points
// "500" with rmb "30" and no amount gives 500 points for 30. An absent currency leaves the field's
// default in place.
WithdrawalOption WithdrawalOption::fromJson(const Json& map)
{
    const auto integer = [&map](const char* key) -> std::optional<int> {
        if (!map.is_object() || !map.contains(key) || map[key].is_null())
            return std::nullopt;
        bool ok = false;
        const int value = textOf(map[key]).toInt(&ok);
        return ok ? std::optional<int>(value) : std::nullopt;
    };
    WithdrawalOption option;
    if (!map.is_object())
        return option;
    option.id = map.contains("id") && !map["id"].is_null() ? textOf(map["id"]) : QString();
    option.points = integer("points").value_or(0);
    option.amount = integer("amount").value_or(integer("rmb").value_or(0));
    if (map.contains("currency") && !map["currency"].is_null())
        option.currency = textOf(map["currency"]);
    return option;
}

UserModel::UserModel(UserModelServices services, QObject* parent) : QObject(parent), services_(std::move(services))
{
    // Attached before the stored user is loaded, because that load can already go through setUser,
    // which searches the access lists. The hooks may therefore run while the model is still being
    // constructed.
    if (services_.access)
        services_.access->attach(this);
    loadStoredUser();
}

UserModel::~UserModel()
{
    // Takes the pointer back, so the access side does not keep the address of a destroyed model.
    if (services_.access)
        services_.access->attach(nullptr);
}

bool UserModel::statusBusy() const
{
    return services_.client && services_.client->registry().loading.value(statusKey, false);
}

void UserModel::setBusy(bool busy)
{
    if (services_.client)
        services_.client->registry().loading[statusKey] = busy;
}

void UserModel::markFetched(const QString& suffix)
{
    if (services_.client)
        services_.client->markFetched(statusKey, false, suffix);
}

// The service function, when given, overrides the client's own view. With neither there is no
// host, and signOut then does nothing.
bool UserModel::hostAvailable() const
{
    if (services_.hostAvailable)
        return services_.hostAvailable();
    return services_.client && services_.client->hosts().hostHealthy();
}

std::optional<User> UserModel::loadStoredUser()
{
    const std::optional<Json> stored = services_.secure ? services_.secure->readJson(userSecureKey) : std::nullopt;
    if (stored && stored->is_object()) {
        User user = User::fromJson(*stored);
        // Empty data marks what signOut leaves behind for an administrator. Only the roles are
        // taken from it and no user becomes current. Any other stored map becomes the current
        // user, even one that does not count as signed in.
        if (user.data.is_object() && user.data.empty()) {
            storedRoles_ = user.roles;
        } else {
            setUser(std::move(user));
            notifyListeners();
        }
    }
    return current_;
}

// Takes the next record, or none to clear it. The old uid and status word are read first, the gaps
// in the new record are filled from the old one, then current_ is replaced, and only then are the
// others told, so what they read is the new state. It neither stores the record nor notifies
// listeners; callers do both afterwards.
void UserModel::setUser(std::optional<User> user)
{
    const std::optional<QString> oldUid = current_ ? current_->uid : std::nullopt;
    const std::optional<QString> newUid = user ? user->uid : std::nullopt;
    const bool uidChanged = oldUid != newUid;
    const QString oldStatus = userStatus();
    bool rematched = false;
    if (user) {
        // Not every answer lists the devices, so a missing count keeps the last known value. The
        // two check-in counts below follow the same rule, as no reader fills them.
        if (!user->deviceCount && current_)
            user->deviceCount = current_->deviceCount;
        const bool sameOrder = current_ && current_->access && user->oid && user->oid == current_->access->oid;
        if (sameOrder) {
            // The same order keeps its access, including one put there by setCurrentAccess,
            // without another search.
            user->access = current_->access;
        } else if (user->oid && services_.access) {
            user->access.reset();
            // Enabled access is searched before disabled, and the first match wins because later
            // ones find the field already filled. Without a match the field stays empty.
            for (const QList<Access>* list : {&services_.access->enabled(), &services_.access->disabled()}) {
                for (const Access& access : *list) {
                    if (!user->access && access.oid == user->oid)
                        user->access = access;
                }
            }
            // A different order ends the "new" state. current_ still holds the old record at this
            // point, so setStatusFlag compares and announces that record's status word; the
            // comparison further down then announces the new record's.
            if (oldStatus == QLatin1String("new"))
                setNewUser(false);
            rematched = true;
        }
        if (!user->checkedInCount && current_)
            user->checkedInCount = current_->checkedInCount;
        if (!user->checkInLimit && current_)
            user->checkInLimit = current_->checkInLimit;
    }
    current_ = std::move(user);
    const auto service = provided(services_.analytics);
    // The second condition covers an analytics service that has no uid yet although the user did
    // not change, for example one that became available after the user was set.
    if (uidChanged || (service && !service->userProperties().contains("uid"))) {
        if (service)
            service->setUserId(current_ ? current_->uid.value_or(QString()) : QString());
        mergeConfigDefaults(Json{{"name", current_ && current_->name ? Json(current_->name->toStdString()) : Json()},
                                 {"uid", current_ && current_->uid ? Json(current_->uid->toStdString()) : Json()}});
    }
    const QString newStatus = userStatus();
    // Compared with the word taken before the swap, so a changed record and a changed flag both
    // show up here.
    if (newStatus != oldStatus || (service && !service->userProperties().contains("user_type")))
        onUserTypeChanged(newStatus);
    // The token goes to the helper only while the tunnel is down. It is started detached, because
    // setUser is no coroutine and cannot wait for it.
    if (uidChanged && services_.vpn && services_.vpn->usesHelperBackEnd() && !services_.vpn->isTunneled())
        startDetached(services_.vpn->pushToken(), QStringLiteral("[account] set_token"));
    // rematched is also true when the search found nothing, so an order without known access asks
    // for the check-in status on each call.
    if (current_ && (rematched || uidChanged))
        refreshCheckinStatus();
    if (uidChanged) {
        // Runs before the message fetch, so that the fetch starts with the previous user's
        // "in_app_message" stamp already dropped.
        clearUserData();
        runHook(services_.hooks.fetchInAppMessages);
    }
}

// Kept apart from setUser, so that loading the stored copy does not write it straight back.
void UserModel::storeUserRecord(const User& user)
{
    if (services_.secure)
        services_.secure->write(userSecureKey, QString::fromStdString(user.toJson().dump()));
}

// Needs a real uid, a name and a token, plus a fitting answer. A user whose time or traffic has
// run out stays signed in although the status is not "ok". A guest record never gets a name from
// its reader and so fails the first test.
bool UserModel::isSignedIn() const
{
    if (!current_)
        return false;
    const User& user = *current_;
    const QString uid = user.uid.value_or(QString());
    if (uid.isEmpty() || uid == QLatin1String("0") || user.name.value_or(QString()).isEmpty() || user.token.isEmpty())
        return false;
    const bool ok =
        user.data.is_object() && user.data.contains("status") && textOf(user.data["status"]) == QLatin1String("ok");
    const std::optional<QString> reason = reasonOf(user);
    return ok || reason == QStringLiteral("not time") || reason == QStringLiteral("not flow");
}

// No record gives "anonymous", a record that is not signed in "guest", and the new-user flag goes
// before any plan. After that the plan type counts only while time and traffic last: a paid type
// with zero seconds left becomes "free", and "free_purchased" if the never-purchased flag is off.
// The word depends on the clock, so it can move without a new record.
QString UserModel::userStatus() const
{
    if (!isSignedIn())
        return current_ ? QStringLiteral("guest") : QStringLiteral("anonymous");
    if (isNewUser())
        return QStringLiteral("new");
    const std::optional<QString> reason = reasonOf(*current_);
    QString word = current_->type.isEmpty() ? QStringLiteral("free") : current_->type;
    if (reason == QStringLiteral("not time") || reason == QStringLiteral("not flow") || remainingPlanTime().count() < 1)
        word = QStringLiteral("free");
    if (word == QLatin1String("free") && !userNeverPurchased())
        return QStringLiteral("free_purchased");
    return word;
}

bool UserModel::isNewUser() const
{
    // Read from the settings once, at first use, then kept in memory. Without settings, or without
    // the key, the answer is false. The never-purchased flag works the same way.
    if (!isNewUser_)
        isNewUser_ = services_.settings && services_.settings->getBool(QStringLiteral("isNewUser")).value_or(false);
    return *isNewUser_;
}

bool UserModel::userNeverPurchased() const
{
    if (!userNeverPurchased_)
        userNeverPurchased_ =
            services_.settings && services_.settings->getBool(QStringLiteral("userNeverPurchased")).value_or(false);
    return *userNeverPurchased_;
}

// False is stored by removing the key, which is enough because an absent key reads as false.
void UserModel::storeFlag(const char* key, bool value)
{
    if (!services_.settings)
        return;
    if (value)
        services_.settings->setBool(QString::fromLatin1(key), true);
    else
        services_.settings->remove(QString::fromLatin1(key));
}

void UserModel::setStatusFlag(std::optional<bool>& flag, const char* key, bool value)
{
    // Taken before the flag changes; this call may also load the flag from the settings for the
    // first time. For a signed-in user on "free", turning never-purchased off gives
    // "free_purchased", which is announced and stored. With a paid plan still running the word
    // stays the same, and the new value lives in memory only.
    const QString old = userStatus();
    flag = value;
    const QString now = userStatus();
    // A change the status word does not show is neither announced nor stored.
    if (now == old)
        return;
    onUserTypeChanged(now);
    storeFlag(key, value);
}

void UserModel::setNewUser(bool value)
{
    setStatusFlag(isNewUser_, "isNewUser", value);
}

void UserModel::setUserNeverPurchased(bool value)
{
    setStatusFlag(userNeverPurchased_, "userNeverPurchased", value);
}

void UserModel::setAgentStatus(std::optional<AgentStatus> status)
{
    // A status without an email takes the current user's, if there is one. setUser clears the old
    // status only after current_ has been replaced, so no email of the previous user gets in.
    if (status && status->email.isEmpty() && current_ && !current_->email.value_or(QString()).isEmpty())
        status = status->withEmail(current_->email);
    agentStatus_ = std::move(status);
    if (const auto service = provided(services_.analytics))
        service->setDefaultParameters(
            Json{{"agent_status", agentStatus_ ? Json(agentStatus_->status.toStdString()) : Json()}});
}

// Lists and agent status go even without a client; only the stamps need one. The device stamp is
// dropped along with the others, while the stamp of the account status itself stays, since this
// runs in the middle of handling a fresh record.
void UserModel::clearUserData()
{
    lists_ = PerUserLists{};
    setAgentStatus(std::nullopt);
    if (!services_.client)
        return;
    for (const QString& key : perUserKeys)
        services_.client->markFetched(key, true);
    services_.client->markFetched(statusKey, true, deviceSuffix);
}

// Passes a changed status word on to what depends on it: the node list loses its stamp, menus and
// contents run their hooks, and analytics and the configuration defaults receive the word. One
// setUser call can get here twice, the first time through setNewUser.
void UserModel::onUserTypeChanged(const QString& status)
{
    if (services_.client)
        services_.client->markFetched(QStringLiteral("node_list"), true);
    runHook(services_.hooks.applyRemoteMenus);
    runHook(services_.hooks.prefetchContents);
    if (const auto service = provided(services_.analytics))
        service->setUserProperty(QStringLiteral("user_type"), status);
    mergeConfigDefaults(Json{{"user_type", status.toStdString()}});
}

void UserModel::setDeviceCount(int count)
{
    // Changes the record in memory only, without storing it or telling listeners, and is ignored
    // without a user. The same holds for the check-in counts and the current access below.
    if (current_)
        current_->deviceCount = count;
}

void UserModel::setCheckinCounts(int checkedIn, int limit)
{
    if (current_) {
        current_->checkedInCount = checkedIn;
        current_->checkInLimit = limit;
    }
}

void UserModel::setCurrentAccess(const Access& access)
{
    if (current_)
        current_->access = access;
}

QCoro::Task<> UserModel::refreshUser(RefreshUserOptions options)
{
    if (options.minInterval) {
        RefreshQuery query;
        query.useServerStamp = false;
        query.minInterval = options.minInterval;
        // A refresh that is not yet due returns silently: neither onDone nor onError runs. The
        // test comes before the wait for the lock and is not repeated after it.
        if (!services_.client || !services_.client->needsRefresh(statusKey, query))
            co_return;
    }
    // Held until the coroutine ends. refreshLocked takes no lock itself, so replaceSession and
    // changeContact can go on to it while holding theirs.
    AsyncLock::Guard turn = co_await statusLock_.lock();
    co_await refreshLocked(std::move(options));
}

QCoro::Task<> UserModel::refreshLocked(RefreshUserOptions options)
{
    BusyScope busy([this](bool on) { setBusy(on); });
    // Remembers which session the request belongs to. If a sign-out raises the number from 4 to 5
    // while the answer is on its way, the test after the wait sees 4 against 5 and drops the
    // answer, and the old user does not come back.
    const quint64 sentIn = generation_;
    // Read after the lock was obtained, so a request that had to wait uses the token current at
    // its turn, unless the caller gave one.
    const QString token = options.token.value_or(current_ ? current_->token : QString());
    try {
        if (!services_.client)
            throw std::runtime_error("user status: no API client");
        StatusQuery query{.token = token,
                          .devices = options.devices,
                          .used = options.used,
                          .node = options.node,
                          .timeout = options.timeout};
        User record = co_await requestUserStatus(*services_.client, std::move(query));
        if (sentIn != generation_)
            throw SupersededAnswer();
        ++generation_;
        if (options.markNewUser) {
            // Must come before setUser. While nobody is signed in the status word does not depend
            // on these flags, so they change silently; setUser then sees the word become "new" and
            // announces it. Set afterwards, the new account would first be announced under its
            // plan type.
            setNewUser(true);
            setUserNeverPurchased(true);
        }
        setUser(std::move(record));
        // current_ is certain to hold a value, as setUser was just given one. Storing it rather
        // than the answer keeps the counts that setUser carried over.
        storeUserRecord(*current_);
        markFetched();
        if (options.devices)
            markFetched(deviceSuffix);
        const std::optional<QString> reason = reasonOf(*current_);
        // An answer saying the plan is used up also ends the tunnel. It is started detached, so
        // the callbacks do not wait for the disconnect.
        if ((reason == QStringLiteral("not time") || reason == QStringLiteral("not flow")) && services_.vpn)
            startDetached(services_.vpn->turnOff(), QStringLiteral("[account] plan used up"));
        runHook(options.onDone);
        runHook(options.onSuccess, *current_);
        // The callbacks above still see the account as busy. The flag is cleared before the
        // notification so that listeners redraw with the finished state.
        busy.release();
        notifyListeners();
    } catch (const SupersededAnswer&) {
        // A dropped answer still runs onDone and onError, so the caller is not left waiting. It
        // bypasses handleError: the record now belongs to a newer session, and this answer must
        // neither end that session nor cause a redraw.
        busy.release();
        runHook(options.onDone);
        runHook(options.onError, std::current_exception());
    } catch (...) {
        busy.release();
        handleError(std::current_exception(), true, options.onError, options.onDone, options.checkSession);
    }
}

QCoro::Task<> UserModel::deleteSession(QString sessionId, std::optional<QString> token, UserCallback onSuccess,
                                       ErrorCallback onError)
{
    // The token is the one of the moment of asking, not of the turn.
    const QString sent = token.value_or(current_ ? current_->token : QString());
    AsyncLock::Guard turn = co_await statusLock_.lock();
    co_await deleteSessionLocked(std::move(sessionId), sent, std::move(onSuccess), std::move(onError));
}

QCoro::Task<> UserModel::deleteSessionLocked(QString sessionId, QString token, UserCallback onSuccess,
                                             ErrorCallback onError)
{
    BusyScope busy([this](bool on) { setBusy(on); });
    const quint64 sentIn = generation_;
    try {
        if (!services_.client)
            throw std::runtime_error("session delete: no API client");
        User record = co_await requestSessionDelete(*services_.client, token, sessionId);
        // The answer becomes the record only if the same session is still signed in. After
        // signOut, which starts this with the old token, nobody is, so the answer just goes to
        // onSuccess. The callback receives the answer itself, without the values setUser carries
        // over.
        if (isSignedIn() && sentIn == generation_) {
            ++generation_;
            setUser(record);
            storeUserRecord(*current_);
        }
        runHook(onSuccess, record);
        busy.release();
        notifyListeners();
    } catch (...) {
        busy.release();
        handleError(std::current_exception(), true, onError);
    }
}

// Common path of sign-in, sign-up and password set, in two steps under one lock: the request
// obtains a session, then a status refresh with its token brings the full record. Of the first
// answer only the token is used; it is neither shown nor stored.
QCoro::Task<> UserModel::replaceSession(std::function<QCoro::Task<User>(ApiClient&)> request,
                                        RefreshUserOptions refresh, const char* what)
{
    AsyncLock::Guard turn = co_await statusLock_.lock();
    BusyScope busy([this](bool on) { setBusy(on); });
    User user;
    std::exception_ptr failure;
    try {
        if (!services_.client)
            throw std::runtime_error(std::string(what) + ": no API client");
        user = co_await request(*services_.client);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed request leaves current_, the stored copy and the generation alone, so a session
    // that existed before goes on.
    if (failure) {
        busy.release();
        handleError(failure, true, refresh.onError);
        co_return;
    }
    // The new session overtakes every answer still on its way.
    ++generation_;
    busy.release();
    // Passed explicitly because current_ still holds the previous user, whose token the refresh
    // would otherwise send.
    refresh.token = user.token;
    refresh.devices = true;
    co_await refreshLocked(std::move(refresh));
}

namespace {

RefreshUserOptions reportingTo(UserCallback onSuccess, ErrorCallback onError)
{
    RefreshUserOptions refresh;
    refresh.onSuccess = std::move(onSuccess);
    refresh.onError = std::move(onError);
    return refresh;
}

}  // namespace

// These three return the task of `replaceSession` rather than awaiting it:
// GCC 12 destroys a lambda handed as a temporary inside a co_await twice.
QCoro::Task<> UserModel::signIn(QString trimmedName, QString password, std::optional<QString> tokenId,
                                UserCallback onSuccess, ErrorCallback onError)
{
    RefreshUserOptions refresh = reportingTo(std::move(onSuccess), std::move(onError));
    // Captures copies, because the request may run only after a wait for the lock, when this
    // function has already returned. replaceSession keeps the function object as its own parameter
    // until the request has ended. The two requests below do the same.
    std::function<QCoro::Task<User>(ApiClient&)> request = [trimmedName, password, tokenId](ApiClient& client) {
        return signInRequest(client, password, trimmedName, tokenId);
    };
    return replaceSession(std::move(request), std::move(refresh), "sign-in");
}

QCoro::Task<> UserModel::setPassword(QString contact, QString code, QString password, UserCallback onSuccess,
                                     ErrorCallback onError)
{
    RefreshUserOptions refresh = reportingTo(std::move(onSuccess), std::move(onError));
    std::function<QCoro::Task<User>(ApiClient&)> request = [contact, code, password](ApiClient& client) {
        return requestPasswordSet(client, contact, password, code);
    };
    return replaceSession(std::move(request), std::move(refresh), "password set");
}

QCoro::Task<> UserModel::signUp(SignUpForm form, UserCallback onSuccess, ErrorCallback onError)
{
    RefreshUserOptions refresh = reportingTo(std::move(onSuccess), std::move(onError));
    // Makes the refresh set both flags of a fresh account just before its record becomes current.
    refresh.markNewUser = true;
    // Country and address are those at the time of the call, not of the later turn. Each stays at
    // its default when its source is missing.
    SignUpPlace place;
    if (const auto country = AppModels::instance().country())
        place.country = country->detectedCountry();
    if (services_.vpn)
        place.ip = services_.vpn->currentIp();
    std::function<QCoro::Task<User>(ApiClient&)> request = [form = std::move(form), place](ApiClient& client) {
        return requestSignUp(client, form, place);
    };
    return replaceSession(std::move(request), std::move(refresh), "sign-up");
}

QCoro::Task<> UserModel::sendVerificationCode(std::optional<QString> contact, QString flow, std::optional<QString> kind,
                                              bool resend, std::function<void(const Json&)> onSuccess,
                                              ErrorCallback onError)
{
    try {
        if (!services_.client)
            throw std::runtime_error("verification code: no API client");
        const Json data = co_await requestVerificationCode(*services_.client, contact, flow, kind, resend);
        const QString picture = answerText(data, "base64_verification_image").value_or(QString());
        // Kept before onSuccess runs, so the callback can already look the picture up. Without a
        // contact there is no key to store it under, and the picture reaches the caller only in
        // the answer.
        if (!picture.isEmpty() && contact)
            verificationImages().insert(*contact, picture);
        runHook(onSuccess, data);
    } catch (...) {
        handleError(std::current_exception(), false, onError);
    }
}

QCoro::Task<> UserModel::fetchUsernameSuggestions(ErrorCallback onError,
                                                  std::function<void(const QStringList&)> onSuccess)
{
    co_await fetchNames("user-name suggestions", &requestUsernameSuggestions, std::move(onError), std::move(onSuccess));
}

// Shared by the two name lists. The request is a plain function pointer, so there are no captures
// that would have to outlive the wait. The names go only to the callback, and a failure does not
// notify listeners.
QCoro::Task<> UserModel::fetchNames(const char* what, QCoro::Task<QStringList> (*request)(ApiClient&),
                                    ErrorCallback onError, std::function<void(const QStringList&)> onSuccess)
{
    try {
        if (!services_.client)
            throw std::runtime_error(std::string(what) + ": no API client");
        const QStringList names = co_await request(*services_.client);
        runHook(onSuccess, names);
    } catch (...) {
        handleError(std::current_exception(), false, onError);
    }
}

AccountSession UserModel::sessionFor(const QString& type) const
{
    AccountSession session;
    if (current_) {
        session.token = current_->token;
        // Every type other than "phone" takes the email. Without a user both texts stay empty.
        session.currentContact =
            (type == QLatin1String("phone") ? current_->phone : current_->email).value_or(QString());
    }
    return session;
}

QCoro::Task<> UserModel::requestContactCode(QString newContact, QString type, QString password,
                                            std::optional<QString> confirmation, ChangeCallbacks<> callbacks)
{
    try {
        if (!services_.client)
            throw std::runtime_error("contact code: no API client");
        // A copy taken before the wait, so a sign-out in the meantime does not change what the
        // running request uses. Nothing in the record changes here; only changeContact does that.
        const AccountSession session = sessionFor(type);
        co_await sendContactCodeRequest(*services_.client, newContact, confirmation, type, password, session);
        runHook(callbacks.onDone);
        runHook(callbacks.onSuccess);
    } catch (...) {
        handleError(std::current_exception(), false, callbacks.onError, callbacks.onDone);
    }
}

QCoro::Task<> UserModel::changeContact(QString code, QString newContact, QString type, QString password,
                                       ChangeCallbacks<const User&> callbacks)
{
    AsyncLock::Guard turn = co_await statusLock_.lock();
    BusyScope busy([this](bool on) { setBusy(on); });
    std::exception_ptr failure;
    try {
        if (!services_.client)
            throw std::runtime_error("contact change: no API client");
        // Read after the lock was obtained, so token and old contact belong to the record left by
        // the work that went before.
        const AccountSession session = sessionFor(type);
        co_await confirmContactRequest(*services_.client, code, newContact, type, password, session);
    } catch (...) {
        failure = std::current_exception();
    }
    busy.release();
    if (failure) {
        handleError(failure, true, callbacks.onError, callbacks.onDone);
        co_return;
    }
    // The record is never patched here: the new contact shows once the
    // server's own answer says so.
    RefreshUserOptions refresh;
    // The callbacks move on to the refresh: success is reported only once the new record is in
    // place. If the change was accepted but the refresh fails, onError runs. The lock is held
    // across both steps.
    refresh.onSuccess = std::move(callbacks.onSuccess);
    refresh.onError = std::move(callbacks.onError);
    refresh.onDone = std::move(callbacks.onDone);
    co_await refreshLocked(std::move(refresh));
}

QCoro::Task<> UserModel::changePassword(QString newPassword, ChangeCallbacks<> callbacks)
{
    try {
        if (!services_.client)
            throw std::runtime_error("password change: no API client");
        // Kept in a local of the coroutine, which lives until the request has ended. The record
        // and its token are left as they are.
        const QString sessionToken = token();
        co_await resetPasswordRequest(*services_.client, newPassword, sessionToken);
        runHook(callbacks.onDone);
        runHook(callbacks.onSuccess);
    } catch (...) {
        handleError(std::current_exception(), false, callbacks.onError, callbacks.onDone);
    }
}

QCoro::Task<> UserModel::deleteAccount(ErrorCallback onError, std::function<void(bool)> onSuccess)
{
    try {
        if (!services_.client)
            throw std::runtime_error("account deletion: no API client");
        const QString sessionToken = token();
        const QString uid = current_ ? current_->uid.value_or(QString()) : QString();
        co_await requestUserDeletion(*services_.client, sessionToken, uid);
    } catch (...) {
        handleError(std::current_exception(), true, onError);
        co_return;
    }
    // Runs before the clean-up, while current_ still holds the deleted account. The clean-up has
    // its own try block because the server has already deleted the account: a failure there is
    // logged and no longer reported as a failed deletion.
    runHook(onSuccess, true);
    try {
        co_await forgetDeletedAccount();
    } catch (const std::exception& error) {
        appLog(QStringLiteral("UserModel deletion clean-up: ") + QString::fromLocal8Bit(error.what()));
    }
}

QCoro::Task<> UserModel::forgetDeletedAccount()
{
    // A status answer sent before the deletion must not bring the account back.
    ++generation_;
    // The user goes first, so listeners no longer see the account while the slower steps are still
    // running.
    setUser(std::nullopt);
    notifyListeners();
    if (services_.secure)
        for (const char* key : {"user", "username", "password", "lastOid"})
            services_.secure->remove(QString::fromLatin1(key));
    // The task starts when the function is called and is awaited only at the end. Clearing the
    // selection and turning off the tunnel thus overlap, and the resets in between do not wait for
    // them.
    std::optional<QCoro::Task<>> clearing;
    if (services_.hooks.clearNodeSelection)
        clearing = services_.hooks.clearNodeSelection();
    std::optional<QCoro::Task<>> turningOff;
    if (services_.vpn && services_.vpn->isTunneled())
        turningOff = services_.vpn->turnOff();
    if (services_.access)
        services_.access->reset();
    runHook(services_.hooks.resetPlanStore);
    if (clearing)
        co_await std::move(*clearing);
    if (turningOff)
        co_await std::move(*turningOff);
}

QCoro::Task<> UserModel::checkDeviceLimit(QString trimmedName, QString password,
                                          std::function<void(const Json&)> onSuccess, ErrorCallback onError)
{
    try {
        if (!services_.client)
            throw std::runtime_error("device-limit check: no API client");
        // Only asks for the session list and passes it on. No session is created, the record stays
        // untouched, and therefore no lock is taken.
        const Json tokens = co_await checkDeviceLimitRequest(*services_.client, password, trimmedName);
        runHook(onSuccess, tokens);
    } catch (...) {
        handleError(std::current_exception(), true, onError);
    }
}

QCoro::Task<> UserModel::fetchContactUsernames(ErrorCallback onError, std::function<void(const QStringList&)> onSuccess)
{
    co_await fetchNames("contact names", &contactUsernamesRequest, std::move(onError), std::move(onSuccess));
}

QCoro::Task<> UserModel::signInAsGuest(ErrorCallback onError, std::function<void()> onSuccess)
{
    try {
        if (!services_.client)
            throw std::runtime_error("guest session: no API client");
        EngineIdentity identity = services_.vpn ? services_.vpn->engineIdentity() : EngineIdentity{};
        // The engine is asked only if a part of its identity is missing. The identity is then read
        // again, because the copy taken above dates from before the wait.
        if (services_.vpn && (identity.securityVersion.isEmpty() || identity.deviceSignature.isEmpty())) {
            co_await services_.vpn->readEngineProperties();
            identity = services_.vpn->engineIdentity();
        }
        User user = co_await requestGuestSession(*services_.client, identity);
        // No lock is taken here, so a status request may still be under way. The new number makes
        // its answer count as superseded, and it cannot overwrite the guest.
        ++generation_;
        setUser(std::move(user));
        storeUserRecord(*current_);
        runHook(onSuccess);
        notifyListeners();
    } catch (...) {
        handleError(std::current_exception(), false, onError);
    }
}

QCoro::Task<> UserModel::signOut(bool skipServerDelete, std::function<void()> onDone)
{
    // Without a host the user stays signed in, and onDone does not run.
    if (!hostAvailable())
        co_return;
    // Session id, token and an administrator's record must be copied now: setUser below clears
    // current_, and all three are needed afterwards.
    const QString sessionId = current_ ? current_->sessionId() : QString();
    const QString token = current_ ? current_->token : QString();
    std::optional<Json> kept;
    if (hasRole(QStringLiteral("admin")))
        kept = current_->toJson();
    ++generation_;
    setUser(std::nullopt);
    try {
        if (!kept) {
            if (services_.secure)
                services_.secure->remove(userSecureKey);
        } else {
            // An administrator keeps the roles, never the session.
            for (const char* key : {"data", "token", "tokens"})
                kept->erase(key);
            // Reading the reduced map back gives it empty data, the mark by which loadStoredUser
            // takes only the roles. The round trip also puts back an empty token and an empty
            // session list, which are erased once more.
            Json stored = User::fromJson(*kept).toJson();
            stored.erase("token");
            stored.erase("tokens");
            if (services_.secure)
                services_.secure->write(userSecureKey, QString::fromStdString(stored.dump()));
        }
        std::optional<QCoro::Task<>> turningOff;
        // Started now and awaited further down, so the resets happen at once while onDone still
        // waits for the tunnel to be off.
        if (services_.vpn && services_.vpn->isTunneled())
            turningOff = services_.vpn->turnOff();
        if (services_.access)
            services_.access->reset();
        runHook(services_.hooks.resetPlanStore);
        if (!skipServerDelete && !sessionId.isEmpty())
            startDetached(deleteSession(sessionId, token), QStringLiteral("[account] session delete"));
        if (turningOff)
            co_await std::move(*turningOff);
        runHook(onDone);
    } catch (const std::exception& error) {
        appLog(QStringLiteral("UserModel sign-out: ") + QString::fromLocal8Bit(error.what()));
    }
    // Reached after a logged exception too, since the user is already gone by then; onDone may not
    // have run in that case.
    notifyListeners();
}

void UserModel::handleError(std::exception_ptr error, bool notify, const ErrorCallback& onError,
                            const std::function<void()>& onDone, bool checkSession)
{
    // Runs first and on every path, so a caller can end its progress display before it deals with
    // the error.
    runHook(onDone);
    std::optional<QString> message = errorMessageOf(error);
    // An error without a message of its own is logged and then replaced by one with the translated
    // general text, so onError can rely on a message being there.
    if (!message) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& raised) {
            appLog(QStringLiteral("UserModel error handle: ") + QString::fromLocal8Bit(raised.what()));
        } catch (...) {
            appLog(QStringLiteral("UserModel error handle: an error without a message"));
        }
        message = unexpectedErrorText();
        error = std::make_exception_ptr(MessageException(*message));
    }
    SessionEnd* session = services_.sessionEnd ? services_.sessionEnd() : nullptr;
    // An invalid session is handed over together with onError and the wish to notify, so neither
    // is acted on here as well. Without a mounted context, or if the caller declined the session
    // check, it is reported like any other error.
    if (checkSession && endsSession(*message) && session && session->hasMountedContext()) {
        session->handleInvalidSession(error, onError, notify);
        return;
    }
    runHook(onError, error);
    if (notify)
        notifyListeners();
}

bool UserModel::hasRole(const QString& role) const
{
    return current_ && current_->hasRole(role);
}

QStringList UserModel::roles() const
{
    return current_ ? current_->roles : QStringList();
}

QString UserModel::name() const
{
    return current_ ? current_->name.value_or(QString()) : QString();
}

QString UserModel::shownName() const
{
    const QString given = name();
    // A name that looks like a phone number is shown in its stripped form; name() keeps returning
    // it unchanged.
    return isPhoneLike(services_.configValue, given) ? stripPhoneText(services_.configValue, given) : given;
}

QString UserModel::token() const
{
    return current_ ? current_->token : QString();
}

QString UserModel::planType() const
{
    // The type as the record has it. Unlike userStatus, it does not fall back to "free" when the
    // plan has run out.
    return current_ ? current_->type : QStringLiteral("free");
}

QString UserModel::points() const
{
    return QString::number(current_ ? current_->point : 0);
}

std::optional<QDate> UserModel::planEndDate() const
{
    return current_ && current_->endTime ? std::optional<QDate>(current_->endTime->date()) : std::nullopt;
}

int UserModel::devicesInUse() const
{
    return current_ ? current_->deviceCount.value_or(0) : 0;
}

int UserModel::deviceLimit() const
{
    // Comes from the attached access, so it is zero until setUser has found one or
    // setCurrentAccess has set it.
    return current_ && current_->access ? int(current_->access->link) : 0;
}

std::chrono::seconds UserModel::remainingPlanTime() const
{
    // The namespace is spelled out because the member of the same name hides the free function;
    // the traffic text below needs it too.
    return app::remainingPlanTime(current_ ? &*current_ : nullptr, services_.clock->now());
}

QString UserModel::remainingDataText() const
{
    return app::remainingDataText(current_ ? &*current_ : nullptr);
}

QCoro::Task<std::optional<UserRefreshFailure>> UserModel::refreshUser(std::chrono::milliseconds limit)
{
    std::optional<UserRefreshFailure> failure;
    RefreshUserOptions options;
    options.timeout = limit;
    // An invalid token is returned to the caller as a failure instead of starting the end of the
    // session.
    options.checkSession = false;
    // Writes into a local of this coroutine, which is still alive because the refresh is awaited
    // below. A superseded answer also comes back as a failure, since onError runs for it too.
    options.onError = [&failure](std::exception_ptr error) {
        failure = UserRefreshFailure{errorMessageOf(error).value_or(QString())};
    };
    co_await refreshUser(std::move(options));
    co_return failure;
}

void UserModel::refreshCheckinStatus()
{
    runHook(services_.hooks.refreshCheckinStatus);
}

QCoro::Task<> UserModel::signOut()
{
    std::function<void()> nothing;
    // True skips the session delete, so the plain sign-out leaves the server's session in place.
    co_await signOut(true, std::move(nothing));
}

QCoro::Task<> UserModel::signOut(bool keepServerSession)
{
    std::function<void()> nothing;
    co_await signOut(keepServerSession, std::move(nothing));
}

}  // namespace app
