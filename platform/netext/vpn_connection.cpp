/*
 * Converts states to and from the names used in status frames, and supplies the connection that
 * stands in when a configuration has no usable one.
 */
#include "netext/vpn_connection.h"

namespace netext {
namespace {

// Holds its manager strongly, so a manager that stored this connection would never be freed.
class InvalidConnection final : public VPNConnection {
 public:
  InvalidConnection(std::shared_ptr<TunnelProviderManager> manager, std::string why)
      : manager_(std::move(manager)), why_(std::move(why)) {}
  VPNStatus status() const override { return VPNStatus::invalid; }
  std::optional<NEError> startVPNTunnel(const StartOptions&) override {
    return NEError{kVPNErrorDomain, kVPNErrorConfigurationInvalid, why_};
  }
  void stopVPNTunnel() override {}
  std::shared_ptr<TunnelProviderManager> manager() const override { return manager_; }

 private:
  std::shared_ptr<TunnelProviderManager> manager_;
  std::string why_;
};

}  // namespace

const char* statusName(VPNStatus status) {
  switch (status) {
    case VPNStatus::invalid:
      return "invalid";
    case VPNStatus::disconnected:
      return "disconnected";
    case VPNStatus::connecting:
      return "connecting";
    case VPNStatus::connected:
      return "connected";
    case VPNStatus::reasserting:
      return "reasserting";
    case VPNStatus::disconnecting:
      return "disconnecting";
  }
  // Reached only by a value outside the enumeration. With no default case above, compilers can
  // warn about a state left out.
  return "invalid";
}

// Compares exactly, so "connected" matches the third candidate but "Connected" gives invalid. A
// new state must be added to this list too, or its name reads as invalid.
VPNStatus statusFromName(const std::string& name) {
  for (VPNStatus status : {VPNStatus::disconnected, VPNStatus::connecting, VPNStatus::connected, VPNStatus::reasserting,
                           VPNStatus::disconnecting})
    if (name == statusName(status)) return status;
  return VPNStatus::invalid;
}

std::shared_ptr<VPNConnection> makeInvalidConnection(std::shared_ptr<TunnelProviderManager> manager, std::string why) {
  return std::make_shared<InvalidConnection>(std::move(manager), std::move(why));
}

}  // namespace netext
