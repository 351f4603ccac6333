#pragma once

// How the account requests read an answer of `ApiClient::request`, and
// what they read of the client besides.

#include "backend/api_result.h"
#include "foundation/json.h"

#include <QString>

#include <optional>

namespace app {

class ApiClient;
class AppContext;

// The answer's `data`; an error is raised as `ApiException`, a missing
// message told in `locale`'s language.
Json answerData(const ApiResult& answer, const RequestLocale& locale);
// The text form of `map`[`key`]; nothing when absent or null.
std::optional<QString> answerText(const Json& map, const char* key);
// Whether `data`.`status` is "ok".
bool answerIsOk(const Json& data);
// The installation `client` was made with, which the sign-in, sign-up and
// guest requests describe the device by; a client without one raises
// `std::runtime_error` naming `what`.
const AppContext& installationOf(const ApiClient& client, const char* what);

}  // namespace app
