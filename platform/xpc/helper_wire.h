#pragma once

#include "xpc/helper_protocol.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace xpc {

// How the operations of KIVHelperProtocol travel in frames:
//
//   call     {"id": 7, "op": "access:completion:", "args": ["/path/libcore.so"]}
//   reply    {"id": 7, "reply": [true, "0", "ready"]}
//   failure  {"id": 7, "error": "helper: ..."}
//   refusal  {"refused": "why"}   (the listener's only frame to a refused peer)
//
// Arguments and replies are arrays in the order of the operation's
// parameters. `exitHelper` carries id 0 and is never answered.
using Json = nlohmann::json;

// Checks a call's or a reply's values against the operation's form; returns
// why they do not fit, or nothing.
std::optional<std::string> checkArguments(const std::string& op, const Json& args);
std::optional<std::string> checkReply(const std::string& op, const Json& reply);
// Whether the operation is answered at all.
bool expectsReply(const std::string& op);

// Sends one call: the operation, its arguments, what to do with its reply
// (already checked against the operation's form) and with a failure.
using CallSender = std::function<void(const std::string& op, Json args, std::function<void(const Json&)> onReply,
                                      ErrorHandler onError)>;

// The client's proxy: each operation becomes one call through `send`, and
// its reply array is handed to the operation's completion.
std::shared_ptr<KIVHelperProtocol> makeRemoteProxy(CallSender send, ErrorHandler onError);

// The helper's side: calls the exported object for one decoded call and
// hands the reply array (or the helper's failure text) to `answer`.
// Returns why the call is malformed, or nothing when it was dispatched.
using Answer = std::function<void(std::optional<Json> reply, std::optional<std::string> failure)>;
std::optional<std::string> dispatchCall(KIVHelperProtocol& exported, const std::string& op, const Json& args,
                                        Answer answer);

}  // namespace xpc
