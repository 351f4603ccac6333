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
  for (int waited = 0; !server.is_running(); ++waited) {
    if (waited == 2000) throw std::runtime_error(what + ": listener did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void stopListener(httplib::Server& server, std::thread& thread) {
  if (!thread.joinable()) return;
  server.stop();
  thread.join();
}

}  // namespace backend
