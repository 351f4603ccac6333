#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace installer {

// Flags of an authorization request, with the values the program passes.
enum AuthorizationFlags : std::uint32_t {
  kAuthorizationFlagDefaults = 0,
  kAuthorizationFlagInteractionAllowed = 1,
  kAuthorizationFlagExtendRights = 2,
  kAuthorizationFlagPreAuthorize = 16,
};

// The right under which a helper is installed.
inline constexpr const char* kBlessHelperRight = "com.apple.ServiceManagement.blesshelper";

// The authority an installation runs with: root already, or root to be
// asked for (through pkexec) when the job is blessed.
struct Authorization {
  std::vector<std::string> rights;
  bool asksWhenUsed = false;
};

// How blessing a job ended. `refused` marks a failure of the authorization
// itself (the user refused the administrator's approval), apart from a
// failed installation.
struct BlessResult {
  bool ok = false;
  bool refused = false;
  std::string error;
};

// The stand-in for the service-management and authorization calls that
// install a privileged helper.
class ServiceManagement {
 public:
  virtual ~ServiceManagement() = default;
  // Absent when no authorization can be made with these rights and flags.
  virtual std::optional<Authorization> authorizationCreate(const std::vector<std::string>& rights,
                                                           std::uint32_t flags) = 0;
  // Installs (or replaces) and starts the helper of `label` in the system
  // domain. Blocks while the user is asked for approval.
  virtual BlessResult jobBless(const std::string& label, const Authorization& authorization) = 0;
  virtual void authorizationFree(const Authorization& authorization, std::uint32_t flags) = 0;
};

}  // namespace installer
