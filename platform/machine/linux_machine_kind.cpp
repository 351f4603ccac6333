/*
 * Reads the firmware texts and the CPU flags as plain files and derives the machine's facts from
 * them. detect() hands each firmware text to hypervisorCode and stops at the first known one; the
 * CPU flags are scanned only when none is known. A file that cannot be read counts as empty, so
 * with nothing readable the answer is a physical machine.
 */
#include "machine/linux_machine_kind.h"

#include <fstream>
#include <sstream>

namespace machine {

namespace {

std::string firstLineOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether a "flags" line of the CPU information lists "hypervisor".
bool cpuSaysVirtual(const std::filesystem::path& cpuInfo) {
  std::ifstream in(cpuInfo);
  std::string line;
  while (std::getline(in, line)) {
    // The first "flags" line decides and later ones are not read. From "flags : fpu hypervisor"
    // the words after the colon are compared whole; a line without a colon yields no words.
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') == std::string::npos ? line.size() : line.find(':') + 1));
    std::string word;
    while (words >> word)
      if (word == "hypervisor") return true;
    return false;
  }
  return false;
}

}  // namespace

LinuxMachineKind::LinuxMachineKind(std::filesystem::path dmiDir, std::filesystem::path cpuInfo)
    : dmiDir_(std::move(dmiDir)), cpuInfo_(std::move(cpuInfo)) {}

MachineFacts LinuxMachineKind::detect() const {
  for (const char* name : {"sys_vendor", "product_name", "board_vendor", "bios_vendor"})
    if (const auto code = hypervisorCode(firstLineOf(dmiDir_ / name))) return {false, *code};
  if (cpuSaysVirtual(cpuInfo_)) return {false, "0"};
  return {true, "0"};
}

}  // namespace machine
