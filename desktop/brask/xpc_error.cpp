/*
 * Builds an error's text from its kind and payload once, in the constructor, so what() can return
 * a pointer that lives as long as the error.
 */
#include "xpc_error.h"

namespace brask {

XPCError::XPCError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {
  description_ = description();
}

std::string XPCError::description() const {
  switch (kind_) {
    case Kind::helperInstallation:
      return "Helper installation error. " + payload_;
    case Kind::helperConnection:
      return "Helper connection error. " + payload_;
    case Kind::unknown:
      break;
  }
  return "Unknown error";
}

}  // namespace brask
