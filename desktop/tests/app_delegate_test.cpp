/*
 * Tests the application delegate in three areas: how long quitting waits for the helper's
 * turn-off, when hidden windows are shown again, and how deep links travel to the app. The quit
 * tests put a fake helper behind the delegate and tell the endings of the wait apart by elapsed
 * time. The deep-link tests run the plug-in over a connected messenger pair, with the fixture as
 * the receiving end that collects links in order of arrival. Replies there are awaited by spinning
 * until they come.
 */
#include "app_delegate.h"
#include "deep_link_plugin.h"
#include "published_plugins.h"

#include "embedding/method_channel.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <thread>

namespace brask {
namespace {

using embedding::testing::spinUntil;
using namespace std::chrono_literals;

// A helper back end that answers the quit-time turn-off at once, later from
// its own thread, or never.
class FakeHelper : public ExitTurnOff {
 public:
  enum class Answer { atOnce, fromThread, never };

  FakeHelper(bool packetTunnel, Answer answer) : packetTunnel_(packetTunnel), answer_(answer) {}
  // A std::thread destroyed while joinable ends the process, so the late answer is waited for
  // here.
  ~FakeHelper() override {
    if (thread_.joinable()) thread_.join();
  }

  bool hasPacketTunnel() const override { return packetTunnel_; }

  void turnOffForExit(std::function<void()> done) override {
    // Counted on the caller's thread before any answer; the worker thread does not touch it, so
    // the test can read it without a lock.
    ++calls;
    if (answer_ == Answer::atOnce) done();
    if (answer_ == Answer::fromThread) {
      // Takes its own copy of the callback, since the parameter is gone by the time the sleep
      // ends.
      thread_ = std::thread([done] {
        std::this_thread::sleep_for(200ms);
        done();
      });
    }
    // Answer::never keeps `done` nowhere, like a helper that went away.
  }

  int calls = 0;

 private:
  bool packetTunnel_;
  Answer answer_;
  std::thread thread_;
};

struct QuitCase {
  // Becomes the suffix of the generated test's name, so it must be unique and consist of letters,
  // digits and underscores.
  const char* name;
  bool packetTunnel;
  FakeHelper::Answer answer;
  int expectedCalls;
  bool waitsTheFullDeadline;
};

class QuitTest : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitTest, TurnOffWaitsForTheHelperAtMostFiveSeconds) {
  const QuitCase& c = GetParam();
  AppDelegate delegate(nullptr);
  auto helper = std::make_shared<FakeHelper>(c.packetTunnel, c.answer);
  delegate.setExitTurnOff(helper);
  // Taken after the setup, so that only the quit itself is measured.
  const auto started = std::chrono::steady_clock::now();
  delegate.applicationWillTerminate();
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(helper->calls, c.expectedCalls);
  // Which of the two endings of the wait happened, not how fast: the full
  // wait cannot be shorter than its deadline, and an answered one returns
  // on the answer, well before it.
  if (c.waitsTheFullDeadline) {
    EXPECT_GE(waited, AppDelegate::kExitTurnOffWait);
  } else {
    EXPECT_LT(waited, AppDelegate::kExitTurnOffWait);
  }
}

// The packet-tunnel case is paired with a helper that never answers and expects 0 calls, so a
// turn-off requested by mistake shows in the count. The threaded case answers after 200 ms, which
// has to stay well below kExitTurnOffWait for its upper bound to hold.
INSTANTIATE_TEST_SUITE_P(
    Backends, QuitTest,
    ::testing::Values(QuitCase{"packet_tunnel_needs_no_turn_off", true, FakeHelper::Answer::never, 0, false},
                      QuitCase{"helper_answers_at_once", false, FakeHelper::Answer::atOnce, 1, false},
                      QuitCase{"helper_answers_from_its_queue", false, FakeHelper::Answer::fromThread, 1, false},
                      QuitCase{"helper_never_answers", false, FakeHelper::Answer::never, 1, true}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

// With no turn-off back end set, there is nothing to wait for. Closing the last window must not
// end the application either.
TEST(AppDelegateTest, QuitWithoutVpnPluginSpendsNoTime) {
  AppDelegate delegate(nullptr);
  const auto started = std::chrono::steady_clock::now();
  delegate.applicationWillTerminate();
  EXPECT_LT(std::chrono::steady_clock::now() - started, AppDelegate::kExitTurnOffWait);
  EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
}

TEST(AppDelegateTest, ReopenShowsHiddenWindowsOnlyWhenNoneIsVisible) {
  AppDelegate delegate(nullptr);
  // Neither widget is shown at creation. The second stays that way until the launch request, which
  // makes it the probe for whether a reopen shows windows.
  QWidget first;
  QWidget second;
  first.show();
  EXPECT_TRUE(AppDelegate::hasVisibleWindows());
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
  EXPECT_FALSE(second.isVisible()) << "a visible window means nothing is to be done";

  // Closing only hides the widget, as Qt deletes it on close only when asked to, so the same
  // object can be shown again below.
  first.close();
  EXPECT_FALSE(AppDelegate::hasVisibleWindows());
  // A default launch request, with no link set, is expected to bring back both windows, including
  // the one that was never shown.
  delegate.handleLaunchRequest(LaunchRequest{});
  EXPECT_TRUE(first.isVisible());
  EXPECT_TRUE(second.isVisible());
}

// The deep-link plug-in on one end of a messenger pair, `App`'s side of its
// channel on the other.
class DeepLinkTest : public ::testing::Test {
 protected:
  DeepLinkTest()
      : ends_(embedding::BinaryMessenger::makePair()),
        registrar_("deep_links", *ends_.first),
        plugin_(std::make_shared<DeepLinkPlugin>("https://kivrun.test/open/store?type=vip")),
        app_(*ends_.second, kDeepLinksChannel),
        delegate_(plugin_) {
    DeepLinkPlugin::registerWithRegistrar(plugin_, registrar_);
    app_.setMethodCallHandler([this](const embedding::MethodCall& call, embedding::MethodResult result) {
      if (call.method == "handleLink") links_.push_back(call.arguments.get<std::string>());
      result.success();
    });
  }

  // Sends a call from the app's end and spins until the reply is in. A timeout also returns null,
  // but the expectation inside has then failed already, so it cannot pass for the genuine null
  // reply to "listen".
  nlohmann::ordered_json callPlugin(const std::string& method) {
    std::optional<embedding::MethodResponse> answer;
    app_.invokeMethod(method, nullptr, [&](const embedding::MethodResponse& response) { answer = response; });
    EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
    return answer ? answer->value : nullptr;
  }

  // Declared first because the registrar and the channel are built on its two messengers; members
  // are destroyed in reverse, so the messengers also outlast both. The plug-in likewise has to
  // come before the delegate that receives it.
  std::pair<std::unique_ptr<embedding::BinaryMessenger>, std::unique_ptr<embedding::BinaryMessenger>> ends_;
  embedding::PluginRegistrar registrar_;
  std::shared_ptr<DeepLinkPlugin> plugin_;
  embedding::MethodChannel app_;
  AppDelegate delegate_;
  std::vector<std::string> links_;
};

TEST_F(DeepLinkTest, HandedLinksReachAppInOrderAndNoneIsLostBeforeItListens) {
  EXPECT_EQ(callPlugin("getInitialLink"), "https://kivrun.test/open/store?type=vip");
  // The false result does not mean the link was dropped: this one is expected among the delivered
  // links below, while the empty one is not.
  EXPECT_FALSE(delegate_.continueUserActivity("https://kivrun.test/a"));
  EXPECT_FALSE(delegate_.continueUserActivity(""));
  delegate_.handleLaunchRequest(LaunchRequest{"https://kivrun.test/b"});
  // Gives a premature delivery the chance to arrive; without it the check for emptiness could pass
  // merely because no event had run.
  embedding::testing::drainEvents();
  EXPECT_TRUE(links_.empty()) << "delivered before App listened";

  EXPECT_EQ(callPlugin("listen"), nullptr);
  // The two links held back arrive once "listen" is called; the next one is sent with the listener
  // already in place.
  ASSERT_TRUE(spinUntil([&] { return links_.size() == 2; }));
  EXPECT_FALSE(delegate_.continueUserActivity("https://kivrun.test/c"));
  ASSERT_TRUE(spinUntil([&] { return links_.size() == 3; }));
  // The exact comparison also shows that the initial link is not delivered a second time and that
  // the empty link left no entry.
  EXPECT_EQ(links_,
            (std::vector<std::string>{"https://kivrun.test/a", "https://kivrun.test/b", "https://kivrun.test/c"}));
}

}  // namespace
}  // namespace brask
