#include "faults.h"

#include <charconv>
#include <sstream>

namespace hive {

namespace {

bool parse_switch(const std::string& word, bool& value) {
  if (word == "on") {
    value = true;
    return true;
  }
  if (word == "off") {
    value = false;
    return true;
  }
  return false;
}

}  // namespace

std::string apply_fault_command(fault_switches& faults, const std::string& command) {
  std::istringstream words(command);
  std::string name;
  std::string value;
  std::string extra;
  words >> name >> value;
  if (name.empty() || value.empty() || (words >> extra)) return "expected: NAME VALUE";
  if (name == "close-after") {
    std::uint64_t count = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (ec != std::errc() || end != value.data() + value.size()) return "close-after needs a byte count";
    faults.close_after = count;
    return "";
  }
  std::atomic<bool>* target = name == "refuse"     ? &faults.refuse
                              : name == "drop-dns" ? &faults.drop_dns
                              : name == "stall"    ? &faults.stall
                                                   : nullptr;
  if (target == nullptr) return "unknown switch " + name;
  bool on = false;
  if (!parse_switch(value, on)) return name + " needs on or off";
  *target = on;
  return "";
}

}  // namespace hive
