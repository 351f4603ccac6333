#include "rule.h"

namespace varnik {

bool rule::load(const std::string& pattern)
{
  try {
    expression_ = std::regex(pattern, std::regex::ECMAScript);
    loaded_ = true;
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}

bool rule::match(const std::string& text) const
{
  return loaded_ && std::regex_match(text, expression_);
}

}  // namespace varnik
