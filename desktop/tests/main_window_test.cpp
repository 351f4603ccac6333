#include "deep_link_plugin.h"
#include "main_window.h"
#include "published_plugins.h"

#include "embedding/method_channel.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <fstream>
#include <unistd.h>

namespace brask {
namespace {

namespace fs = std::filesystem;
using embedding::MethodResponse;
using embedding::testing::spinUntil;
using json = nlohmann::ordered_json;

// A main window over a bundle whose libApp.so is the test App library.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() : root_(fs::temp_directory_path() / ("main-window-test-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "Frameworks");
    fs::create_directories(root_ / "Resources");
    fs::create_symlink(TEST_APP_PATH, root_ / "Frameworks" / "libApp.so");
    std::ofstream(root_ / "Resources" / "Info.json")
        << R"({"CFBundleName":"Brask","CFBundleIdentifier":"com.tamblor.app","CFBundleShortVersionString":"1.4.2"})";
  }
  ~MainWindowTest() override { fs::remove_all(root_); }

  // Asks the test App to call `method` on `channel` of the program, and
  // returns the program's answer.
  MethodResponse callFromApp(MainWindow& window, const std::string& channel, const std::string& method) {
    embedding::MethodChannel app(window.viewController().messenger(), "brask.test/app");
    std::optional<MethodResponse> answer;
    app.invokeMethod("call_host", {{"channel", channel}, {"method", method}},
                     [&](const MethodResponse& response) { answer = response; });
    EXPECT_TRUE(spinUntil([&] { return answer.has_value(); })) << channel;
    return answer.value_or(MethodResponse::error("no_answer", std::nullopt, nullptr));
  }

  fs::path root_;
};

TEST_F(MainWindowTest, KeepsItsFrameAndHostsApp) {
  const QRect frame(40, 30, 420, 720);
  MainWindow window(frame, bundle::Bundle(root_), {}, {"Brask"});
  EXPECT_EQ(window.geometry(), frame);
  EXPECT_EQ(window.centralWidget(), &window.viewController());
  ASSERT_TRUE(spinUntil([&] { return window.findChild<QLabel*>("test_app_label") != nullptr; }));
  EXPECT_EQ(window.viewController().appState(), embedding::ViewController::AppState::running);
  EXPECT_EQ(window.windowTitle(), "Brask");
}

TEST_F(MainWindowTest, RegistersThePublishedPluginsAndTheChannelPlugins) {
  auto deepLinks = std::make_shared<DeepLinkPlugin>("kivrun://open/store");
  MainWindow window(MainWindow::defaultFrame(), bundle::Bundle(root_), {deepLinks}, {"Brask"});
  ASSERT_TRUE(
      spinUntil([&] { return window.viewController().appState() == embedding::ViewController::AppState::running; }));

  EXPECT_EQ(callFromApp(window, kDeepLinksChannel, "getInitialLink"), MethodResponse::success("kivrun://open/store"));
  EXPECT_EQ(callFromApp(window, kPackageInfoChannel, "getAll"),
            MethodResponse::success(json{
                {"appName", "Brask"}, {"packageName", "com.tamblor.app"}, {"version", "1.4.2"}, {"buildNumber", ""}}));
  // "print" needs neither the helper nor the engine.
  EXPECT_EQ(callFromApp(window, "com.kivrun.app/vpn", "print"), MethodResponse::success(nullptr));
  EXPECT_EQ(callFromApp(window, "com.kivrun.app/inAppUpdate", "init"), MethodResponse::notImplemented());
  EXPECT_EQ(callFromApp(window, "com.kivrun.app/inAppUpdate", "inAppUpdate"),
            MethodResponse::error("INVALID_ARGUMENT", "Invalid arguments", nullptr));
}

}  // namespace
}  // namespace brask
