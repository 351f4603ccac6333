/*
 * Loads a user's access list from the backend and keeps it as two lists ordered by payment time. A
 * refresh fetches the answer, empties both lists, then files the entries while writing purchase
 * facts and the current access to the attached user model. That model must be attached before the
 * first refresh. Errors raised on the way end in one handler, which leaves dead sessions to the
 * user model.
 */
#include "account/access_model.h"

#include "account/account_requests.h"
#include "account/user_model.h"
#include "backend/message_exception.h"
#include "foundation/app_models.h"
#include "foundation/logging.h"

#include <algorithm>

namespace app {

bool comparesByPayTime(const Access& first, const Access& second)
{
    // Two accesses without a payment time compare as equal, as the strict ordering of
    // std::stable_sort demands, so they keep the answer's order.
    if (!first.paytime || !second.paytime)
        return first.paytime.has_value() && !second.paytime.has_value();
    return *first.paytime > *second.paytime;
}

AccessModel::AccessModel(std::shared_ptr<ApiClient> client, QObject* parent)
    : QObject(parent), client_(std::move(client))
{}

void AccessModel::reset()
{
    lastAnswer_ = Json::object();
    enabled_.clear();
    disabled_.clear();
}

QCoro::Task<> AccessModel::refreshAccesses(QString token, std::optional<std::chrono::milliseconds> timeout)
{
    if (busy_)
        co_return;
    // Set before the first co_await, so a second call made during the wait returns at once. Both
    // ways out clear it before listeners hear, so a listener may start the next refresh.
    busy_ = true;
    try {
        if (!client_)
            throw std::runtime_error("accesses: no API client");
        // A failed request throws before the assignment, so the previous answer and both lists
        // stay as they were.
        lastAnswer_ = co_await requestAccesses(*client_, token, timeout);
        enabled_.clear();
        disabled_.clear();
        if (!user_)
            throw std::runtime_error("accesses: no user model");
        takeAnswer(lastAnswer_);
        busy_ = false;
        Q_EMIT changed();
    } catch (...) {
        busy_ = false;
        handleError(std::current_exception());
    }
}

// Fills both lists from `answer`, decides the two purchase facts and puts the
// current order's access on the user record.
void AccessModel::takeAnswer(const Json& answer)
{
    const std::optional<User>& user = user_->current();
    // Undecided until an entry tells; false at once for a user without a creation time.
    std::optional<bool> newUser;
    if (!user || !user->init)
        newUser = false;
    bool neverPurchased = true;
    bool userChanged = false;
    const Json accesses = answer.is_object() && answer.contains("accesses") && answer["accesses"].is_array()
        ? answer["accesses"]
        : Json::array();
    for (const Json& entry : accesses) {
        Access access = Access::fromJson(entry);
        const bool inForce = access.state == QStringLiteral("enable");
        if (!inForce && access.state != QStringLiteral("disable"))
            continue;
        if (access.rmb > 0)
            neverPurchased = false;
        // Only a single counted entry can leave this true: the first one decides, and a second
        // turns true into false. With the account created at 12:00:00, the user's current order
        // paid at 12:00:01 makes the user new, one paid at 12:00:05 does not.
        if (newUser == true) {
            newUser = false;
        } else if (!newUser) {
            const bool ownFirstOrder = access.paytime && user && user->init && access.oid == user->oid
                && user->init->secsTo(*access.paytime) <= 1;
            newUser = ownFirstOrder;
        }
        if (user && user->oid && access.oid == user->oid) {
            const std::optional<Access>& held = user_->current()->access;
            // Copied out before the access is replaced, since `held` refers into the user record.
            // No earlier access gives an empty value, which differs from any link and so counts as
            // a change.
            const std::optional<qint64> link = held ? std::optional<qint64>(held->link) : std::nullopt;
            user_->setCurrentAccess(access);
            if (link != access.link)
                userChanged = true;
        }
        (inForce ? enabled_ : disabled_).append(std::move(access));
    }
    // Without a usable entry the facts already on the user model stay untouched.
    if (!enabled_.isEmpty() || !disabled_.isEmpty()) {
        user_->setUserNeverPurchased(neverPurchased);
        if (newUser)
            user_->setNewUser(*newUser);
    }
    std::stable_sort(enabled_.begin(), enabled_.end(), comparesByPayTime);
    std::stable_sort(disabled_.begin(), disabled_.end(), comparesByPayTime);
    if (userChanged)
        user_->notifyListeners();
}

void AccessModel::handleError(std::exception_ptr error, bool notify,
                              const std::function<void(std::exception_ptr)>& failure)
{
    std::optional<QString> message = errorMessageOf(error);
    if (!message) {
        appLog(QStringLiteral("AccessModel error handle: an error without a message"));
        message = translated(QStringLiteral("unexpected_error"));
        error = std::make_exception_ptr(MessageException(*message));
    }
    const bool dead = *message == QLatin1String("invalid token") || *message == QLatin1String("invalid user");
    if (dead && user_) {
        // The user model's own path: the session end when a page context is mounted.
        user_->handleError(error, notify, failure);
        return;
    }
    if (failure)
        failure(error);
    if (notify)
        Q_EMIT changed();
}

}  // namespace app
