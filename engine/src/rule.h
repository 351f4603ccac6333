// One compiled regular expression (ECMAScript grammar, case-sensitive) that
// must match a whole text.
#pragma once

#include <regex>
#include <string>

namespace varnik {

class rule {
public:
  virtual ~rule() = default;

  // Compiles `pattern` and replaces the expression. A pattern that does not
  // compile leaves the previous expression in force and returns false.
  virtual bool load(const std::string& pattern);
  // Whether the whole text matches (anchored, not a search).
  virtual bool match(const std::string& text) const;

private:
  std::regex expression_;
  bool loaded_ = false;
};

}  // namespace varnik
