#pragma once

#include <exception>
#include <string>

namespace brask {

// The error of the helper client. Only helperInstallation is raised (by
// installHelper); description() is what callers show as the error's
// localized description.
class XPCError : public std::exception {
 public:
  enum class Kind { helperInstallation, helperConnection, unknown };

  static XPCError helperInstallation(std::string text) { return XPCError(Kind::helperInstallation, std::move(text)); }
  static XPCError helperConnection(std::string text) { return XPCError(Kind::helperConnection, std::move(text)); }
  static XPCError unknown() { return XPCError(Kind::unknown, ""); }

  Kind kind() const { return kind_; }
  const std::string& payload() const { return payload_; }
  std::string description() const;
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  XPCError(Kind kind, std::string payload);

  Kind kind_;
  std::string payload_;
  std::string description_;
};

}  // namespace brask
