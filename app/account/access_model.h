#pragma once

#include "foundation/json.h"
#include "foundation/route_records.h"

#include <QList>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class ApiClient;
class UserModel;

// The user's accesses (orders), split into those in force and those no
// longer in force, newest payment first. Loading them also tells the user
// model whether the user ever paid and whether the account is new, and puts
// the current order's access on the user record. One refresh at a time;
// UI thread only; `changed` tells listeners.
class AccessModel final : public QObject {
    Q_OBJECT

public:
    explicit AccessModel(std::shared_ptr<ApiClient> client, QObject* parent = nullptr);

    // The user model whose record the lists match; set once both exist.
    void attach(UserModel* user) { user_ = user; }

    const Json& lastAnswer() const { return lastAnswer_; }
    const QList<Access>& enabled() const { return enabled_; }
    const QList<Access>& disabled() const { return disabled_; }
    bool busy() const { return busy_; }

    // Does nothing while a refresh runs; failures go to `handleError`.
    QCoro::Task<> refreshAccesses(QString token, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // A dead session ends through the session end; any other error goes to
    // `failure`, then listeners hear of it when `notify` holds.
    void handleError(std::exception_ptr error, bool notify = true,
                     const std::function<void(std::exception_ptr)>& failure = {});
    // Forgets the last answer and both lists without telling listeners.
    void reset();

Q_SIGNALS:
    void changed();

private:
    void takeAnswer(const Json& answer);

    std::shared_ptr<ApiClient> client_;
    UserModel* user_ = nullptr;
    Json lastAnswer_ = Json::object();
    QList<Access> enabled_;
    QList<Access> disabled_;
    bool busy_ = false;
};

// Later payment first; an access without a payment time after those with one.
bool comparesByPayTime(const Access& first, const Access& second);

}  // namespace app
