/*
 * Runs Bundle against a real folder tree under the temporary directory, rebuilt for each fixture
 * test. Info.json has to be written before a Bundle is constructed, because the constructor reads
 * it; plug-in presence is looked up on disk at each call, so a folder may appear later. The last
 * test needs no tree and compares against the running executable.
 */
#include "bundle/bundle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace bundle {
namespace {

namespace fs = std::filesystem;

class BundleTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running side by side in separate folders; clearing first
  // drops leftovers from an earlier run with the same id.
  BundleTest() : root_(fs::temp_directory_path() / ("bundle-test-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "Resources");
  }
  ~BundleTest() override { fs::remove_all(root_); }

  // The temporary stream closes at the end of the statement, so a Bundle made next reads the whole
  // text.
  void writeInfo(const std::string& text) { std::ofstream(root_ / "Resources" / "Info.json") << text; }

  fs::path root_;
};

TEST_F(BundleTest, ReadsInfoKeysAsTexts) {
  writeInfo(R"({"CFBundleIdentifier":"com.tamblor.app","HelperCFBundleShortVersionString":"1.2.0",
               "HelperCFBundleVersion":"","CFBundleVersion":7})");
  Bundle bundle(root_);
  EXPECT_EQ(bundle.infoError(), "");
  EXPECT_EQ(bundle.bundleIdentifier(), "com.tamblor.app");
  EXPECT_EQ(bundle.infoString("HelperCFBundleShortVersionString"), "1.2.0");
  EXPECT_EQ(bundle.infoString("HelperCFBundleVersion"), "") << "an empty text is present, not absent";
  EXPECT_EQ(bundle.infoString("CFBundleVersion"), std::nullopt) << "a number is not a text";
  EXPECT_EQ(bundle.infoString("Missing"), std::nullopt);
}

TEST_F(BundleTest, UnreadableInfoLeavesEveryKeyAbsentAndSaysWhy) {
  // Three texts that open but give no object: nothing at all, a valid array, and an object cut off
  // before its value.
  for (const char* text : {"", "[1,2]", "{\"CFBundleIdentifier\":"}) {
    writeInfo(text);
    Bundle bundle(root_);
    EXPECT_NE(bundle.infoError().find("Info.json"), std::string::npos) << text;
    EXPECT_EQ(bundle.bundleIdentifier(), "") << text;
  }
  fs::remove(root_ / "Resources" / "Info.json");
  EXPECT_NE(Bundle(root_).infoError().find("cannot read"), std::string::npos);
}

TEST_F(BundleTest, FoldersAndPacketTunnelPresence) {
  Bundle bundle(root_);
  EXPECT_EQ(bundle.privateFrameworksPath(), root_ / "Frameworks");
  EXPECT_EQ(bundle.resourcePath(), root_ / "Resources");
  EXPECT_FALSE(bundle.hasPlugIn("PacketTunnel.appex"));
  fs::create_directories(bundle.builtInPlugInsPath() / "PacketTunnel.appex");
  EXPECT_TRUE(bundle.hasPlugIn("PacketTunnel.appex"));
}

TEST(BundleOfExecutableTest, RootIsTheProgramsFolder) {
  EXPECT_EQ(Bundle::ofExecutable().root(), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace bundle
