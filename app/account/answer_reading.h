#pragma once

// How the account requests read an answer of `ApiClient::request`.

#include "backend/api_result.h"
#include "foundation/json.h"

#include <QString>

#include <optional>

namespace app {

// The answer's `data`; an error is raised as `ApiException`, a missing
// message told in `locale`'s language.
Json answerData(const ApiResult& answer, const RequestLocale& locale);
// The text form of `map`[`key`]; nothing when absent or null.
std::optional<QString> answerText(const Json& map, const char* key);
// Whether `data`.`status` is "ok".
bool answerIsOk(const Json& data);

}  // namespace app
