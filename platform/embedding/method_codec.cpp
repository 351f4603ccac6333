/*
 * Translates calls and answers to JSON text and back. Encoding picks a shape per kind of answer,
 * and decoding tells the kinds apart by that shape alone. Text that does not fit gives no call on
 * the way in and an error response on the way back, so bad input does not throw.
 */
#include "embedding/method_codec.h"

namespace embedding::method_codec {
namespace {

using json = nlohmann::ordered_json;

// Texts that are not valid UTF-8 are sent with replacement characters rather
// than failing the whole call.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The `false` turns parse exceptions off: bad text yields a discarded value, which becomes an
// empty optional here.
std::optional<json> parse(const std::string& message) {
  json value = json::parse(message, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

std::string encodeCall(const MethodCall& call) { return dump(json{{"method", call.method}, {"args", call.arguments}}); }

std::optional<MethodCall> decodeCall(const std::string& message) {
  std::optional<json> value = parse(message);
  if (!value || !value->is_object()) return std::nullopt;
  auto method = value->find("method");
  if (method == value->end() || !method->is_string()) return std::nullopt;
  auto args = value->find("args");
  // A call without "args" is still valid: {"method":"ping"} decodes to `ping` with null arguments.
  return MethodCall{method->get<std::string>(), args == value->end() ? json() : *args};
}

std::string encodeResponse(const MethodResponse& response) {
  switch (response.kind) {
    case MethodResponse::Kind::success:
      // The wrapping array keeps a null result, sent as [null], apart from the empty
      // not-implemented message.
      return dump(json::array({response.value}));
    case MethodResponse::Kind::error:
      return dump(json::array({response.code, response.message ? json(*response.message) : json(), response.details}));
    case MethodResponse::Kind::notImplemented:
      break;
  }
  return {};
}

MethodResponse decodeResponse(const std::string& message) {
  if (message.empty()) return MethodResponse::notImplemented();
  std::optional<json> value = parse(message);
  // The element count decides: ["timeout"] is a success holding a text, while
  // ["timeout",null,null] is an error without a message.
  if (value && value->is_array() && value->size() == 1) return MethodResponse::success((*value)[0]);
  if (value && value->is_array() && value->size() == 3 && (*value)[0].is_string() &&
      ((*value)[1].is_string() || (*value)[1].is_null())) {
    std::optional<std::string> text;
    if ((*value)[1].is_string()) text = (*value)[1].get<std::string>();
    return MethodResponse::error((*value)[0].get<std::string>(), std::move(text), (*value)[2]);
  }
  return MethodResponse::error("malformed_response", "method channel answer is not an envelope: " + message, nullptr);
}

}  // namespace embedding::method_codec
