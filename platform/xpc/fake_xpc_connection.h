#pragma once

#include "xpc/xpc_connection.h"

#include <memory>
#include <mutex>

namespace xpc {

// A connection for tests of the program's side: calls go straight to an
// exported object in the same process and its completions are the replies.
// The test plays the helper's fate: interrupt() fails the calls still
// waiting and runs the interruption handler; setReachable(false) makes the
// next call invalidate the connection, as a helper that is gone would.
// Handlers and errors run on the thread that causes them.
class FakeXPCConnection final : public XPCConnection, public std::enable_shared_from_this<FakeXPCConnection> {
 public:
  explicit FakeXPCConnection(std::shared_ptr<KIVHelperProtocol> exported);

  void setInvalidationHandler(std::function<void()> handler) override;
  void setInterruptionHandler(std::function<void()> handler) override;
  void resume() override;
  void invalidate() override;
  std::shared_ptr<KIVHelperProtocol> remoteObjectProxyWithErrorHandler(ErrorHandler onError) override;

  void interrupt();
  void setReachable(bool reachable);
  bool resumed() const;
  bool invalid() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace xpc
