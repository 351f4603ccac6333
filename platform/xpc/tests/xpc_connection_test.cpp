// The helper protocol over a real Unix socket: every operation's round trip,
// the listener's peer verdicts, the client's owner check, interruption with
// lazy reconnection, and invalidation; the fake connection speaks the same
// wire form.
#include "xpc/fake_xpc_connection.h"
#include "xpc/frame.h"
#include "xpc/unix_xpc_connection.h"
#include "xpc/xpc_listener.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

namespace {

using xpc::KIVHelperProtocol;
using xpc::XPCRemoteError;

// Records each call as its selector-like name and arguments, and answers at
// once unless `hold` is set, in which case the completion is kept.
class Recorder final : public KIVHelperProtocol {
 public:
  // Guards the recorded calls and the held completions, since calls arrive on a different thread
  // from the one that checks them.
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;
  bool hold = false;
  // Makes one call throw instead of answering; record clears it as it reads it, so the call after
  // that behaves normally.
  bool failNext = false;
  // Completions that answer kept back because hold was set. A test runs them itself when it wants
  // a late reply.
  std::vector<std::function<void()>> held;

  void exitHelper() override { record({"exitHelper"}); }
  void getVersionWithCompletion(VersionReply c) override {
    // Here a false from record drops the completion; only the calls that go through answer keep
    // theirs for later.
    if (record({"getVersion"})) c("1.0.0", "7");
  }
  void access(const std::string& d, AccessReply c) override {
    if (record({"access", d})) c(true, "0", "ready");
  }
  void tunnelInit(const std::string& d, const std::string& a, const std::string& n, const std::string& b,
                  const std::string& m, const std::string& o, Done c) override {
    answer({"tunnelInit", d, a, n, b, m, o}, c);
  }
  void getTunnelVersion(const std::string& d, TextReply c) override {
    if (record({"getTunnelVersion", d})) c("10.0.14");
  }
  void iosOn(const std::string& d, const std::string& t, const std::string& m, bool p, Done c) override {
    // The flag is recorded as a word so that the whole call compares as a list of strings: true
    // becomes "yes".
    answer({"iosOn", d, t, m, p ? "yes" : "no"}, c);
  }
  void iosOff(const std::string& d, Done c) override { answer({"iosOff", d}, c); }
  void setHive(const std::string& d, const std::string& ip, const std::string& port, const std::string& h,
               const std::string& dp, const std::string& up, const std::string& down, const std::string& v6,
               Done c) override {
    answer({"setHive", d, ip, port, h, dp, up, down, v6}, c);
  }
  void setToken(const std::string& d, const std::string& a, const std::string& u, const std::string& t,
                const std::string& dev, const std::string& v, Done c) override {
    answer({"setToken", d, a, u, t, dev, v}, c);
  }
  void setForce(const std::string& d, const std::string& s, Done c) override { answer({"setForce", d, s}, c); }
  void setRule(const std::string& d, const std::string& r, Done c) override { answer({"setRule", d, r}, c); }
  void inAppUpdateWithPath(const std::string& p, std::int32_t pid, UpdateReply r) override {
    // A rejected package is an ordinary reply that carries a text, unlike failNext, which throws
    // and so ends in the caller's error handler.
    if (record({"inAppUpdate", p, std::to_string(pid)}))
      r(p == "bad" ? std::optional<std::string>("package rejected") : std::nullopt);
  }

 private:
  // Records the call; false when the completion must not run now.
  bool record(std::vector<std::string> call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    // The call is already in the list when this throws, so a failed call still counts as having
    // arrived.
    if (std::exchange(failNext, false)) throw xpc::HelperFailure("helper: the loaded core has no TunnelOn");
    return !hold;
  }
  void answer(std::vector<std::string> call, Done c) {
    if (record(std::move(call))) return c();
    // record has released the mutex by now, so it can be taken again here. A call therefore shows
    // up in calls slightly before its completion shows up in held.
    std::lock_guard lock(mutex);
    held.push_back(c);
  }
};

// What a proxy call ended with: its reply values as texts, or its error.
struct Outcome {
  std::vector<std::string> reply;
  std::optional<XPCRemoteError> error;
};

// Carries one outcome from the thread that runs the callback to the test's thread. A promise gives
// out its future once, so get can be called only once per object.
class Waiter {
 public:
  void set(Outcome outcome) { promise_.set_value(std::move(outcome)); }
  Outcome get() {
    auto future = promise_.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

 private:
  std::promise<Outcome> promise_;
};

// Sends one call through a fresh proxy of `connection` and waits for its end.
template <class Call>
Outcome roundTrip(xpc::XPCConnection& connection, Call call) {
  // Shared ownership keeps the waiter alive for a callback that runs after this function has
  // returned.
  auto waiter = std::make_shared<Waiter>();
  // The reply and the error handler both lead to end, and setting a promise twice throws, so only
  // the first of them counts.
  auto once = std::make_shared<std::once_flag>();
  auto end = [waiter, once](Outcome o) { std::call_once(*once, [&] { waiter->set(std::move(o)); }); };
  auto proxy = connection.remoteObjectProxyWithErrorHandler([end](const XPCRemoteError& e) { end({{}, e}); });
  call(*proxy, [end](std::vector<std::string> reply) { end({std::move(reply), std::nullopt}); });
  return waiter->get();
}

using Reply = std::function<void(std::vector<std::string>)>;

class XpcSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time from sharing a
    // socket path.
    dir_ = std::filesystem::temp_directory_path() / ("xpc-test-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    socket_ = (dir_ / "helper.sock").string();
  }
  void TearDown() override {
    // The listener goes first, while its directory still exists, and before the recorder and the
    // fixture state that it may use.
    listener_.reset();
    std::filesystem::remove_all(dir_);
  }
  void listen(xpc::PeerPolicy policy = [](const xpc::PeerCredentials&) { return std::nullopt; }) {
    // Assigning destroys any earlier listener before start binds the same path, so a test can call
    // listen again to play a restarted helper. The recorder is shared, so its calls add up across
    // restarts.
    listener_ = std::make_unique<xpc::XPCListener>(socket_, policy, recorder_);
    ASSERT_EQ(listener_->start(), std::nullopt);
  }
  std::shared_ptr<xpc::UnixXPCConnection> connect() {
    // This process creates the socket file, so its own effective uid is the owner that the client
    // should expect.
    auto connection = std::make_shared<xpc::UnixXPCConnection>(socket_, ::geteuid());
    // Both handlers are set before resume, so that no event can come before them.
    connection->setInvalidationHandler([this] {
      std::lock_guard lock(mutex_);
      ++invalidations_;
    });
    connection->setInterruptionHandler([this] {
      std::lock_guard lock(mutex_);
      ++interruptions_;
    });
    connection->resume();
    return connection;
  }
  int invalidations() {
    std::lock_guard lock(mutex_);
    return invalidations_;
  }
  int interruptions() {
    std::lock_guard lock(mutex_);
    return interruptions_;
  }

  std::filesystem::path dir_;
  std::string socket_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::unique_ptr<xpc::XPCListener> listener_;
  // Guards the two counters, which the handlers raise from whichever thread reports the event.
  std::mutex mutex_;
  int invalidations_ = 0;
  int interruptions_ = 0;
};

// One protocol call, with the argument list the recorder should have stored and the reply values
// as texts.
struct OperationCase {
  const char* name;
  std::function<void(KIVHelperProtocol&, Reply)> call;
  std::vector<std::string> recorded;
  std::vector<std::string> reply;
};

// Tests also pick entries by position: 0 is getVersion, 1 access, 4 iosOn and 5 iosOff. New
// entries belong at the end, or those indexes must change too. The arguments within a call differ
// from one another, so two swapped on the way would show.
std::vector<OperationCase> operationCases() {
  // Turns a completion without values into an empty reply, so that these calls fit the same
  // comparison as the others.
  auto done = [](Reply r) { return [r] { r({}); }; };
  return {
      {"getVersion",
       [](KIVHelperProtocol& p, Reply r) { p.getVersionWithCompletion([r](auto v, auto b) {
                                             r({v, b});
                                           }); },
       {"getVersion"},
       {"1.0.0", "7"}},
      {"access",
       [](KIVHelperProtocol& p, Reply r) {
         // The flag becomes a word, so the recorder's answer of true, "0" and "ready" is expected
         // as "true", "0", "ready".
         p.access("/x/libcore.so", [r](bool ok, auto c, auto m) { r({ok ? "true" : "false", c, m}); });
       },
       {"access", "/x/libcore.so"},
       {"true", "0", "ready"}},
      {"tunnelInit",
       [done](KIVHelperProtocol& p, Reply r) { p.tunnelInit("e", "app", "name", "brand", "model", "os", done(r)); },
       {"tunnelInit", "e", "app", "name", "brand", "model", "os"},
       {}},
      {"getTunnelVersion",
       [](KIVHelperProtocol& p, Reply r) { p.getTunnelVersion("e", [r](auto v) { r({v}); }); },
       {"getTunnelVersion", "e"},
       {"10.0.14"}},
      {"iosOn",
       [done](KIVHelperProtocol& p, Reply r) { p.iosOn("e", "7", "hide", true, done(r)); },
       {"iosOn", "e", "7", "hide", "yes"},
       {}},
      {"iosOff", [done](KIVHelperProtocol& p, Reply r) { p.iosOff("e", done(r)); }, {"iosOff", "e"}, {}},
      {"setHive",
       [done](KIVHelperProtocol& p, Reply r) {
         p.setHive("e", "198.18.0.1", "443", "hive.test", "tls", "6400", "0", "off", done(r));
       },
       {"setHive", "e", "198.18.0.1", "443", "hive.test", "tls", "6400", "0", "off"},
       {}},
      {"setToken",
       [done](KIVHelperProtocol& p, Reply r) { p.setToken("e", "brask", "u1", "t0k", "dev", "1.0", done(r)); },
       {"setToken", "e", "brask", "u1", "t0k", "dev", "1.0"},
       {}},
      {"setForce",
       [done](KIVHelperProtocol& p, Reply r) { p.setForce("e", "on", done(r)); },
       {"setForce", "e", "on"},
       {}},
      {"setRule",
       [done](KIVHelperProtocol& p, Reply r) { p.setRule("e", "(a|b)\\.test", done(r)); },
       {"setRule", "e", "(a|b)\\.test"},
       {}},
      {"inAppUpdate",
       [](KIVHelperProtocol& p, Reply r) {
         // An absent error becomes "none", which keeps it distinct from a reply with no values at
         // all.
         p.inAppUpdateWithPath("/tmp/u.pkg", 4242, [r](auto e) { r({e.value_or("none")}); });
       },
       {"inAppUpdate", "/tmp/u.pkg", "4242"},
       {"none"}},
      {"inAppUpdateError",
       [](KIVHelperProtocol& p, Reply r) {
         // The path "bad" makes the recorder reject the package, and the pid of -1 shows that a
         // negative number survives the trip.
         p.inAppUpdateWithPath("bad", -1, [r](auto e) { r({e.value_or("none")}); });
       },
       {"inAppUpdate", "bad", "-1"},
       {"package rejected"}},
  };
}

TEST_F(XpcSocket, EveryOperationTravelsWithItsArgumentsAndReply) {
  listen();
  auto connection = connect();
  for (const auto& c : operationCases()) {
    SCOPED_TRACE(c.name);
    Outcome outcome = roundTrip(*connection, c.call);
    ASSERT_FALSE(outcome.error) << outcome.error->description;
    EXPECT_EQ(outcome.reply, c.reply);
    // The recorder stores a call before it answers, so once the reply is here the last entry
    // belongs to this case.
    std::lock_guard lock(recorder_->mutex);
    EXPECT_EQ(recorder_->calls.back(), c.recorded);
  }
  // exitHelper is never answered; a later call shows it arrived in order.
  connection->remoteObjectProxyWithErrorHandler(nullptr)->exitHelper();
  // The twelve cases fill entries 0 to 11, exitHelper becomes 12 and this call 13, so size() - 2
  // finds exitHelper.
  roundTrip(*connection, operationCases()[0].call);
  std::lock_guard lock(recorder_->mutex);
  EXPECT_EQ(recorder_->calls[recorder_->calls.size() - 2], std::vector<std::string>{"exitHelper"});
}

TEST_F(XpcSocket, FakeConnectionSpeaksTheSameForms) {
  // No listener is started here: the fake is given the recorder directly, and the same table must
  // give the same replies.
  auto connection = std::make_shared<xpc::FakeXPCConnection>(recorder_);
  connection->resume();
  for (const auto& c : operationCases()) {
    SCOPED_TRACE(c.name);
    Outcome outcome = roundTrip(*connection, c.call);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.reply, c.reply);
  }
}

TEST_F(XpcSocket, HelperFailureReachesTheErrorHandlerNotTheReply) {
  listen();
  auto connection = connect();
  recorder_->failNext = true;
  // Entry 4 is iosOn, whose completion would give an empty reply if the recorder did not throw
  // first.
  Outcome outcome = roundTrip(*connection, operationCases()[4].call);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, XPCRemoteError::kHelperFailed);
  EXPECT_EQ(outcome.error->description, "helper: the loaded core has no TunnelOn");
  // A failure inside the helper ends that one call only; the connection is neither interrupted nor
  // invalidated.
  EXPECT_EQ(invalidations() + interruptions(), 0);
}

TEST_F(XpcSocket, RefusedPeerInvalidatesTheConnectionBeforeAnyCall) {
  // The promise can be set only once, so the test also relies on the client not connecting again
  // after the refusal.
  std::promise<xpc::PeerCredentials> seen;
  listen([&](const xpc::PeerCredentials& peer) {
    seen.set_value(peer);
    return std::optional<std::string>("uid " + std::to_string(peer.uid) + " is not allowed");
  });
  auto connection = connect();
  Outcome outcome = roundTrip(*connection, operationCases()[1].call);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, XPCRemoteError::kInvalid);
  // The policy's own words must reach the caller, not just a general error code.
  EXPECT_NE(outcome.error->description.find("is not allowed"), std::string::npos);
  xpc::PeerCredentials peer = seen.get_future().get();
  EXPECT_EQ(peer.pid, ::getpid());
  EXPECT_EQ(peer.executable, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_TRUE(recorder_->calls.empty());
  // Later calls fail at once and the handler ran only once.
  EXPECT_EQ(roundTrip(*connection, operationCases()[0].call).error->code, XPCRemoteError::kInvalid);
  EXPECT_EQ(invalidations(), 1);
}

TEST_F(XpcSocket, SocketOfAnotherOwnerIsNeverSpokenTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the socket another owner";
  listen();
  // The owner changes after the listener is up, so a helper is ready to answer and only the
  // client's owner check can stop the call.
  ASSERT_EQ(::chown(socket_.c_str(), 65534, 65534), 0);
  auto connection = std::make_shared<xpc::UnixXPCConnection>(socket_, 0);
  connection->resume();
  Outcome outcome = roundTrip(*connection, operationCases()[0].call);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, XPCRemoteError::kInvalid);
  EXPECT_NE(outcome.error->description.find("is not owned by uid 0"), std::string::npos);
  // The error alone would not show that nothing was sent; the empty list shows that no call
  // reached the helper.
  EXPECT_TRUE(recorder_->calls.empty());
}

TEST_F(XpcSocket, NoHelperInvalidatesOnceAndLaterCallsFail) {
  // listen was not called, so nothing exists at the socket path and the first call has nowhere to
  // connect.
  auto connection = connect();
  EXPECT_EQ(roundTrip(*connection, operationCases()[0].call).error->code, XPCRemoteError::kInvalid);
  EXPECT_EQ(roundTrip(*connection, operationCases()[0].call).error->code, XPCRemoteError::kInvalid);
  EXPECT_EQ(invalidations(), 1);
  EXPECT_EQ(interruptions(), 0);
}

TEST_F(XpcSocket, InterruptionFailsWaitingCallsAndTheNextCallReconnects) {
  listen();
  auto connection = connect();
  // A finished call proves that the link is up, so the later stop interrupts a live connection and
  // is not a failed first connect.
  ASSERT_FALSE(roundTrip(*connection, operationCases()[0].call).error);
  recorder_->hold = true;
  // roundTrip blocks until the call ends, so it runs on another thread while this one stops the
  // listener.
  auto waiting = std::async(std::launch::async, [&] { return roundTrip(*connection, operationCases()[5].call); });
  // Waits up to 500 times 10 ms, about five seconds, for the completion to be held. Watching held
  // and not calls ensures that there is a late completion to run afterwards.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(recorder_->mutex);
      if (!recorder_->held.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  listener_->stop();  // the helper goes away with a call still waiting
  Outcome outcome = waiting.get();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, XPCRemoteError::kInterrupted);
  // A late completion of the old helper writes into a closed link harmlessly.
  for (auto& late : recorder_->held) late();
  EXPECT_EQ(interruptions(), 1);
  // Without this the next getVersion would be recorded but never answered.
  recorder_->hold = false;
  listen();
  // The same connection object is used again: an interrupted connection opens a new link on its
  // next call, while an invalidated one stays unusable.
  Outcome again = roundTrip(*connection, operationCases()[0].call);
  EXPECT_FALSE(again.error);
  EXPECT_EQ(again.reply, (std::vector<std::string>{"1.0.0", "7"}));
  EXPECT_EQ(invalidations(), 0);
}

TEST_F(XpcSocket, InvalidateRunsTheHandlerOnceAndFailsWaitingCalls) {
  listen();
  auto connection = connect();
  recorder_->hold = true;
  auto waiting = std::async(std::launch::async, [&] { return roundTrip(*connection, operationCases()[5].call); });
  for (int i = 0; i < 500 && recorder_->calls.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  connection->invalidate();
  // The second call must change nothing, which the count of one invalidation below confirms.
  connection->invalidate();
  EXPECT_EQ(waiting.get().error->code, XPCRemoteError::kInvalid);
  EXPECT_EQ(invalidations(), 1);
}

TEST(XpcFrame, FramesSplitAnywhereAndOversizedOnesAreRefused) {
  const std::string frames = xpc::encodeFrame("{\"a\":1}") + xpc::encodeFrame("[]");
  xpc::FrameReader reader;
  std::vector<std::string> texts;
  bool tooLong = false;
  // Feeding one byte at a time puts a split at every possible place, inside the length prefix as
  // well as inside the text.
  for (char byte : frames) {
    reader.append(&byte, 1);
    while (auto text = reader.next(tooLong)) texts.push_back(*text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"{\"a\":1}", "[]"}));
  // Both earlier frames have been taken out, so these four bytes are read as the start of a new
  // one. No body follows: the prefix alone must be enough to reject it.
  const char huge[4] = {0x01, 0x00, 0x00, 0x01};
  reader.append(huge, 4);
  EXPECT_FALSE(reader.next(tooLong));
  // An incomplete frame also makes next return nothing, so the flag is what proves the rejection.
  EXPECT_TRUE(tooLong);
}

}  // namespace
