// The message transport over plain TCP. One request per connection: the
// client writes its scrambled request and half-closes its side; the server
// reads to the end, answers with the scrambled reply and closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "dispatcher.h"
#include "provider_config.h"

namespace backend {

class MessageFront {
 public:
  MessageFront(const ProviderConfig& config, Dispatcher& dispatcher) : config_(config), dispatcher_(dispatcher) {}
  ~MessageFront();

  uint16_t bind(const std::string& address, uint16_t port);
  void start();
  // Closes the listener, cuts every open connection and joins all threads.
  void stop();

  struct Answer {
    // Empty when the connection is to be dropped without an answer.
    std::string reply;
    bool keepOpen = false;
  };
  // The reply to one request's bytes (descrambled, routed).
  Answer answer(const std::string& wire, uint16_t port);

 private:
  void acceptLoop();
  void serve(int fd);

  const ProviderConfig& config_;
  Dispatcher& dispatcher_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::set<int> openFds_;
  // One thread per connection; finished ones are joined at the next accept.
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<std::unique_ptr<Connection>> connections_;
  void reapFinished();
};

}  // namespace backend
