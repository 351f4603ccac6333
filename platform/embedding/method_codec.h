#pragma once

#include "embedding/method_call.h"
#include "embedding/method_result.h"

#include <optional>
#include <string>

namespace embedding {

// The standard method codec: calls and answers travel through the messenger
// as JSON texts, so each side gets its own copy of every value and maps keep
// their key order. A call is {"method": name, "args": value}; a success is
// [value], an error is [code, message, details], and the empty message is the
// not-implemented marker (it is also what a channel without a handler sends).
namespace method_codec {

std::string encodeCall(const MethodCall& call);
std::optional<MethodCall> decodeCall(const std::string& message);

std::string encodeResponse(const MethodResponse& response);
// An answer that cannot be read becomes the error "malformed_response".
MethodResponse decodeResponse(const std::string& message);

}  // namespace method_codec
}  // namespace embedding
