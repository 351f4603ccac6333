#pragma once

#include "bundle/bundle.h"

#include <string>

namespace brask {

// The version pair of the helper that this build of the program installs,
// from the bundle's Info.json; a missing key, or one whose value is not a
// text, gives the empty text. Each owner makes its own copy.
struct KIVXPC {
  std::string ver;
  std::string bld;

  explicit KIVXPC(const bundle::Bundle& bundle);
  // The running program's own bundle.
  KIVXPC();
};

}  // namespace brask
