// The machine kind from made-up firmware and CPU files, and the override
// that tests and demos fix it with.
#include "machine/fake_machine_kind.h"
#include "machine/linux_machine_kind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace machine {
namespace {

// Stands in for the system's files: tests write the firmware texts under dir/dmi and the CPU
// information to dir/cpuinfo, and detect() reads them through the real Linux detector.
class MachineFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart that run at the same time in separate
    // processes.
    dir = std::filesystem::temp_directory_path() / ("machine-kind-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir / "dmi");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Opening truncates the file, so each case of a table replaces the texts of the case before.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text << "\n"; }
  // board_vendor and bios_vendor are never written here, so they read as empty and name no
  // hypervisor.
  MachineFacts detect() const { return LinuxMachineKind(dir / "dmi", dir / "cpuinfo").detect(); }

  std::filesystem::path dir;
};

// The two Microsoft rows show why the product counts: the vendor text matches nothing in either,
// then "Virtual Machine" lower-cased gives "4", while "Surface Laptop 5" matches nothing and,
// without the CPU flag, stays physical. The VMware row has no CPU flag, so the firmware text alone
// is enough.
TEST_F(MachineFiles, FirmwareTextsNameTheHypervisorAndTheCpuFlagMarksAnUnknownOne) {
  const struct {
    const char* name;
    const char* vendor;
    const char* product;
    const char* flags;
    MachineFacts facts;
  } cases[] = {
      {"a physical laptop", "LENOVO", "20XW0026GE", "fpu vme sse2 avx2", {true, "0"}},
      {"qemu", "QEMU", "Standard PC (Q35 + ICH9, 2009)", "fpu hypervisor", {false, "3"}},
      {"vmware", "VMware, Inc.", "VMware7,1", "fpu", {false, "1"}},
      {"virtualbox by its old maker", "innotek GmbH", "VirtualBox", "fpu", {false, "2"}},
      {"hyper-v by its product", "Microsoft Corporation", "Virtual Machine", "fpu hypervisor", {false, "4"}},
      {"a physical surface", "Microsoft Corporation", "Surface Laptop 5", "fpu sse2", {true, "0"}},
      {"unknown hypervisor", "Acme Cloud", "Instance", "fpu hypervisor sse2", {false, "0"}},
      {"no firmware texts", "", "", "", {true, "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("dmi/sys_vendor", c.vendor);
    write("dmi/product_name", c.product);
    // The "processor" line comes first so that the scan has to pass over a line that is not about
    // flags.
    write("cpuinfo", std::string("processor\t: 0\nflags\t\t: ") + c.flags);
    EXPECT_EQ(detect(), c.facts);
  }
}

TEST_F(MachineFiles, TheOverrideFixesTheAnswerAndAMalformedOneIsIgnored) {
  // No valid override in the table yields code "3", so a "3" in the result means the override was
  // ignored and the kind was asked.
  const FakeMachineKind virtualOne({false, "3"});
  const struct {
    const char* value;
    MachineFacts facts;
  } cases[] = {
      {"physical", {true, "0"}}, {"vm:5", {false, "5"}},   {"vm:0", {false, "0"}},
      {"vm:", {false, "3"}},     {"vm:kvm", {false, "3"}}, {"Physical", {false, "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("BRASK_MACHINE_KIND", c.value, 1);
    EXPECT_EQ(detectMachine(virtualOne), c.facts);
  }
  ::unsetenv("BRASK_MACHINE_KIND");
  // With the variable gone the kind's own answer comes through again, which shows that no earlier
  // override was remembered.
  EXPECT_EQ(detectMachine(virtualOne), (MachineFacts{false, "3"}));
}

}  // namespace
}  // namespace machine
