#include "listener.h"

#include <chrono>
#include <stdexcept>

namespace backend {

uint16_t bindListener(httplib::Server& server, const std::string& address, uint16_t port, const std::string& what) {
  if (port == 0) {
    const int bound = server.bind_to_any_port(address);
    if (bound > 0) return static_cast<uint16_t>(bound);
  } else if (server.bind_to_port(address, port)) {
    return port;
  }
  throw std::runtime_error(what + ": cannot bind " + address + ":" + std::to_string(port));
}

void startListener(httplib::Server& server, std::thread& thread, const std::string& what) {
  thread = std::thread([&server] { server.listen_after_bind(); });
  // The socket listens from the bind on, so a connection made before the
  // loop runs is queued, not refused; the wait only makes stop() safe.
  // The bound is against a hang only: a loaded machine may leave the new
  // thread unscheduled for seconds, which is no fault of the server.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what + ": listener did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void stopListener(httplib::Server& server, std::thread& thread) {
  if (!thread.joinable()) return;
  server.stop();
  thread.join();
}

}  // namespace backend
