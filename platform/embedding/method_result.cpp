/*
 * Builds the three kinds of response and lets a call be answered once. The public answering
 * methods of `MethodResult` all go through `answer`, which claims the shared state first and only
 * then runs the deliverer, so copies of one result compete for a single delivery.
 */
#include "embedding/method_result.h"

#include <utility>

namespace embedding {

MethodResponse MethodResponse::success(nlohmann::ordered_json value) {
  MethodResponse response;
  response.kind = Kind::success;
  response.value = std::move(value);
  return response;
}

MethodResponse MethodResponse::error(std::string code, std::optional<std::string> message,
                                     nlohmann::ordered_json details) {
  MethodResponse response;
  response.kind = Kind::error;
  response.code = std::move(code);
  response.message = std::move(message);
  response.details = std::move(details);
  return response;
}

// Relies on the default `kind`, which is already the not-implemented one.
MethodResponse MethodResponse::notImplemented() { return MethodResponse{}; }

MethodResult::MethodResult(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

bool MethodResult::success(nlohmann::ordered_json value) const {
  return answer(MethodResponse::success(std::move(value)));
}

bool MethodResult::error(std::string code, std::optional<std::string> message, nlohmann::ordered_json details) const {
  return answer(MethodResponse::error(std::move(code), std::move(message), std::move(details)));
}

bool MethodResult::notImplemented() const { return answer(MethodResponse::notImplemented()); }

// Turns true when an answer is claimed, which may be before the deliverer has run on another
// thread.
bool MethodResult::answered() const { return state_->answered.load(); }

bool MethodResult::answer(MethodResponse response) const {
  // The exchange is atomic: of two threads answering at once, one reads false and goes on, the
  // other returns without touching `deliver`.
  if (state_->answered.exchange(true)) return false;
  // The deliverer runs once, so it may be released right after: whatever it
  // holds (the caller's reply callback) does not outlive the answer.
  Deliver deliver = std::move(state_->deliver);
  if (deliver) deliver(std::move(response));
  return true;
}

}  // namespace embedding
