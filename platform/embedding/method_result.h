#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace embedding {

// The answer to one method call as the caller receives it: a value, an error
// triple (code, message, details) or the not-implemented marker.
struct MethodResponse {
  enum class Kind { success, error, notImplemented };

  Kind kind = Kind::notImplemented;
  nlohmann::ordered_json value;        // the result of a success
  std::string code;                    // the error code
  std::optional<std::string> message;  // the error message, absent = null
  nlohmann::ordered_json details;      // the error details

  static MethodResponse success(nlohmann::ordered_json value);
  static MethodResponse error(std::string code, std::optional<std::string> message, nlohmann::ordered_json details);
  static MethodResponse notImplemented();

  bool operator==(const MethodResponse&) const = default;
};

// The handle a method-call handler answers through. Copies share one state, so
// a handler may give copies to every party that might end the call (reply,
// error handler, deadline): the first answer is delivered, every later one is
// refused and reported as such by the returned false. The answer may be given
// on any thread; the caller receives it on the UI thread through the event
// loop, never from inside the answering call.
class MethodResult {
 public:
  using Deliver = std::function<void(MethodResponse)>;

  explicit MethodResult(Deliver deliver);

  bool success(nlohmann::ordered_json value = nullptr) const;
  bool error(std::string code, std::optional<std::string> message = std::nullopt,
             nlohmann::ordered_json details = nullptr) const;
  bool notImplemented() const;
  bool answered() const;

 private:
  bool answer(MethodResponse response) const;

  struct State {
    std::atomic<bool> answered{false};
    Deliver deliver;
  };
  std::shared_ptr<State> state_;
};

}  // namespace embedding
