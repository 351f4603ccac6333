// Binding, starting and stopping an HTTP(S) listener of the HTTP library on
// a thread of its own; shared by the API and control fronts.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>
#include <thread>

namespace backend {

// Binds `port` (0 picks a free one) and returns the bound port; throws
// std::runtime_error naming `what` on failure.
uint16_t bindListener(httplib::Server& server, const std::string& address, uint16_t port, const std::string& what);
// Runs the accept loop on `thread` and returns once the listener accepts.
void startListener(httplib::Server& server, std::thread& thread, const std::string& what);
// Stops the accept loop and joins its thread; does nothing when not started.
void stopListener(httplib::Server& server, std::thread& thread);

}  // namespace backend
