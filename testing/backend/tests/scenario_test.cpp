// Scripted overrides and the request log, as tests of the client use them.
#include <thread>

#include "test_backend.h"

namespace backend::test {
namespace {

// Queues overrides on the server, sends requests and checks which of them took an override and how
// it changed the answer. Overrides wait per path and are used up one request at a time; when none
// is left, the normal answer returns. signedPing gives the HTTPS side a newly signed request on
// each call, while exchangeMessage and message cover the message port. The remaining tests check
// what the request log records, how stopping the server ends a delayed answer, and which override
// texts are refused.
class ScenarioTest : public BackendTest {
 protected:
  Answer signedPing() const {
    ordered_json params = ordered_json::object();
    signMap(params);
    return post("/api/v3/ping", params);
  }
};

TEST_F(ScenarioTest, OverridesAreTakenOneRequestEachInOrder) {
  // Three kinds of override follow: rawBody is sent as the whole body, data becomes the "data" of
  // an answer, and error becomes its "error". A status left unset gives 200, as the second answer
  // shows.
  Override unavailable;
  unavailable.status = 503;
  unavailable.rawBody = "<html>busy</html>";
  Override failing;
  failing.data = R"({"ok": "fail", "reason": "maintenance"})";
  Override serverError;
  serverError.error = R"({"code": 4001, "reason": "invalid token", "message": "invalid token"})";
  // The order of this list is the order in which the answers are expected below.
  for (auto* o : {&unavailable, &failing, &serverError}) server->pushOverride("/api/v3/ping", *o);

  const Answer first = signedPing();
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.body, "<html>busy</html>");
  const Answer second = signedPing();
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.json()["data"]["reason"], "maintenance");
  const Answer third = signedPing();
  EXPECT_EQ(third.json()["error"]["message"], "invalid token");
  // The fourth request finds the queue empty and gets the normal answer.
  const Answer normal = signedPing();
  EXPECT_EQ(normal.json()["data"]["mark"], "brask-test-hub");
}

TEST_F(ScenarioTest, OverridesArePerPathAndCanBeCleared) {
  Override gone;
  gone.status = 500;
  server->pushOverride("/api/v3/translations", gone);
  EXPECT_EQ(signedPing().status, 200);
  // The ping did not use up the override for translations, so it is still queued here. Without
  // this call the request below would get the 500.
  server->clearOverrides();
  ordered_json params = commonFields();
  signMap(params);
  EXPECT_EQ(post("/api/v3/translations", params).status, 200);
}

TEST_F(ScenarioTest, DropClosesWithoutAnAnswer) {
  Override drop;
  drop.drop = true;
  // One drop for each transport, as a single request uses one up.
  server->pushOverride("/api/v3/ping", drop);
  server->pushOverride("/api/v3/ping", drop);
  EXPECT_EQ(signedPing().status, 0);  // the client saw no response
  ordered_json params = ordered_json::object();
  signMap(params);
  EXPECT_EQ(exchangeMessage(server->messagePort(), "/api/v3/ping", params), "");
  EXPECT_EQ(signedPing().status, 200);
}

TEST_F(ScenarioTest, MessageTransportTakesOverridesToo) {
  Override malformed;
  malformed.rawBody = "[1, 2]";
  Override error;
  error.error = R"({"code": 500, "reason": "busy", "message": "busy"})";
  server->pushOverride("/api/v3/ping", malformed);
  server->pushOverride("/api/v3/ping", error);
  ordered_json params = ordered_json::object();
  signMap(params);
  // exchangeMessage gives the reply text unparsed, so the odd body can be compared exactly;
  // message, used next, gives parsed JSON.
  EXPECT_EQ(exchangeMessage(server->messagePort(), "/api/v3/ping", params), "[1, 2]");
  EXPECT_EQ(message("/api/v3/ping", params)["error"]["reason"], "busy");
}

TEST_F(ScenarioTest, AnOverrideForOnePortIsLeftToRequestsOfThatPort) {
  Override forMessages;
  forMessages.data = R"({"ok": "ok", "port": "message"})";
  forMessages.port = server->messagePort();
  server->pushOverride("/api/v3/ping", forMessages);
  // The HTTPS request passes it by; the message takes it.
  EXPECT_EQ(signedPing().json()["data"]["mark"], "brask-test-hub");
  ordered_json params = ordered_json::object();
  signMap(params);
  // The override was still queued after the HTTPS request. This message uses it up, and the next
  // one gets the normal answer.
  EXPECT_EQ(message("/api/v3/ping", params)["port"], "message");
  EXPECT_EQ(message("/api/v3/ping", params)["mark"], "brask-test-hub");
}

TEST_F(ScenarioTest, DelayedAnswerStillArrives) {
  Override slow;
  slow.delayMs = 200;
  server->pushOverride("/api/v3/ping", slow);
  const Answer answer = signedPing();
  // Only the arrival is checked, not how long it took.
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json()["data"]["mark"], "brask-test-hub");
}

TEST_F(ScenarioTest, StopEndsARequestThatWaitsOnALongDelay) {
  Override stuck;
  stuck.delayMs = 60'000;
  server->pushOverride("/api/v3/ping", stuck);
  // signedPing blocks until its request ends, so it needs a thread of its own while this one stops
  // the server.
  std::thread request([this] { signedPing(); });
  // Wait (bounded) until the request has reached the server.
  for (int i = 0; i < 500 && server->requestLog().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The request is logged before its delay is over, which makes the log usable as a sign of
  // arrival. The wait is at most 500 * 10 ms = 5 s, against a delay of 60 s.
  ASSERT_EQ(server->requestLog().size(), 1u);
  server->stop();  // would hang for a minute if the delay ignored the stop
  // Joining has to come after the stop; the other way round it would sit out the whole delay.
  request.join();
}

TEST_F(ScenarioTest, RequestLogKeepsOrderTransportAndVerdict) {
  ordered_json params = withCommonFields({{"active", true}, {"token", "test-token-alice-0001"}});
  signMap(params);
  post("/api/v3/configurations", params);
  get(signedTarget("/light/dispatch/v2?cmd=const", {{"active", "true"}, {"app", "brask"}}));
  // Changed after signing and not signed again, so the old signature no longer fits and the log
  // must say "bad".
  ordered_json tampered = params;
  tampered["active"] = false;
  message("/api/v3/configurations", tampered);

  const auto lines = log();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["transport"], "post");
  EXPECT_EQ(lines[0]["signature"], "ok");
  std::vector<std::string> keys;
  for (const auto& [key, value] : lines[0]["params"].items()) keys.push_back(key);
  // The caller's own fields come first, then the common ones, and last the timestamp and sign that
  // signMap adds.
  const std::vector<std::string> expected = {"active",   "token",  "app",     "version",   "lang",
                                             "platform", "device", "channel", "timestamp", "sign"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(lines[0]["params"]["token"], "[redacted]");  // no token in any log line

  // The path is logged with its cmd but without the signed fields that followed it in the query.
  EXPECT_EQ(lines[1]["path"], "/light/dispatch/v2?cmd=const");
  EXPECT_EQ(lines[1]["transport"], "get");
  EXPECT_EQ(lines[1]["params"].begin().key(), "cmd");
  EXPECT_EQ(lines[1]["signature"], "ok");

  EXPECT_EQ(lines[2]["transport"], "kiv");
  EXPECT_EQ(lines[2]["signature"], "bad");

  server->clearRequestLog();
  EXPECT_TRUE(server->requestLog().empty());
}

// Broken JSON and a field of the wrong type both throw while the text is read, so a bad script
// shows at once and not when some later request would take it.
TEST_F(ScenarioTest, OverrideJsonFormIsCheckedWhenQueued) {
  EXPECT_NO_THROW(Override::fromJson(R"({"status": 502, "body": "<b>bad gateway</b>", "delay_ms": 5})"));
  EXPECT_THROW(Override::fromJson(R"({"error": "not an object"})"), std::invalid_argument);
  EXPECT_THROW(Override::fromJson("{not json"), std::invalid_argument);
}

}  // namespace
}  // namespace backend::test
