/*
 * Loads a real test library into a view and checks the method calls that pass in both directions
 * between it and the program, then the ways a load can end. The fixture waits until the view has
 * left its loading state before a test body runs, because the library's entry runs from the event
 * loop. Calls towards the library go through callApp, which spins the loop until an answer comes.
 * Calls the other way are provoked by sending the library "call_host", and the fixture's own
 * handler answers them. The load tests build their own views, so they can watch the loading state
 * and the failures.
 */
#include "embedding/method_channel.h"
#include "embedding/view_controller.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <optional>

namespace embedding {
namespace {

using json = nlohmann::ordered_json;
using testing::spinUntil;

// The test App library loaded by path into a view, with the program's side
// of its two channels: "brask.test/app" (served by App) and
// "brask.test/host" (served here).
class ViewControllerTest : public ::testing::Test {
 protected:
  // Both channels are built on the messenger of view_, so view_ has to stay declared before them:
  // members are initialised in declaration order.
  ViewControllerTest()
      : view_(TEST_APP_PATH, {"Brask", "--lang=en"}),
        app_(view_.messenger(), "brask.test/app"),
        host_(view_.messenger(), "brask.test/host") {
    host_.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      if (call.method == "ok") {
        result.success(json{{"code", "0"}, {"on", true}});
      } else if (call.method == "fail") {
        result.error("xpc_connection_error", "no helper", json{{"retry", false}});
      } else if (call.method == "twice") {
        // Answers twice on purpose and keeps what each attempt returned, so that a test can see
        // the first accepted and the second refused.
        hostAccepted_.push_back(result.success(1));
        hostAccepted_.push_back(result.success(2));
      } else {
        result.notImplemented();
      }
    });
  }

  void SetUp() override {
    ASSERT_TRUE(spinUntil([&] { return view_.appState() != ViewController::AppState::loading; }));
    ASSERT_EQ(view_.appState(), ViewController::AppState::running) << view_.appError();
  }

  MethodResponse callApp(const std::string& method, json arguments = nullptr) {
    std::optional<MethodResponse> answer;
    app_.invokeMethod(method, std::move(arguments), [&](const MethodResponse& response) { answer = response; });
    EXPECT_TRUE(spinUntil([&] { return answer.has_value(); })) << method;
    return answer.value_or(MethodResponse::error("no_answer", std::nullopt, nullptr));
  }

  ViewController view_;
  MethodChannel app_;
  MethodChannel host_;
  std::vector<bool> hostAccepted_;
};

TEST_F(ViewControllerTest, AppFillsTheContainerAndGetsTheProgramArguments) {
  EXPECT_NE(view_.findChild<QLabel*>("test_app_label"), nullptr);
  EXPECT_EQ(callApp("stats").value["argv"], json::array({"Brask", "--lang=en"}));
}

TEST_F(ViewControllerTest, HostCallsAppAndGetsEveryKindOfAnswer) {
  // "z" stands before "a" so that anything on the way that sorts keys would change the dumped
  // text.
  const json details = json::parse(R"({"z":1,"a":[true,"x",2.5]})");
  struct Case {
    std::string method;
    json arguments;
    MethodResponse expected;
  };
  const std::vector<Case> cases = {
      {"echo", details, MethodResponse::success(details)},
      {"fail", details, MethodResponse::error("test_failure", "asked to fail", details)},
      {"no_such_method", nullptr, MethodResponse::notImplemented()},
      {"twice", nullptr, MethodResponse::success("first")},
  };
  for (const Case& c : cases) {
    const MethodResponse response = callApp(c.method, c.arguments);
    EXPECT_EQ(response, c.expected) << c.method;
    EXPECT_EQ(response.details.dump(), c.expected.details.dump()) << "details keep their key order";
  }
  EXPECT_EQ(callApp("stats").value["second_refused"], true);
}

TEST_F(ViewControllerTest, AppCallsHostAndGetsEveryKindOfAnswer) {
  struct Case {
    std::string method;
    MethodResponse expected;
  };
  const std::vector<Case> cases = {
      {"ok", MethodResponse::success(json{{"code", "0"}, {"on", true}})},
      {"fail", MethodResponse::error("xpc_connection_error", "no helper", json{{"retry", false}})},
      {"no_such_method", MethodResponse::notImplemented()},
      {"twice", MethodResponse::success(1)},
  };
  for (const Case& c : cases) EXPECT_EQ(callApp("call_host", {{"method", c.method}}), c.expected) << c.method;
  // Only the "twice" row adds entries, so the list holds exactly its two attempts.
  EXPECT_EQ(hostAccepted_, (std::vector<bool>{true, false}));
}

TEST(ViewControllerLoadTest, EntryRunsFromTheLoopAfterConstruction) {
  ViewController view(TEST_APP_PATH, {"Brask"});
  // No loop turn has happened since the constructor, so the state cannot have moved on yet.
  EXPECT_EQ(view.appState(), ViewController::AppState::loading);
  EXPECT_EQ(view.findChild<QLabel*>("test_app_label"), nullptr) << "the entry ran inside the constructor";
  ASSERT_TRUE(spinUntil([&] { return view.appState() != ViewController::AppState::loading; }));
  EXPECT_EQ(view.appState(), ViewController::AppState::running);
}

TEST(ViewControllerLoadTest, FailuresToLoadOrStartAreReported) {
  {
    ViewController view("/nonexistent/libApp.so", {"Brask"});
    ASSERT_TRUE(spinUntil([&] { return view.appState() != ViewController::AppState::loading; }));
    EXPECT_EQ(view.appState(), ViewController::AppState::failed);
    EXPECT_NE(view.appError().find("/nonexistent/libApp.so"), std::string::npos) << view.appError();
  }
  {
    // Set before the view exists and removed only after loading has ended, because the entry runs
    // from the loop and would otherwise miss the value.
    qputenv("BRASK_TEST_APP_STATUS", "3");
    ViewController view(TEST_APP_PATH, {"Brask"});
    ASSERT_TRUE(spinUntil([&] { return view.appState() != ViewController::AppState::loading; }));
    qunsetenv("BRASK_TEST_APP_STATUS");
    EXPECT_EQ(view.appState(), ViewController::AppState::failed);
    EXPECT_NE(view.appError().find("returned 3"), std::string::npos) << view.appError();
  }
}

}  // namespace
}  // namespace embedding
