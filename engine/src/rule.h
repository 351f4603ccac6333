// One compiled regular expression (ECMAScript syntax, case-sensitive) that
// must match a whole text. Matching runs in time linear in the text and
// never recurses on it (RE2), so a hostile name cannot exhaust the stack.
//
// RE2 has no look-around. One form is still taken, because hosts use it to
// keep names out: a pattern that opens with a negative look-ahead, "^(?!X)Y",
// matches a text that X does not match from its start and that Y matches
// whole. Any other look-around (and any back-reference) does not compile.
#pragma once

#include <memory>
#include <string>

namespace re2 {
class RE2;
}

namespace varnik {

class rule {
public:
  rule();
  virtual ~rule();
  rule(const rule&) = delete;
  rule& operator=(const rule&) = delete;

  // Compiles `pattern` and replaces the expression. A pattern that does not
  // compile leaves the previous expression in force and returns false.
  virtual bool load(const std::string& pattern);
  // Whether the whole text matches (anchored, not a search).
  virtual bool match(const std::string& text) const;

private:
  // What the whole text must match, and what must not match at its start.
  std::unique_ptr<re2::RE2> whole_;
  std::unique_ptr<re2::RE2> refused_prefix_;
};

}  // namespace varnik
