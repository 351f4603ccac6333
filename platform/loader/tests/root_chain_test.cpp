// Which paths root may run or load: a table of chains laid out under a
// root-owned folder of the test's own, each changed in one way.
#include "loader/root_chain.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lays out root_/bundle/Frameworks/libcore.so as a chain that passes, so that a test can spoil one
// link of it and know what the refusal is about.
class RootChain : public ::testing::Test {
 protected:
  void SetUp() override {
    // Giving files to another user takes root. A skip in SetUp also keeps the test body from
    // running.
    if (::geteuid() != 0) GTEST_SKIP() << "the chains are laid out with root's and another user's files";
    // Under /tmp, which is root's, writable by all, and sticky.
    root_ = fs::temp_directory_path() / ("brask-chain-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bundle" / "Frameworks");
    // Modes are set one by one because create_directories applies the umask, and a loose umask
    // would make the unchanged chain fail.
    fs::permissions(root_, fs::perms(0755));
    fs::permissions(root_ / "bundle", fs::perms(0755));
    fs::permissions(root_ / "bundle" / "Frameworks", fs::perms(0755));
    std::ofstream(file()) << "code";
    fs::permissions(file(), fs::perms(0644));
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too, when root_ is still empty; the
    // error_code overload reports trouble without throwing.
    std::error_code error;
    fs::remove_all(root_, error);
  }
  fs::path file() const { return root_ / "bundle" / "Frameworks" / "libcore.so"; }

  fs::path root_;
};

TEST_F(RootChain, OnlyAChainRootAloneCanChangePasses) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& file)> change;
    const char* refusal;  // part of the answer, or null when the chain passes
  };
  const Case cases[] = {
      {"root's files, 0755 folders, 0644 file", [](auto&, auto&) {}, nullptr},
      {"the file belongs to a user",
       [](auto&, const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); },
       "libcore.so is not owned by root"},
      {"the file is group-writable", [](auto&, const fs::path& file) { fs::permissions(file, fs::perms(0664)); },
       "libcore.so can be written by others than root"},
      {"a folder of the chain belongs to a user",
       [](const fs::path& root, auto&) { ASSERT_EQ(::chown((root / "bundle").c_str(), 65534, 65534), 0); },
       "/bundle is not owned by root"},
      {"a folder of the chain is group-writable",
       [](const fs::path& root, auto&) { fs::permissions(root / "bundle", fs::perms(0775)); },
       "/bundle can be written by others than root"},
      {"a user-writable folder with the sticky bit of a user",
       [](const fs::path& root, auto&) {
         // The sticky bit does not bind the folder's owner, who may still rename or remove what is
         // in it. So the bit excuses open write permission only where root owns the folder.
         fs::permissions(root / "bundle", fs::perms(01777));
         ASSERT_EQ(::chown((root / "bundle").c_str(), 65534, 65534), 0);
       },
       "/bundle is not owned by root"},
      {"the file is a link to a root-owned file",
       [](auto&, const fs::path& file) {
         // The target keeps root as owner and mode 0644, so following the link would find nothing
         // wrong; the link itself has to be noticed.
         fs::rename(file, file.string() + ".real");
         fs::create_symlink(file.string() + ".real", file);
       },
       "libcore.so is a symbolic link"},
      {"a folder of the chain is a link to a root-owned folder",
       [](const fs::path& root, auto&) {
         // The full path still leads to the same file after this, through a link in the middle
         // instead of at the end.
         fs::rename(root / "bundle", root / "real");
         fs::create_symlink(root / "real", root / "bundle");
       },
       "/bundle is a symbolic link"},
      {"the file is a folder",
       [](auto&, const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       "libcore.so is not a regular file"},
  };
  // Each case starts from a freshly built tree, or the chown or link of one case would decide the
  // next. TearDown comes first because the fixture, or the case before, has already laid one out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.change(root_, file());
    const auto answer = loader::checkRootChain(file().string());
    if (!c.refusal) {
      EXPECT_EQ(answer, std::nullopt);
      continue;
    }
    ASSERT_TRUE(answer);
    // The answer holds the full path, which changes with the process id, so only its fixed tail is
    // looked for.
    EXPECT_NE(answer->find(c.refusal), std::string::npos) << *answer;
  }
}

TEST_F(RootChain, PathsThatNameNoChainAreRefused) {
  // In turn: a relative path, no path, a folder instead of a file, a path that goes back up
  // through "..", and a file that does not exist. The fourth would resolve to the good file, so it
  // is its form that is refused.
  const std::vector<std::string> paths = {"bundle/Frameworks/libcore.so", "", "/",
                                          (root_ / "bundle" / ".." / "bundle" / "Frameworks" / "libcore.so").string(),
                                          (root_ / "missing.so").string()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(loader::checkRootChain(path));
  }
  // A doubled slash and a "." add no folder to the chain, so this spelling passes like the plain
  // one.
  EXPECT_EQ(loader::checkRootChain(root_.string() + "//bundle/./Frameworks/libcore.so"), std::nullopt);
}

}  // namespace
