#include "rule.h"

#include <re2/re2.h>

#include <optional>

namespace varnik {

namespace {

// Bytes are characters, as in the ECMAScript matcher over char this
// replaces: a name with bytes above 127 matches byte for byte.
re2::RE2::Options options()
{
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_case_sensitive(true);
  o.set_log_errors(false);
  // Room for the DFA of a long rule list (1,000 domains and more): with the
  // default budget the matcher runs out of it and falls back to a far
  // slower engine on every name. The memory is taken as names are matched.
  o.set_max_mem(int64_t{64} << 20);
  return o;
}

std::unique_ptr<re2::RE2> compile(const std::string& pattern)
{
  auto expression = std::make_unique<re2::RE2>(pattern, options());
  if (!expression->ok())
    return nullptr;
  return expression;
}

// Walks the pattern from `from` and calls `at` (index, character, depth of
// groups around it) for each character outside escapes and bracket
// expressions, until `at` returns true. The index where it stopped, or
// nothing when it never did.
template <class F>
std::optional<size_t> scan(const std::string& pattern, size_t from, F at)
{
  int depth = 0;
  bool in_brackets = false;
  for (size_t i = from; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (in_brackets) {
      if (c == ']')
        in_brackets = false;
      continue;
    }
    if (c == '[') {
      in_brackets = true;
      // A ']' right after '[' or "[^" is a member, not the end.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^')
        ++i;
      if (i + 1 < pattern.size() && pattern[i + 1] == ']')
        ++i;
      continue;
    }
    if (c == ')')
      --depth;
    if (at(i, c, depth))
      return i;
    if (c == '(')
      ++depth;
  }
  return std::nullopt;
}

// The index of the ')' that closes the group opening at `open`.
std::optional<size_t> group_end(const std::string& pattern, size_t open)
{
  return scan(pattern, open, [](size_t, char c, int depth) { return c == ')' && depth == 0; });
}

// Whether the pattern from `from` on is an alternation at its top level.
bool alternation_from(const std::string& pattern, size_t from)
{
  return scan(pattern, from, [](size_t, char c, int depth) { return c == '|' && depth == 0; })
      .has_value();
}

}  // namespace

rule::rule() = default;
rule::~rule() = default;

bool rule::load(const std::string& pattern)
{
  std::unique_ptr<re2::RE2> whole;
  std::unique_ptr<re2::RE2> refused;
  constexpr std::string_view lookahead = "^(?!";
  if (pattern.compare(0, lookahead.size(), lookahead) == 0) {
    // "^(?!X)Y|Z" would leave Z outside the look-ahead: not this form.
    const std::optional<size_t> end = group_end(pattern, 1);
    if (!end || alternation_from(pattern, *end + 1))
      return false;
    refused = compile(pattern.substr(lookahead.size(), *end - lookahead.size()));
    whole = compile(pattern.substr(*end + 1));
    if (!refused)
      return false;
  } else {
    whole = compile(pattern);
  }
  if (!whole)
    return false;
  whole_ = std::move(whole);
  refused_prefix_ = std::move(refused);
  return true;
}

bool rule::match(const std::string& text) const
{
  if (!whole_)
    return false;
  if (refused_prefix_ &&
      refused_prefix_->Match(text, 0, text.size(), re2::RE2::ANCHOR_START, nullptr, 0))
    return false;
  return re2::RE2::FullMatch(text, *whole_);
}

}  // namespace varnik
