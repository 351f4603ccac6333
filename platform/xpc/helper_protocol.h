#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace xpc {

// The operations of the privileged helper, in protocol order. The client
// calls them on a proxy of its connection; the helper implements them and
// the listener calls them for each request of a connected program. Every
// operation but `exitHelper` answers once through its completion, on any
// thread. `dylib` is the engine path the program computes; the helper never
// loads a library from it.
class KIVHelperProtocol {
 public:
  using Done = std::function<void()>;
  using VersionReply = std::function<void(std::string version, std::string build)>;
  using AccessReply = std::function<void(bool ok, std::string code, std::string message)>;
  using TextReply = std::function<void(std::string text)>;
  // An absent error means the installation succeeded.
  using UpdateReply = std::function<void(std::optional<std::string> error)>;

  virtual ~KIVHelperProtocol() = default;

  virtual void exitHelper() = 0;
  virtual void getVersionWithCompletion(VersionReply completion) = 0;
  virtual void access(const std::string& dylib, AccessReply completion) = 0;
  virtual void tunnelInit(const std::string& dylib, const std::string& deviceApp, const std::string& deviceName,
                          const std::string& deviceBrand, const std::string& deviceModel,
                          const std::string& deviceOsVersion, Done completion) = 0;
  virtual void getTunnelVersion(const std::string& dylib, TextReply completion) = 0;
  virtual void iosOn(const std::string& dylib, const std::string& tlsMode, const std::string& dnsMode, bool useProxy,
                     Done completion) = 0;
  virtual void iosOff(const std::string& dylib, Done completion) = 0;
  virtual void setHive(const std::string& dylib, const std::string& ip, const std::string& port,
                       const std::string& hive, const std::string& dnsProtocol, const std::string& uploadSpeedLimit,
                       const std::string& downloadSpeedLimit, const std::string& ipv6Enable, Done completion) = 0;
  virtual void setToken(const std::string& dylib, const std::string& app, const std::string& uid,
                        const std::string& token, const std::string& device, const std::string& version,
                        Done completion) = 0;
  virtual void setForce(const std::string& dylib, const std::string& state, Done completion) = 0;
  virtual void setRule(const std::string& dylib, const std::string& rules, Done completion) = 0;
  virtual void inAppUpdateWithPath(const std::string& installerPath, std::int32_t processID, UpdateReply reply) = 0;
};

// Why a call through a proxy got no reply: handed to the proxy's error
// handler instead of the reply. `description` is what callers show as the
// error's localized description.
struct XPCRemoteError {
  enum Code : int {
    // The helper answered the call with a failure of its own.
    kHelperFailed = 1,
    // The connection broke while the call waited; it may be used again.
    kInterrupted = 4097,
    // The connection cannot be used (not established, refused, invalidated).
    kInvalid = 4099,
    // The helper's answer did not have the operation's reply form.
    kReplyInvalid = 4101,
  };
  int code = kInvalid;
  std::string description;
};

using ErrorHandler = std::function<void(const XPCRemoteError& error)>;

// Thrown by an exported object from an operation, before it has called the
// completion, to answer the call with a failure of the helper: the client's
// proxy hands it to the error handler as kHelperFailed with this text.
class HelperFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace xpc
