/*
 * Splitting into parts serves only to even out their number; the comparison walks the rejoined
 * strings, dots included, with one index in each. The indices can drift apart, since digit runs of
 * equal value may differ in length, so texts spelled differently, such as "1.02" and "1.2", can
 * compare as equal.
 */
#include "bundle/version_order.h"

#include <cctype>
#include <vector>

namespace bundle {
namespace {

// Yields at least one part: "" gives a single empty one, and "1." gives "1" and "".
std::vector<std::string> splitDots(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.')
      parts.emplace_back();
    else
      parts.back().push_back(c);
  }
  return parts;
}

std::string joinDots(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "." : "") + parts[i];
  return text;
}

// The cast matters because std::isdigit is undefined for negative char values.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Numeric ordering: runs of digits compare by value (leading zeros aside, a
// longer run is larger), everything else byte by byte.
int compareNumeric(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      // Skipping zeros stops at the last digit, so "000" becomes "0", not an empty run.
      std::size_t startA = i, startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const std::size_t lengthA = endA - startA, lengthB = endB - startB;
      // No number is computed, so long runs cannot overflow: "10" beats "9" by two digits to one.
      if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
      if (int c = a.compare(startA, lengthA, b, startB, lengthB); c != 0) return c < 0 ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

int compareDottedVersions(const std::string& a, const std::string& b) {
  std::vector<std::string> left = splitDots(a), right = splitDots(b);
  while (left.size() < right.size()) left.push_back("0");
  while (right.size() < left.size()) right.push_back("0");
  return compareNumeric(joinDots(left), joinDots(right));
}

}  // namespace bundle
