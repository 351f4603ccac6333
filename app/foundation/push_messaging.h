#pragma once

#include "foundation/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace app {

// One push message as the push-messaging facility delivers it.
struct PushMessage {
    // The message's data map.
    Json data = Json::object();
    // Its notification part (title and body), when it has one.
    std::optional<Json> notification;
};

using PushMessageHandler = std::function<QCoro::Task<>(PushMessage message)>;

// The platform's push messaging: the device's token and the handler of
// messages received while the app is in the background.
class PushMessaging {
public:
    virtual ~PushMessaging() = default;
    // Empty while the platform has given none.
    virtual QString token() const = 0;
    virtual void setBackgroundMessageHandler(PushMessageHandler handler) = 0;
};

// This desktop has no push service: no token, and no message ever arrives.
class NoPushMessaging final : public PushMessaging {
public:
    QString token() const override { return {}; }
    void setBackgroundMessageHandler(PushMessageHandler handler) override { handler_ = std::move(handler); }
    bool hasHandler() const { return bool(handler_); }

private:
    PushMessageHandler handler_;
};

}  // namespace app
