#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brask {

// What one launch of the program asks for: to open a link, or (without one)
// to be shown. A later launch hands it to the running program and ends.
struct LaunchRequest {
  std::optional<std::string> link;

  // The first argument after the program path that is an absolute URL (a
  // scheme, "://" and more); options beginning with "-" are `App`'s.
  static LaunchRequest fromArguments(const std::vector<std::string>& arguments);

  // One line of JSON: {"request":"show"} or {"request":"link","link":...}.
  std::string encode() const;
  static std::optional<LaunchRequest> decode(const std::string& line);

  bool operator==(const LaunchRequest&) const = default;
};

}  // namespace brask
