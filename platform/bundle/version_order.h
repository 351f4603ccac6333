#pragma once

#include <string>

namespace bundle {

// Orders two dotted version texts ("1.2.10", "5"): the shorter is padded
// with "0" components, then both compare over their whole length with
// numeric ordering (runs of decimal digits by their value, everything else
// byte by byte). Returns -1 when `a` is older, 0 when the same, 1 when newer.
int compareDottedVersions(const std::string& a, const std::string& b);

}  // namespace bundle
