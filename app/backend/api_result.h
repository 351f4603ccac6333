#pragma once

// A backend request's result in typed form: the data of a success, or an
// error whose kind (`ApiFailure`) code can compare, beside the server's
// text for people. `ApiClient` answers with the map form ({"data": ...} or
// {"error": ...}), which analytics and the channel carry as it is; code
// that decides on a failure reads it through `ApiResult` instead of
// comparing failure codes and exception names.

#include "foundation/json.h"

#include <QString>

#include <optional>

namespace app {

// What ended a request without data.
enum class ApiFailure {
    // The server answered with an error of its own or an HTTP error status.
    Server,
    // The HTTP client could not reach the server: a refused or broken
    // connection, a protocol error ("7400").
    Connection,
    // The HTTP client itself gave up waiting ("7408").
    ConnectionTimeout,
    // The request's own time-out bound ran out ("9408").
    Timeout,
    // A TLS, certificate or handshake failure ("9502").
    Tls,
    // The message transport's connection or its decoding worker timed out
    // ("6004", "6008").
    MessageTransportTimeout,
    // Any other failure of the message transport ("6000" to "6008").
    MessageTransport,
    // Anything else ("9500"): the host changed during the request, a body
    // that does not decode.
    Other,
};

// The kind of a failure code ("error_code" of an error map); `Server` for
// none, `Other` for an unknown one.
ApiFailure apiFailureOfCode(const std::optional<QString>& code);

struct ApiError {
    ApiFailure kind = ApiFailure::Other;
    // The failure code, or the server's own code, as text; empty without one.
    QString code;
    // For people: the translated message and the full reason.
    QString message;
    QString reason;
    // The error map as it came.
    Json map;

    // The HTTP client reached no server, so that trying again may help.
    bool failedToConnect() const { return kind == ApiFailure::Connection || kind == ApiFailure::ConnectionTimeout; }
};

class ApiResult {
public:
    // The typed form of a result map; a map without "error" is a success.
    static ApiResult fromMap(Json result);
    // An error map alone ({"error_code", "message", ...}, as `ApiException` carries it).
    static ApiError errorOf(const Json& error);

    bool ok() const { return !error_; }
    // The "data" of a success; null for an error.
    const Json& data() const { return data_; }
    const std::optional<ApiError>& error() const { return error_; }
    // The map it was read from.
    const Json& map() const { return map_; }

private:
    Json map_;
    Json data_;
    std::optional<ApiError> error_;
};

}  // namespace app
