#pragma once

#include "installer/service_management.h"

#include <mutex>
#include <string>
#include <vector>

namespace installer {

// Records the installation calls and fails the ones a test chooses.
class FakeServiceManagement final : public ServiceManagement {
 public:
  bool failEmptyAuthorization = false;
  bool refuseApproval = false;
  std::string blessError;  // non-empty: jobBless fails with it

  std::optional<Authorization> authorizationCreate(const std::vector<std::string>& rights,
                                                   std::uint32_t flags) override;
  BlessResult jobBless(const std::string& label, const Authorization& authorization) override;
  void authorizationFree(const Authorization& authorization, std::uint32_t flags) override;

  // One line per call, e.g. "create [] 16", "bless com.tamblor.app.helper", "free 0".
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace installer
