#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace embedding {

// One call on a method channel: the method name and its arguments, a copy of
// what the caller passed (null when it passed none).
struct MethodCall {
  std::string method;
  nlohmann::ordered_json arguments;
};

}  // namespace embedding
