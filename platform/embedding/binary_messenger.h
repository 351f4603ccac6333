#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace embedding {

// One end of the link between the desktop program and `App`. Both run in one
// process and share the UI thread: the view makes the pair, keeps the host end
// for the plug-in registrars and hands the other end to `App`'s entry.
//
// A message sent on one end reaches the handler that the other end set for the
// same channel name; the handler's reply comes back to the sender's callback.
// Both the message and the reply are delivered by the Qt event loop of the
// application object, on the UI thread, never from inside `send` or the reply
// call, so a handler or callback may send again without re-entering its caller.
// Either may be called from any thread. Deliveries for an end that has been
// destroyed are dropped.
class BinaryMessenger {
 public:
  // Called at most once with the answer; the empty text means that the other
  // side has no handler for the channel (or declined the message).
  using BinaryReply = std::function<void(std::string reply)>;
  using BinaryMessageHandler = std::function<void(const std::string& message, BinaryReply reply)>;

  static std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>> makePair();

  ~BinaryMessenger();
  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  void send(const std::string& channel, std::string message, BinaryReply reply = {});

  // Replaces the handler of `channel` on this end; an empty handler removes it.
  // The handler stays registered until it is replaced or this end is destroyed.
  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler);

 private:
  struct Link;
  BinaryMessenger(std::shared_ptr<Link> link, int side);

  std::shared_ptr<Link> link_;
  int side_;
};

}  // namespace embedding
