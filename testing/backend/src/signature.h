// The two request-signature forms the backend recomputes: the map form of
// JSON bodies and messages, and the text form of GET query strings.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "provider_config.h"

namespace backend {

enum class SignatureVerdict { ok, bad, missing };

const char* verdictName(SignatureVerdict verdict);

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string md5Hex(const std::string& bytes);

// Compact JSON with the top-level keys sorted by UTF-16 code units and every
// character but the quote, the backslash and control characters written as
// itself; nested values keep their order.
std::string canonicalJson(const nlohmann::ordered_json& map);

// Map form: md5Hex of canonicalJson(map without "sign") and the secret.
std::string mapSignature(const nlohmann::ordered_json& map, const ProviderConfig& config);
SignatureVerdict verifyMapSignature(const nlohmann::ordered_json& map, const ProviderConfig& config);

// Text form: md5Hex of the signed text after the replacement table.
std::string textSignature(const std::string& signedText, const ProviderConfig& config);
// `target` is the request target as received ("/path?query"): the signed
// text is everything before the last "&sign=", which must end in the
// "timestamp=" parameter.
SignatureVerdict verifyTextSignature(const std::string& target, const ProviderConfig& config);

}  // namespace backend
