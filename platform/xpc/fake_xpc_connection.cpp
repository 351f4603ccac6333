/*
 * Carries calls from a proxy to an object in the same process while keeping the bookkeeping of a
 * real connection. Each call gets an id and waits in a shared table; whichever comes first, an
 * answer, an interruption or an invalidation, takes the entry out and decides its outcome. One
 * mutex guards the shared state, and it is released before handlers, errors or the exported object
 * run, so these may call back into the connection.
 */
#include "xpc/fake_xpc_connection.h"

#include "xpc/helper_wire.h"

#include <map>
#include <vector>

namespace xpc {

struct FakeXPCConnection::State {
  struct Pending {
    std::function<void(const Json&)> onReply;
    ErrorHandler onError;
  };
  std::shared_ptr<KIVHelperProtocol> exported;
  mutable std::mutex mutex;
  bool resumed = false;
  bool invalid = false;
  bool reachable = true;
  std::function<void()> onInvalidated;
  std::function<void()> onInterrupted;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, Pending> pending;

  // The caller holds the mutex. Taking the entries out means that a later answer finds no id and
  // is dropped.
  std::vector<Pending> takePending() {
    std::vector<Pending> taken;
    for (auto& [id, call] : pending) taken.push_back(std::move(call));
    pending.clear();
    return taken;
  }

  void fail(std::vector<Pending> calls, int code, const std::string& why) {
    for (auto& call : calls)
      if (call.onError) call.onError(XPCRemoteError{code, why});
  }

  void invalidateNow(const std::string& why) {
    std::vector<Pending> failed;
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex);
      // Invalidation is final and happens once: a second call returns here, so neither the handler
      // nor the errors run twice.
      if (invalid) return;
      invalid = true;
      failed = takePending();
      handler = std::move(onInvalidated);
      onInvalidated = nullptr;
    }
    if (handler) handler();
    fail(std::move(failed), XPCRemoteError::kInvalid, "helper connection invalid: " + why);
  }
};

FakeXPCConnection::FakeXPCConnection(std::shared_ptr<KIVHelperProtocol> exported) : state_(std::make_shared<State>()) {
  state_->exported = std::move(exported);
}

void FakeXPCConnection::setInvalidationHandler(std::function<void()> handler) {
  std::lock_guard lock(state_->mutex);
  state_->onInvalidated = std::move(handler);
}

void FakeXPCConnection::setInterruptionHandler(std::function<void()> handler) {
  std::lock_guard lock(state_->mutex);
  state_->onInterrupted = std::move(handler);
}

void FakeXPCConnection::resume() {
  std::lock_guard lock(state_->mutex);
  state_->resumed = true;
}

void FakeXPCConnection::invalidate() { state_->invalidateNow("invalidated by its owner"); }

void FakeXPCConnection::interrupt() {
  std::vector<State::Pending> failed;
  std::function<void()> handler;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->invalid) return;
    failed = state_->takePending();
    // Copied, not moved as in invalidateNow(), because the connection stays usable and may be
    // interrupted again.
    handler = state_->onInterrupted;
  }
  if (handler) handler();
  state_->fail(std::move(failed), XPCRemoteError::kInterrupted, "helper connection interrupted");
}

void FakeXPCConnection::setReachable(bool reachable) {
  std::lock_guard lock(state_->mutex);
  state_->reachable = reachable;
}

bool FakeXPCConnection::resumed() const {
  std::lock_guard lock(state_->mutex);
  return state_->resumed;
}

bool FakeXPCConnection::invalid() const {
  std::lock_guard lock(state_->mutex);
  return state_->invalid;
}

std::shared_ptr<KIVHelperProtocol> FakeXPCConnection::remoteObjectProxyWithErrorHandler(ErrorHandler onError) {
  // A weak reference, since the exported object may store a completion that leads back here; a
  // strong one would then form a cycle with the State that owns the object.
  std::weak_ptr<State> weak = state_;
  CallSender send = [weak](const std::string& op, Json args, std::function<void(const Json&)> onReply,
                           ErrorHandler onCallError) {
    auto state = weak.lock();
    if (!state) return;
    std::uint64_t id = 0;
    {
      std::unique_lock lock(state->mutex);
      if (!state->invalid && !state->reachable) {
        // invalidateNow() takes the same mutex, which is not recursive. After relocking, the test
        // below sees the connection as invalid and fails this call too.
        lock.unlock();
        state->invalidateNow("the helper is not reachable");
        lock.lock();
      }
      if (state->invalid) {
        lock.unlock();
        if (onCallError) onCallError(XPCRemoteError{XPCRemoteError::kInvalid, "helper connection invalid"});
        return;
      }
      id = state->nextId++;
      // Registered before the dispatch, because the exported object may complete the call before
      // dispatchCall() returns.
      state->pending[id] = State::Pending{std::move(onReply), std::move(onCallError)};
    }
    // Arguments and replies pass through their wire form, as over the socket.
    Answer answer = [weak, id, op](std::optional<Json> reply, std::optional<std::string> failure) {
      auto state = weak.lock();
      if (!state) return;
      State::Pending call;
      {
        std::lock_guard lock(state->mutex);
        auto found = state->pending.find(id);
        if (found == state->pending.end()) return;
        call = std::move(found->second);
        state->pending.erase(found);
      }
      if (failure) {
        if (call.onError) call.onError(XPCRemoteError{XPCRemoteError::kHelperFailed, *failure});
      } else if (auto wrong = checkReply(op, *reply)) {
        if (call.onError) call.onError(XPCRemoteError{XPCRemoteError::kReplyInvalid, *wrong});
      } else {
        call.onReply(*reply);
      }
    };
    // Dumping and parsing again gives the object only what survives as JSON text. A malformed call
    // is not answered by dispatchCall(), so its reason is passed on here and reaches the caller as
    // kHelperFailed.
    if (auto wrong = dispatchCall(*state->exported, op, Json::parse(args.dump()), answer)) answer(std::nullopt, *wrong);
  };
  return makeRemoteProxy(std::move(send), std::move(onError));
}

}  // namespace xpc
