/*
 * Turns method calls into messages on a named messenger channel and back. Outgoing calls are
 * encoded and sent; incoming ones are decoded and given to the handler with a result that encodes
 * its answer into the messenger's reply.
 */
#include "embedding/method_channel.h"

#include "embedding/method_codec.h"

#include <optional>
#include <utility>

namespace embedding {

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(&messenger), name_(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    messenger_->setMessageHandler(name_, {});
    return;
  }
  // The closure holds its own copy of the name, because the messenger keeps it and may run it
  // after this channel object is gone.
  messenger_->setMessageHandler(name_, [name = name_, handler = std::move(handler)](
                                           const std::string& message, BinaryMessenger::BinaryReply reply) {
    MethodResult result([reply](MethodResponse response) { reply(method_codec::encodeResponse(response)); });
    std::optional<MethodCall> call = method_codec::decodeCall(message);
    if (!call) {
      result.error("malformed_call", "method channel " + name + " received a message that is not a call");
      return;
    }
    handler(*call, result);
  });
}

void MethodChannel::invokeMethod(const std::string& method, nlohmann::ordered_json arguments,
                                 ResponseCallback callback) {
  BinaryMessenger::BinaryReply reply;
  // Without a callback the reply stays empty, and the messenger then drops the answer.
  if (callback) {
    reply = [callback = std::move(callback)](std::string answer) { callback(method_codec::decodeResponse(answer)); };
  }
  messenger_->send(name_, method_codec::encodeCall(MethodCall{method, std::move(arguments)}), std::move(reply));
}

}  // namespace embedding
