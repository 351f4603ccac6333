#pragma once

#include "xpc/helper_protocol.h"

#include <functional>
#include <memory>

namespace xpc {

// A connection to the privileged helper's service, as the program holds it.
// Set the handlers, then resume(); calls go through a proxy. The connection
// connects lazily, when the first call is sent, and again after an
// interruption. Replies, proxy errors and both handlers run on the
// connection's own thread, never on the caller's.
//
// - Interruption: the helper went away while connected. Waiting calls fail
//   with kInterrupted, the interruption handler runs, and the next call
//   connects again.
// - Invalidation: the helper cannot be reached (no service, refused, not
//   owned by root) or invalidate() was called. Waiting and later calls fail
//   with kInvalid; the invalidation handler runs once; the connection is
//   never used again.
// Either handler runs before the waiting calls' errors.
class XPCConnection {
 public:
  virtual ~XPCConnection() = default;

  virtual void setInvalidationHandler(std::function<void()> handler) = 0;
  virtual void setInterruptionHandler(std::function<void()> handler) = 0;
  // Calls sent before resume() wait until it.
  virtual void resume() = 0;
  virtual void invalidate() = 0;
  // A proxy whose calls fail through `onError` (each call at most once,
  // either its reply or `onError`).
  virtual std::shared_ptr<KIVHelperProtocol> remoteObjectProxyWithErrorHandler(ErrorHandler onError) = 0;
};

}  // namespace xpc
