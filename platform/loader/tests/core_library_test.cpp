// The engine loader: one table for the whole interface, partial engines
// refused with what they lack, and root never mapping a library from a
// place another user can change.
#include "loader/core_library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using loader::CoreLibrary;

// RTLD_NOLOAD makes dlopen return a handle only for a library already in the process, so asking
// does not map it. Such a handle adds a reference, which dlclose gives back.
bool mapped(const fs::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

class CoreLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brask-loader-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, since copy_file fails on
    // a target that exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Set outright so that the umask has no say: the root chain test needs a folder that neither
    // group nor others can write until it opens it itself.
    fs::permissions(dir_, fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A copy of the partial engine under its own name, so that each case maps
  // (or does not map) a library of its own.
  fs::path copy(const std::string& name) {
    const fs::path path = dir_ / name;
    fs::copy_file(PARTIAL_CORE_PATH, path);
    // copy_file takes over the source's mode, so a group-writable build result would otherwise be
    // refused for the wrong reason.
    fs::permissions(path, fs::perms(0644));
    return path;
  }

  fs::path dir_;
};

TEST_F(CoreLibraryTest, ResolvesTheInterfaceOnceAndRefusesWhatARequiredFunctionLacks) {
  CoreLibrary enough(copy("enough.so").string(), {"TunnelVersion", "TunnelInit"}, CoreLibrary::Trust::anyPath);
  EXPECT_EQ(enough.functions().TunnelVersion, nullptr);
  ASSERT_EQ(enough.load(), std::nullopt);
  ASSERT_NE(enough.functions().TunnelVersion, nullptr);
  EXPECT_STREQ(enough.functions().TunnelVersion(), "10.0.14");
  EXPECT_EQ(enough.functions().TunnelOn, nullptr) << "not required, not there";

  const fs::path partial = copy("partial.so");
  // The engine has TunnelInit, so the message names just the other three, in the order they are
  // required here.
  CoreLibrary helper(partial.string(), {"TunnelInit", "TunnelOption", "TunnelOn", "ProxyOff"},
                     CoreLibrary::Trust::anyPath);
  EXPECT_EQ(helper.load(), "engine " + partial.string() + " is incomplete: it has no TunnelOption, TunnelOn, ProxyOff");
  EXPECT_FALSE(helper.loaded());
  // The library does export TunnelInit, so a null pointer here shows that the refusal emptied the
  // whole table, not just the missing entries.
  EXPECT_EQ(helper.functions().TunnelInit, nullptr) << "nothing of a refused engine is left to call";

  // With nothing required, the failure can only come from the file not being there.
  CoreLibrary missing((dir_ / "none.so").string(), {}, CoreLibrary::Trust::anyPath);
  ASSERT_TRUE(missing.load());
  EXPECT_NE(missing.load()->find("engine load " + (dir_ / "none.so").string()), std::string::npos);
}

TEST_F(CoreLibraryTest, RootLoadsOnlyFromAChainRootAloneCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "the chain is checked when the process is root";
  const fs::path trusted = copy("trusted.so");
  CoreLibrary good(trusted.string(), {"TunnelInit"}, CoreLibrary::Trust::rootChain);
  EXPECT_EQ(good.load(), std::nullopt);

  const fs::path users = copy("users.so");
  // Any owner but 0 would do. The folder stays root's, so the file alone causes the refusal.
  ASSERT_EQ(::chown(users.c_str(), 65534, 65534), 0);
  CoreLibrary replaced(users.string(), {"TunnelInit"}, CoreLibrary::Trust::rootChain);
  auto refused = replaced.load();
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "engine " + users.string() + " refused: " + users.string() + " is not owned by root");
  EXPECT_FALSE(mapped(users)) << "a refused library is never mapped, so none of its code ran";

  const fs::path open = copy("open.so");
  // The file keeps root as owner and mode 0644; only its folder becomes group-writable, which is
  // enough to let someone swap the file.
  fs::permissions(dir_, fs::perms(0775));
  CoreLibrary groupWritable(open.string(), {"TunnelInit"}, CoreLibrary::Trust::rootChain);
  ASSERT_TRUE(groupWritable.load());
  EXPECT_NE(groupWritable.load()->find("can be written by others than root"), std::string::npos);
  EXPECT_FALSE(mapped(open));

  // The program's own copy is loaded from wherever its bundle lies.
  CoreLibrary inProcess(open.string(), {"TunnelInit"}, CoreLibrary::Trust::anyPath);
  // The file just refused loads under anyPath, so the refusal came from the trust rule and not
  // from the file. This load maps it, which is why mapped(open) is asked before.
  EXPECT_EQ(inProcess.load(), std::nullopt);
}

}  // namespace
