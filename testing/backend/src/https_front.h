// One HTTPS listener of the API: turns each request into an ApiRequest for
// the dispatcher and its ApiReply back into a response.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "dispatcher.h"
#include "provider_config.h"

namespace httplib {
class SSLServer;
}

namespace backend {

class HttpsFront {
 public:
  HttpsFront(const std::filesystem::path& certFile, const std::filesystem::path& keyFile, const ProviderConfig& config,
             Dispatcher& dispatcher);
  ~HttpsFront();

  // Binds the port (0 picks one); throws std::runtime_error on failure.
  uint16_t bind(const std::string& address, uint16_t port);
  // Starts accepting on a thread of its own and returns once it does.
  void start();
  void stop();

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  const ProviderConfig& config_;
  Dispatcher& dispatcher_;
  uint16_t port_ = 0;
};

// The parameters of a query text ("a=1&b=2"), percent-decoded, in order.
nlohmann::ordered_json queryParams(const std::string& query);

}  // namespace backend
