// Fallback documents: ordinary-looking HTML pages that carry enciphered host
// lists between the two marker words, the way public sites show them after
// their own escaping.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace backend {

inline constexpr const char* needleOpenMarker = "a2l2bmVlZGxl";
inline constexpr const char* needleCloseMarker = "L2tpdm5lZWRsZQ";

enum class PageStyle {
  plain,    // the block as it is, broken into lines
  html,     // "+", "/" and "=" as character entities, tags in between
  unicode,  // inside a script string, "+", "/" and "=" as backslash-u escapes
  unclosed  // the opening marker and the block, but no closing marker
};

// Throws std::invalid_argument for an unknown style name.
PageStyle pageStyleNamed(const std::string& name);

// One page; each block is a host list, joined by "|" and enciphered.
std::string fallbackPage(const std::string& title, const std::vector<std::vector<std::string>>& blocks, PageStyle style,
                         const std::array<unsigned char, 32>& key);

}  // namespace backend
