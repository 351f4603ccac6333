#pragma once

#include "foundation/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace app {

// The error triple a host method answers with.
struct HostError {
    QString code;
    QString message;
    Json details;

    // The error as one line, as it appears in logs and in "print" reports.
    QString text() const;
};

// The one answer of a host method call: a value, an error triple, or the
// marker that the host has no such method.
class HostReply {
public:
    static HostReply success(Json value = nullptr);
    static HostReply failure(HostError error);
    static HostReply notImplemented();

    bool isSuccess() const { return kind_ == Kind::Success; }
    bool isError() const { return kind_ == Kind::Error; }
    bool isNotImplemented() const { return kind_ == Kind::NotImplemented; }
    const Json& value() const { return value_; }
    const HostError& error() const { return error_; }

private:
    enum class Kind { Success, Error, NotImplemented };
    Kind kind_ = Kind::Success;
    Json value_;
    HostError error_;
};

// A failure of the channel itself (no answer could be obtained at all),
// as opposed to an error triple that the host answered with.
class HostChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Handles a call that the host makes into the app; it answers exactly once.
using HostCallHandler = std::function<QCoro::Task<HostReply>(QString method, Json arguments)>;

// The App side of one named method channel to the desktop program. Calls and
// their answers run on the UI thread; an implementation never answers from
// inside `invokeMethod` itself, so callers may hold state across the await.
class HostChannel {
public:
    virtual ~HostChannel() = default;

    virtual QString name() const = 0;

    // Calls `method` of the host with a map of arguments (the empty map when a
    // method takes none). Throws HostChannelError when the channel is gone.
    virtual QCoro::Task<HostReply> invokeMethod(QString method, Json arguments) = 0;

    // Installs the handler of calls from the host; an empty handler answers
    // every call with not-implemented.
    virtual void setCallHandler(HostCallHandler handler) = 0;
};

}  // namespace app

namespace app {

// Raised where a caller wants an error triple or a missing method passed on
// as an exception rather than looked at as a reply.
class HostErrorException : public std::runtime_error {
public:
    explicit HostErrorException(HostError error)
        : std::runtime_error(error.text().toStdString()), error_(std::move(error))
    {}
    const HostError& error() const { return error_; }

private:
    HostError error_;
};

}  // namespace app
