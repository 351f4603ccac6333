#pragma once

#include "xpc/xpc_connection.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace xpc {

// The connection over the helper's Unix stream socket. Before it speaks to
// the helper it checks that the socket file and the process listening on it
// (SO_PEERCRED) belong to `ownerUid` (root in the program; the check is what
// keeps another user's process from posing as the helper).
class UnixXPCConnection final : public XPCConnection {
 public:
  explicit UnixXPCConnection(std::string socketPath, uid_t ownerUid = 0);
  ~UnixXPCConnection() override;

  void setInvalidationHandler(std::function<void()> handler) override;
  void setInterruptionHandler(std::function<void()> handler) override;
  void resume() override;
  void invalidate() override;
  std::shared_ptr<KIVHelperProtocol> remoteObjectProxyWithErrorHandler(ErrorHandler onError) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace xpc
