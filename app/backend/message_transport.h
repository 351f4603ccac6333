#pragma once

#include "foundation/json.h"

#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace app {

// The backend's own message protocol over TCP, as the API client uses it:
// one exchange of the signed parameter map with a "tcp://" host. The reply
// map comes back as it is; a failure of the exchange is raised as
// KIVException carrying its error record.
class MessageTransport {
public:
    virtual ~MessageTransport() = default;
    virtual QCoro::Task<Json> exchange(QUrl url, Json params, std::chrono::milliseconds timeout) = 0;
};

}  // namespace app
