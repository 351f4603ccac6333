#pragma once

// A backend request's result: the data of a success, or an error whose kind
// (`ApiFailure`) code can compare, beside the server's text for people.
// `ApiClient` answers every request with one; code that decides on an answer
// reads `ok()`, `data()` and `error()`. The map form ({"data": ...} or
// {"error": ..., "rawResponse": ...}) stays inside for the edges that carry
// it as it is (analytics, the channel to the host, logs): they ask `map()`.

#include "foundation/json.h"

#include <QString>

#include <functional>
#include <optional>

namespace app {

class LocaleModel;

// The locale model that request failures are told in, asked only when a
// text is to be translated; nothing (or an empty function) leaves each text
// as its key.
using RequestLocale = std::function<const LocaleModel*()>;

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
    // that does not decode, a malformed URL.
    Other,
};

// The kind of a failure code ("error_code" of an error map); `Server` for
// none, `Other` for an unknown one.
ApiFailure apiFailureOfCode(const std::optional<QString>& code);

struct ApiError {
    ApiFailure kind = ApiFailure::Other;
    // The failure code, or else the server's own code, as text; empty
    // without either.
    QString code;
    // The error object's own "code": the server's code, or the HTTP status
    // of an error status; empty without one.
    QString serverCode;
    // For people: the translated message and the full reason.
    QString message;
    QString reason;
    // The request failed before any answer came (a mapped failure, which
    // keeps the failure's raw text).
    bool unanswered = false;
    // The error map as it came.
    Json map;

    // The HTTP client reached no server, so that trying again may help.
    bool failedToConnect() const { return kind == ApiFailure::Connection || kind == ApiFailure::ConnectionTimeout; }
    // The request's own bound or the message transport's wait ran out.
    bool timedOut() const { return kind == ApiFailure::Timeout || kind == ApiFailure::MessageTransportTimeout; }
};

class ApiResult {
public:
    ApiResult() = default;

    // The typed form of a result map; a map without "error" is a success.
    static ApiResult fromMap(Json result);
    // An error map alone ({"error_code", "message", ...}, as `ApiException` carries it).
    static ApiError errorOf(const Json& error);

    bool ok() const { return !error_; }
    // The "data" of a success, or the "data" that an error answer carried
    // beside its error; null without one (`hasData` tells the two apart).
    const Json& data() const { return entry("data"); }
    bool hasData() const { return map_.contains("data"); }
    const std::optional<ApiError>& error() const { return error_; }
    // The HTTP response ({"status", "reason", "headers", "body"}) of an
    // error answer; null for a success, a failure without an answer and the
    // message transport.
    const Json& rawResponse() const { return entry("rawResponse"); }
    bool hasRawResponse() const { return map_.contains("rawResponse"); }
    // The data of a success; raises `ApiException` from the error otherwise,
    // a missing message told in `locale`'s language.
    const Json& dataOrThrow(const RequestLocale& locale) const;

    // The map it was read from.
    const Json& map() const { return map_; }

private:
    const Json& entry(const char* key) const;

    Json map_;
    std::optional<ApiError> error_;
};

}  // namespace app
