/*
 * Turns texts into machine facts: an override's text through parseMachineKind, a vendor's or
 * product's text through hypervisorCode. detectMachine ties the override to a detector: it reads
 * the environment on each call and asks the given kind only when no valid override is set. Nothing
 * is kept between calls.
 */
#include "machine/machine_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace machine {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  // The character goes through unsigned char because tolower is undefined for negative values,
  // which bytes above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<MachineFacts> parseMachineKind(std::string_view text) {
  if (text == "physical") return MachineFacts{true, "0"};
  constexpr std::string_view prefix = "vm:";
  // substr clamps to the text's length, so a text shorter than the prefix just compares unequal.
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view code = text.substr(prefix.size());
  // "vm:5" gives the code "5", while "vm:" and "vm:kvm" give nothing. The digits are not checked
  // against the known codes, so "vm:99" is accepted as "99".
  if (code.empty() || !std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  return MachineFacts{false, std::string(code)};
}

std::optional<std::string> hypervisorCode(std::string_view vendorText) {
  // Matched on the lower-cased text, first match wins. Hyper-V is known by
  // its product name alone: its vendor text is the one of Microsoft's own
  // physical machines.
  static const std::array<std::pair<const char*, const char*>, 10> table{{
      {"vmware", "1"},
      {"virtualbox", "2"},
      {"innotek", "2"},
      {"qemu", "3"},
      {"kvm", "3"},
      {"virtual machine", "4"},
      {"xen", "5"},
      {"parallels", "6"},
      {"bhyve", "7"},
      {"docker", "8"},
  }};
  const std::string text = lowered(vendorText);
  for (const auto& [word, code] : table)
    if (text.find(word) != std::string::npos) return std::string(code);
  return std::nullopt;
}

MachineFacts detectMachine(const MachineKind& kind) {
  if (const char* fixed = std::getenv("BRASK_MACHINE_KIND"))
    if (const auto facts = parseMachineKind(fixed)) return *facts;
  return kind.detect();
}

}  // namespace machine
