// The configuration store of the tunnel provider system on this machine:
// what is saved is loaded again, a second save replaces, a broken store is
// an error and not an empty list.
#include "netext/linux_tunnel_provider_system.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using netext::LinuxTunnelProviderSystem;
using netext::TunnelProviderManager;

// The directory carries the process id, so test processes running side by side do not share a
// store. SetUp clears what an earlier run left but does not create the directory, so a first save
// starts with no "config" folder at all.
class LinuxTunnelProviderSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("netext-store-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    LinuxTunnelProviderSystem::Options options;
    options.storePath = (dir_ / "config" / "store.json").string();
    // No extension runs at this socket: every connection is disconnected.
    options.session.launch.socketPath = (dir_ / "none.sock").string();
    options.session.extensionUid = ::geteuid();
    system_ = LinuxTunnelProviderSystem::make(options);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns what the completion delivered, so it relies on the completion running before
  // loadAllFromPreferences returns. The lambda holds references to locals of this call, and a
  // completion that ran later would write to a dead stack frame.
  std::vector<std::shared_ptr<TunnelProviderManager>> load(std::optional<netext::NEError>* error = nullptr) {
    std::vector<std::shared_ptr<TunnelProviderManager>> loaded;
    system_->loadAllFromPreferences([&](auto managers, auto failure) {
      loaded = std::move(managers);
      if (error) *error = failure;
    });
    return loaded;
  }

  fs::path dir_;
  std::shared_ptr<LinuxTunnelProviderSystem> system_;
};

TEST_F(LinuxTunnelProviderSystemTest, SavedConfigurationsLoadAgainAndASecondSaveReplaces) {
  EXPECT_TRUE(load().empty());
  auto manager = system_->makeManager();
  EXPECT_EQ(manager->connection()->status(), netext::VPNStatus::invalid) << "never saved";
  manager->enabled = true;
  manager->protocolConfiguration = netext::TunnelProviderProtocol{"KIVrun", false};
  manager->localizedDescription = "KIVrun";
  // Starts out holding an error, so the check below passes only if the completion really ran and
  // cleared it.
  std::optional<netext::NEError> saved{netext::NEError{}};
  manager->saveToPreferences([&](auto error) { saved = error; });
  ASSERT_FALSE(saved);
  EXPECT_FALSE(manager->identifier.empty());
  // The mask drops the set-id and sticky bits. What is left must be exactly 0600, so neither group
  // nor others can read the store.
  EXPECT_EQ(fs::status(dir_ / "config" / "store.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  manager->enabled = false;
  manager->saveToPreferences([](auto) {});
  // Loading makes new manager objects, so the values compared below come from the store and not
  // from the object that was saved.
  auto loaded = load();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->identifier, manager->identifier);
  EXPECT_FALSE(loaded[0]->enabled);
  ASSERT_TRUE(loaded[0]->protocolConfiguration);
  EXPECT_EQ(loaded[0]->protocolConfiguration->serverAddress, "KIVrun");
  EXPECT_FALSE(loaded[0]->protocolConfiguration->disconnectOnSleep);
  EXPECT_EQ(loaded[0]->localizedDescription, "KIVrun");
  // One session per configuration, whatever object asks.
  EXPECT_EQ(loaded[0]->connection(), manager->connection());
  // Saving moved the status on from the invalid seen at the top, though no extension runs.
  EXPECT_EQ(loaded[0]->connection()->status(), netext::VPNStatus::disconnected);
}

TEST_F(LinuxTunnelProviderSystemTest, ABrokenStoreFailsLoadingAndSaving) {
  fs::create_directories(dir_ / "config");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before anything reads it.
  std::ofstream(dir_ / "config" / "store.json") << "{not json";
  std::optional<netext::NEError> error;
  EXPECT_TRUE(load(&error).empty());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, netext::kVPNErrorConfigurationReadWriteFailed);
  // Empty at first, the reverse of the test above: here only a completion that ran with an error
  // can satisfy the check.
  std::optional<netext::NEError> saved;
  system_->makeManager()->saveToPreferences([&](auto failure) { saved = failure; });
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->description.find("cannot read"), std::string::npos);
  // Nothing the user had is overwritten.
  std::ifstream file(dir_ / "config" / "store.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "{not json");
}

}  // namespace
