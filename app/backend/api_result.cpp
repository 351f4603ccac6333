/*
 * Turns a JSON result map into a typed result and reads entries back from it. `fromMap` types an
 * error through `errorOf`, which classifies its code with `apiFailureOfCode`, and keeps the whole
 * map for later lookups. A missing entry reads as empty text or null; `dataOrThrow` turns a stored
 * error into an exception.
 */
#include "backend/api_result.h"

#include "backend/api_exception.h"
#include "foundation/value_helpers.h"

namespace app {

namespace {

QString textAt(const Json& map, const char* key)
{
    return map.is_object() && map.contains(key) && !map[key].is_null() ? textOf(map[key]) : QString();
}

}  // namespace

ApiFailure apiFailureOfCode(const std::optional<QString>& code)
{
    if (!code || code->isEmpty())
        return ApiFailure::Server;
    if (*code == QLatin1String("7400"))
        return ApiFailure::Connection;
    if (*code == QLatin1String("7408"))
        return ApiFailure::ConnectionTimeout;
    if (*code == QLatin1String("9408"))
        return ApiFailure::Timeout;
    if (*code == QLatin1String("9502"))
        return ApiFailure::Tls;
    if (*code == QLatin1String("6004") || *code == QLatin1String("6008"))
        return ApiFailure::MessageTransportTimeout;
    // The exact matches above go first, so "6004" never gets here; "6000" does, while "60001"
    // fails the size test and becomes `Other`.
    if (code->size() == 4 && code->startsWith(QLatin1String("600")))
        return ApiFailure::MessageTransport;
    return ApiFailure::Other;
}

ApiError ApiResult::errorOf(const Json& error)
{
    ApiError typed;
    typed.map = error;
    const QString code = textAt(error, "error_code");
    typed.kind = apiFailureOfCode(code);
    // A mapped failure made without a code still names the HTTP client's
    // exception in its raw text.
    if (code.isEmpty() && textAt(error, "raw").startsWith(QLatin1String("ClientException")))
        typed.kind = ApiFailure::Connection;
    typed.serverCode = textAt(error, "code");
    typed.code = !code.isEmpty() ? code : typed.serverCode;
    typed.message = textAt(error, "message");
    typed.reason = textAt(error, "reason");
    typed.unanswered = error.is_object() && error.contains("raw");
    return typed;
}

ApiResult ApiResult::fromMap(Json result)
{
    ApiResult typed;
    // The key's presence decides: even a null "error" makes a failure, of kind `Server` with empty
    // texts.
    if (result.is_object() && result.contains("error"))
        typed.error_ = errorOf(result["error"]);
    // Moved only now, because `errorOf` reads from `result` above.
    typed.map_ = std::move(result);
    return typed;
}

const Json& ApiResult::entry(const char* key) const
{
    // Static, so that the reference returned for an absent entry outlives the call.
    static const Json none;
    if (!map_.is_object())
        return none;
    const auto found = map_.find(key);
    return found != map_.end() ? *found : none;
}

const Json& ApiResult::dataOrThrow(const RequestLocale& locale) const
{
    if (error_)
        throw ApiException(error_->map, locale);
    return data();
}

}  // namespace app
