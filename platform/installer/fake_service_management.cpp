/*
 * Stands in for the service management calls: each call adds a line to `calls_` and then succeeds
 * or fails as the public switches say. The mutex guards the record; set the switches before other
 * threads call in.
 */
#include "installer/fake_service_management.h"

namespace installer {

std::optional<Authorization> FakeServiceManagement::authorizationCreate(const std::vector<std::string>& rights,
                                                                        std::uint32_t flags) {
  std::string line = "create [";
  // Rights "a" and "b" with flags 5 give "create [a,b] 5".
  for (std::size_t i = 0; i < rights.size(); ++i) line += (i ? "," : "") + rights[i];
  line += "] " + std::to_string(flags);
  std::lock_guard lock(mutex_);
  calls_.push_back(line);
  // A request without rights and one with rights fail by separate switches; either is already
  // recorded.
  if (rights.empty() ? failEmptyAuthorization : refuseApproval) return std::nullopt;
  return Authorization{rights, false};
}

BlessResult FakeServiceManagement::jobBless(const std::string& label, const Authorization&) {
  std::lock_guard lock(mutex_);
  calls_.push_back("bless " + label);
  if (!blessError.empty()) return {false, false, blessError};
  return {true, false, ""};
}

void FakeServiceManagement::authorizationFree(const Authorization&, std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  calls_.push_back("free " + std::to_string(flags));
}

std::vector<std::string> FakeServiceManagement::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace installer
