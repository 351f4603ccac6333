// Which back end the VPN channel plug-in of the running program takes: the
// tunnel manager over the tunnel provider when the bundle holds the
// packet-tunnel extension, the helper otherwise.
#include "vpn_plugin.h"

#include "helper_backend_vpn_manager.h"
#include "tunnel_provider_vpn_manager.h"

#include "bundle/bundle.h"
#include "dispatch/fake_scheduler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(VPNPluginBackend, TheExtensionInTheBundleSelectsTheTunnelManager) {
  const fs::path root = fs::temp_directory_path() / ("brask-backend-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "Resources");
  std::ofstream(root / "Resources" / "Info.json") << R"({"CFBundleIdentifier": "com.tamblor.app"})";
  dispatch::FakeScheduler main;

  auto helper = brask::VPNPlugin::defaultOptions(main, bundle::Bundle(root));
  EXPECT_FALSE(helper.hasPacketTunnel);
  EXPECT_TRUE(std::dynamic_pointer_cast<brask::HelperBackendVPNManager>(helper.vpn));

  fs::create_directories(root / "PlugIns" / "PacketTunnel.appex");
  auto extension = brask::VPNPlugin::defaultOptions(main, bundle::Bundle(root));
  EXPECT_TRUE(extension.hasPacketTunnel);
  EXPECT_TRUE(std::dynamic_pointer_cast<brask::TunnelProviderVPNManager>(extension.vpn));
  fs::remove_all(root);
}

}  // namespace
