#pragma once

#include "embedding/binary_messenger.h"
#include "embedding/method_call.h"
#include "embedding/method_result.h"

#include <functional>
#include <string>

namespace embedding {

// A named channel of method calls over a messenger, usable from both sides:
// the desktop program's plug-ins open it on their registrar's messenger, `App`
// on the messenger its entry was given. Values are nlohmann::ordered_json
// (maps keep their order; texts, booleans, integers and reals stay distinct)
// and cross as copies.
//
// The channel object is a light handle: the handler it sets lives in the
// messenger until it is replaced, cleared with an empty handler, or the
// messenger end is destroyed, so whatever the handler captures must live as
// long. Handlers and response callbacks run on the UI thread.
class MethodChannel {
 public:
  using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;
  using ResponseCallback = std::function<void(const MethodResponse& response)>;

  MethodChannel(BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return name_; }

  // Every call that arrives from the other side is handed to `handler`, which
  // answers through the result exactly once (later answers are refused). Calls
  // that cannot be read are answered with the error "malformed_call".
  void setMethodCallHandler(MethodCallHandler handler);

  // Calls `method` on the other side; `callback`, when given, receives its
  // answer (the not-implemented marker when nothing handles the channel).
  void invokeMethod(const std::string& method, nlohmann::ordered_json arguments = nullptr,
                    ResponseCallback callback = {});

 private:
  BinaryMessenger* messenger_;
  std::string name_;
};

}  // namespace embedding
