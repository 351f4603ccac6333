// The Linux answer: the firmware's vendor and product texts
// (/sys/class/dmi/id: sys_vendor, product_name, board_vendor, bios_vendor)
// name the hypervisor; without a known name there, the CPU's "hypervisor"
// flag (/proc/cpuinfo) still marks a virtual machine of unknown type.
#pragma once

#include <filesystem>

#include "machine/machine_kind.h"

namespace machine {

class LinuxMachineKind final : public MachineKind {
 public:
  explicit LinuxMachineKind(std::filesystem::path dmiDir = "/sys/class/dmi/id",
                            std::filesystem::path cpuInfo = "/proc/cpuinfo");
  MachineFacts detect() const override;

 private:
  std::filesystem::path dmiDir_;
  std::filesystem::path cpuInfo_;
};

}  // namespace machine
