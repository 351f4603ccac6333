// A machine kind that answers what the test set.
#pragma once

#include "machine/machine_kind.h"

namespace machine {

class FakeMachineKind final : public MachineKind {
 public:
  explicit FakeMachineKind(MachineFacts facts = {}) : facts(std::move(facts)) {}
  MachineFacts detect() const override { return facts; }

  MachineFacts facts;
};

}  // namespace machine
