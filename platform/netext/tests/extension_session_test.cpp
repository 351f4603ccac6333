// The program's link to the packet-tunnel extension against the extension's
// own end in this process, over a real Unix socket: status on attach and on
// change, messages with any bytes, the end of the link, and refused peers.
#include "netext/extension_session.h"
#include "netext/provider_listener.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using netext::ExtensionSession;
using netext::ProviderListener;
using netext::VPNStatus;

// Waits (bounded) until `done` holds.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class ExtensionSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("netext-session-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    socket_ = (dir_ / "extension.sock").string();
  }
  void TearDown() override {
    session_.reset();
    if (listener_) listener_->stop();
    fs::remove_all(dir_);
  }

  void listen(xpc::PeerPolicy policy = [](const xpc::PeerCredentials&) { return std::nullopt; }) {
    ProviderListener::Handlers handlers;
    handlers.start = [this](const netext::StartOptions& options) {
      starts_ += 1;
      startOptions_ = options;
    };
    handlers.stop = [this] { stops_ += 1; };
    handlers.message = [](const std::string& data, std::function<void(std::optional<std::string>)> answer) {
      // "none" gets an answer without data; anything else comes back reversed.
      if (data == "none") return answer(std::nullopt);
      answer(std::string(data.rbegin(), data.rend()));
    };
    listener_ = std::make_unique<ProviderListener>(socket_, std::move(policy), handlers);
    ASSERT_EQ(listener_->start(), std::nullopt);
  }

  void attach(uid_t extensionUid = ::geteuid()) {
    ExtensionSession::Options options;
    options.launch.socketPath = socket_;
    options.launch.installerTool = (dir_ / "no-installer").string();
    options.extensionUid = extensionUid;
    options.log = [](const std::string&) {};
    session_ = ExtensionSession::make(options, [this](const std::shared_ptr<netext::VPNConnection>& connection) {
      lastAnnounced_ = connection->status();
    });
  }

  // Sends one message and waits for its answer.
  std::optional<std::string> ask(const std::string& data) {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    std::optional<std::string> answer;
    EXPECT_EQ(session_->sendProviderMessage(data,
                                            [&](std::optional<std::string> bytes) {
                                              std::lock_guard lock(mutex);
                                              answer = std::move(bytes);
                                              answered = true;
                                              done.notify_all();
                                            }),
              std::nullopt);
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(10), [&] { return answered; });
    EXPECT_TRUE(answered);
    return answer;
  }

  fs::path dir_;
  std::string socket_;
  std::unique_ptr<ProviderListener> listener_;
  std::shared_ptr<ExtensionSession> session_;
  std::atomic<int> starts_{0}, stops_{0};
  netext::StartOptions startOptions_;
  std::atomic<VPNStatus> lastAnnounced_{VPNStatus::invalid};
};

TEST_F(ExtensionSessionTest, AttachesToARunningTunnelAndFollowsItsStatus) {
  listen();
  listener_->publishStatus(VPNStatus::connected);
  attach();
  // A tunnel that outlived the program's last run is connected at once.
  EXPECT_EQ(session_->status(), VPNStatus::connected);
  ASSERT_TRUE(eventually([&] { return listener_->linkCount() == 1; }));
  listener_->publishStatus(VPNStatus::disconnecting);
  listener_->publishStatus(VPNStatus::disconnected);
  ASSERT_TRUE(eventually([&] { return session_->status() == VPNStatus::disconnected; }));
  EXPECT_EQ(lastAnnounced_, VPNStatus::disconnected);

  // A start while linked goes to the running extension, with its options.
  EXPECT_EQ(session_->startVPNTunnel({{"app", "brask"}, {"ip", "198.18.0.1"}}), std::nullopt);
  EXPECT_EQ(session_->status(), VPNStatus::connecting);
  ASSERT_TRUE(eventually([&] { return starts_ == 1; }));
  EXPECT_EQ(startOptions_.at("ip"), "198.18.0.1");
  session_->stopVPNTunnel();
  EXPECT_TRUE(eventually([&] { return stops_ == 1; }));
}

TEST_F(ExtensionSessionTest, MessagesCarryAnyBytesAndTheEndOfTheLinkAnswersTheWaitingOnes) {
  listen();
  attach();
  const std::string bytes("{\"cmd\": \"x\"}\0\xff\xfe\n", 17);
  EXPECT_EQ(ask(bytes), std::string(bytes.rbegin(), bytes.rend()));
  EXPECT_EQ(ask("none"), std::nullopt);

  listener_->stop();
  ASSERT_TRUE(eventually([&] { return session_->sendProviderMessage("late", [](auto) {}).has_value(); }))
      << "a message without an extension is refused at once";
  auto refused =
      session_->sendProviderMessage("late", [](auto) { ADD_FAILURE() << "a refused message is not answered"; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, netext::kVPNErrorConnectionFailed);
  EXPECT_EQ(session_->status(), VPNStatus::disconnected);
}

TEST_F(ExtensionSessionTest, ARefusedPeerOrAForeignSocketGivesNoLink) {
  listen([](const xpc::PeerCredentials& peer) -> std::optional<std::string> {
    return "uid " + std::to_string(peer.uid) + " is not allowed";
  });
  attach();
  EXPECT_EQ(session_->status(), VPNStatus::disconnected);
  EXPECT_TRUE(session_->sendProviderMessage("x", [](auto) {}).has_value());
  // A start then has to launch an extension, which is not there: the
  // status goes back to disconnected.
  EXPECT_EQ(session_->startVPNTunnel({}), std::nullopt);
  EXPECT_TRUE(eventually([&] { return session_->status() == VPNStatus::disconnected; }));
  EXPECT_EQ(starts_, 0);

  // A socket that another user owns is not the extension's.
  session_.reset();
  listener_->stop();
  listen();
  attach(::geteuid() + 1);
  EXPECT_EQ(session_->status(), VPNStatus::disconnected);
  EXPECT_EQ(listener_->linkCount(), 0u);
}

}  // namespace
