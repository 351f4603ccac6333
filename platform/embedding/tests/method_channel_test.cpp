/*
 * Exercises method channels end to end over a real messenger pair, with the codec and the result
 * handle in between. Nothing arrives until the Qt loop runs, so the tests send a call, spin the
 * loop until a flag or an optional is set, and then compare. They cover value kinds, kinds of
 * answer, missing handlers, repeated answers, threads, unreadable messages and a caller that has
 * gone.
 */
#include "embedding/method_channel.h"
#include "embedding/method_codec.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QThread>

#include <optional>
#include <thread>
#include <vector>

namespace embedding {
namespace {

using json = nlohmann::ordered_json;
using testing::spinUntil;

// The kinds of value that must stay apart (a JSON reader may read a
// non-negative signed integer back as unsigned, which is the same kind).
std::string kindOf(const json& value) {
  // Also true for unsigned values, so a signed 0 that is read back as unsigned still counts as an
  // integer.
  if (value.is_number_integer()) return "integer";
  if (value.is_number_float()) return "real";
  return value.type_name();
}

// Two channels of one name, one on each end of a messenger pair: "host"
// serves, "app" calls, as the program and `App` do.
class MethodChannelTest : public ::testing::Test {
 protected:
  MethodChannelTest()
      : ends_(BinaryMessenger::makePair()), host_(*ends_.first, "test/channel"), app_(*ends_.second, "test/channel") {}

  // Calls `method` from the app end and waits for the answer.
  MethodResponse call(const std::string& method, json arguments = nullptr) {
    std::optional<MethodResponse> answer;
    app_.invokeMethod(method, std::move(arguments), [&](const MethodResponse& response) { answer = response; });
    EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
    // After a timeout the expectation above has already failed; the substitute error lets the test
    // go on without reading an empty optional.
    return answer.value_or(MethodResponse::error("no_answer", std::nullopt, nullptr));
  }

  // Must stay declared before the channels: members are initialised in declaration order, and both
  // channels point to the messengers held here.
  std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>> ends_;
  MethodChannel host_;
  MethodChannel app_;
};

TEST_F(MethodChannelTest, ValuesCrossAsCopiesOfTheSameKind) {
  host_.setMethodCallHandler([](const MethodCall& call, MethodResult result) { result.success(call.arguments); });
  // Neighbours that are easily confused are listed on purpose: null, false, 0 and "" must stay
  // distinct, as must 1.0 and "1". The large integer exceeds the signed 64-bit range, and the keys
  // of the map are not in alphabetical order, so sorting them would show.
  const std::vector<json> values = {
      nullptr,
      true,
      false,
      0,
      -7,
      18446744073709551615ull,
      1.0,
      2.5,
      "1",
      "",
      "ünïcode",
      json::parse(R"({"z":"1","a":true,"m":{"y":2,"b":[1,"1",1.5,null]}})"),
      json::array({"on", 0, false}),
  };
  for (const json& value : values) {
    MethodResponse response = call("echo", value);
    ASSERT_EQ(response.kind, MethodResponse::Kind::success) << value.dump();
    // dump() tells 1 from 1.0 and keeps the map order, which == does not.
    EXPECT_EQ(response.value.dump(), value.dump());
    EXPECT_EQ(kindOf(response.value), kindOf(value)) << value.dump();
  }
}

TEST_F(MethodChannelTest, EachKindOfAnswerReachesTheCaller) {
  host_.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method == "ok") {
      result.success("0");
    } else if (call.method == "fail") {
      result.error("xpc_connection_error", "helper gone", json{{"attempt", 2}});
    } else if (call.method == "fail_bare") {
      result.error("timeout");
    } else {
      result.notImplemented();
    }
  });
  struct Case {
    std::string method;
    MethodResponse expected;
  };
  // "fail_bare" leaves out message and details; it travels as ["timeout",null,null] and must come
  // back with an absent message, not an empty one.
  const std::vector<Case> cases = {
      {"ok", MethodResponse::success("0")},
      {"fail", MethodResponse::error("xpc_connection_error", "helper gone", json{{"attempt", 2}})},
      {"fail_bare", MethodResponse::error("timeout", std::nullopt, nullptr)},
      {"no_such_method", MethodResponse::notImplemented()},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.method), c.expected) << c.method;
}

// Walks through a handler that was never set, one that is set and one that is cleared. With none
// registered, the messenger itself replies with the empty message, which decodes to
// not-implemented.
TEST_F(MethodChannelTest, ChannelWithoutHandlerAnswersNotImplemented) {
  EXPECT_EQ(call("anything").kind, MethodResponse::Kind::notImplemented);
  host_.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(); });
  EXPECT_EQ(call("anything").kind, MethodResponse::Kind::success);
  host_.setMethodCallHandler({});
  EXPECT_EQ(call("anything").kind, MethodResponse::Kind::notImplemented);
}

// The three attempts use different kinds of answer, since they all have to share one claim; the
// returned flags tell the handler which one counted.
TEST_F(MethodChannelTest, SecondAnswerIsRefused) {
  std::vector<bool> accepted;
  host_.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    accepted.push_back(result.success("first"));
    accepted.push_back(result.error("late"));
    accepted.push_back(result.notImplemented());
  });
  int answers = 0;
  std::optional<MethodResponse> answer;
  app_.invokeMethod("twice", nullptr, [&](const MethodResponse& response) {
    ++answers;
    answer = response;
  });
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  // Gives a second answer, if one had been queued, the chance to arrive before the count is
  // checked.
  testing::drainEvents();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(*answer, MethodResponse::success("first"));
  EXPECT_EQ(accepted, (std::vector<bool>{true, false, false}));
}

TEST_F(MethodChannelTest, CallsAndAnswersAreDeliveredByTheLoopNotReentrantly) {
  bool handled = false;
  host_.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    handled = true;
    result.success(1);
  });
  bool answered = false;
  app_.invokeMethod("now", nullptr, [&](const MethodResponse&) { answered = true; });
  // `invokeMethod` has only queued the call so far; the handler needs a pass of the loop.
  EXPECT_FALSE(handled) << "the handler ran inside invokeMethod";
  // One pass of the loop delivers the call; the answer it gave synchronously
  // is queued behind it, so the caller learns of it only afterwards.
  ASSERT_TRUE(spinUntil([&] { return handled; }));
  ASSERT_TRUE(spinUntil([&] { return answered; }));
}

TEST_F(MethodChannelTest, AnswerFromAnotherThreadArrivesOnTheUiThread) {
  std::thread worker;
  host_.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    // The copy captured by the thread shares its state with the handler's `result`, so the call
    // stays open after the handler returns.
    worker = std::thread([result] { result.success("from worker"); });
  });
  QThread* answeredOn = nullptr;
  std::optional<MethodResponse> answer;
  app_.invokeMethod("slow", nullptr, [&](const MethodResponse& response) {
    answeredOn = QThread::currentThread();
    answer = response;
  });
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  // The handler assigned `worker` on this thread before any answer could exist, so it is joinable
  // here.
  worker.join();
  // The deliverer runs on the worker, but the messenger posts the reply to the application object,
  // whose thread then runs the callback.
  EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
  EXPECT_EQ(*answer, MethodResponse::success("from worker"));
}

TEST_F(MethodChannelTest, MessageThatIsNoCallIsAnsweredWithAnError) {
  host_.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(); });
  std::optional<MethodResponse> answer;
  // Sent on the messenger itself, past the channel's encoding. The text is not valid JSON, so
  // `decodeCall` yields nothing and the error comes from the channel, not from the handler, which
  // would report success.
  ends_.second->send("test/channel", "[not a call",
                     [&](std::string reply) { answer = method_codec::decodeResponse(reply); });
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->kind, MethodResponse::Kind::error);
  EXPECT_EQ(answer->code, "malformed_call");
}

TEST_F(MethodChannelTest, AnswerForAGoneCallerIsDropped) {
  std::optional<MethodResult> kept;
  // Keeps the result without answering, so the call is still open when the caller's end is
  // destroyed.
  host_.setMethodCallHandler([&](const MethodCall&, MethodResult result) { kept = result; });
  bool answered = false;
  app_.invokeMethod("later", nullptr, [&](const MethodResponse&) { answered = true; });
  ASSERT_TRUE(spinUntil([&] { return kept.has_value(); }));
  ends_.second.reset();
  // The answer is accepted because it is the first; true does not mean that it reached anyone. The
  // host end still holds the link, so the messenger drops the reply on finding the sender's
  // `alive` flag false.
  EXPECT_TRUE(kept->success());
  testing::drainEvents();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace embedding
