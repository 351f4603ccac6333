// Whether this program runs on a physical machine, and when not, which
// hypervisor's: the code the sign-up sends with its refusal and the
// diagnostics show. Asked once at start; cheap enough to ask again.
//
// Type codes: "0" no hypervisor known (also a machine that says it is
// virtual without saying whose), "1" VMware, "2" VirtualBox, "3" KVM or
// QEMU, "4" Hyper-V, "5" Xen, "6" Parallels, "7" Bhyve, "8" a container.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace machine {

struct MachineFacts {
  bool physical = true;
  std::string typeCode = "0";

  bool operator==(const MachineFacts&) const = default;
};

class MachineKind {
 public:
  virtual ~MachineKind() = default;
  virtual MachineFacts detect() const = 0;
};

// "physical" or "vm:<code>", the form of the BRASK_MACHINE_KIND override;
// nothing for any other text.
std::optional<MachineFacts> parseMachineKind(std::string_view text);

// The type code of a hypervisor or machine vendor text ("QEMU", "VMware,
// Inc.", "innotek GmbH", ...); nothing when the text names none.
std::optional<std::string> hypervisorCode(std::string_view vendorText);

// What `kind` detects, unless BRASK_MACHINE_KIND holds a valid override
// (tests and demos fix the answer with it); a malformed override is ignored.
MachineFacts detectMachine(const MachineKind& kind);

}  // namespace machine
