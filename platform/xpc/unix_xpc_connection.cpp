/*
 * Carries helper calls over a Unix stream socket by passing them from caller threads to a single
 * I/O thread. A proxy call is recorded under its id and queued as a frame under the mutex, then an
 * eventfd write wakes the poll loop, which connects when there is something to send, writes the
 * queue and matches replies to the recorded calls. A lost socket fails the waiting calls but lets
 * later ones reconnect, while a failed connect, a refusal or invalidate() ends the connection for
 * good. The state is shared between the connection object and the thread, so it lives until both
 * have let go.
 */
#include "xpc/unix_xpc_connection.h"

#include "xpc/frame.h"
#include "xpc/helper_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace xpc {

struct UnixXPCConnection::State {
  struct Pending {
    std::string op;
    std::function<void(const Json&)> onReply;
    ErrorHandler onError;
  };
  enum class Phase { kSuspended, kResumed, kInvalid };

  std::string socketPath;
  uid_t ownerUid = 0;

  // Guards the fields from phase to pending. Handlers and call callbacks run after it is released,
  // because it is not recursive and they may call back into the connection.
  std::mutex mutex;
  Phase phase = Phase::kSuspended;
  bool stopping = false;
  bool invalidateRequested = false;
  std::function<void()> onInvalidated;
  std::function<void()> onInterrupted;
  // Starts at 1 because id 0 marks a call that expects no reply.
  std::uint64_t nextId = 1;
  // Frames not yet written, with the id of the call each carries (0: none).
  std::deque<std::pair<std::uint64_t, std::string>> outbox;
  std::size_t written = 0;  // bytes of outbox.front() already sent
  std::map<std::uint64_t, Pending> pending;
  int wake = -1;

  // The eventfd is closed here and not in the connection's destructor, since a detached I/O thread
  // may still be polling it then.
  ~State() {
    if (wake >= 0) ::close(wake);
  }

  // Owned by the I/O thread alone.
  int fd = -1;
  FrameReader reader;
  std::thread thread;

  // The eventfd keeps its count, so a poke made before poll starts, or even before the thread
  // exists, is not lost. Several pokes merge into one wakeup, which is enough because run() reads
  // the shared state afresh each round.
  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }
  void run();
  std::optional<std::string> connectSocket();
  void closeSocket();
  bool writeSome();
  bool readSome();
  void handleFrame(const std::string& text);
  void interrupted(const std::string& why);
  void invalidated(const std::string& why);
  std::vector<Pending> takePending();
};

namespace {

XPCRemoteError errorOf(int code, const std::string& why) { return XPCRemoteError{code, why}; }

}  // namespace

// The caller must hold the mutex. Moving the calls out lets their errors run after it is released,
// in order of id.
std::vector<UnixXPCConnection::State::Pending> UnixXPCConnection::State::takePending() {
  std::vector<Pending> taken;
  for (auto& [id, call] : pending) taken.push_back(std::move(call));
  pending.clear();
  return taken;
}

// Returns why it failed, or nothing once fd holds a connected, non-blocking socket. On failure fd
// stays -1.
std::optional<std::string> UnixXPCConnection::State::connectSocket() {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link at this path fails the socket test below even
  // if it points to a socket.
  if (::lstat(socketPath.c_str(), &info) != 0) return "helper socket " + socketPath + ": " + std::strerror(errno);
  if (!S_ISSOCK(info.st_mode)) return "helper socket " + socketPath + " is not a socket";
  if (info.st_uid != ownerUid)
    return "helper socket " + socketPath + " is not owned by uid " + std::to_string(ownerUid);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= leaves room for the terminating null that memcpy copies too: with a 108-byte sun_path,
  // the longest path accepted is 107 bytes.
  if (socketPath.size() >= sizeof address.sun_path) return "helper socket path too long: " + socketPath;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::string("helper socket: ") + std::strerror(errno);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::string why = "helper connect " + socketPath + ": " + std::strerror(errno);
    ::close(s);
    return why;
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  // The owner of the file does not prove who is listening, and the path may have changed since
  // lstat, so the credentials of the connected peer are checked as well.
  if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ownerUid) {
    ::close(s);
    return "helper at " + socketPath + " does not run as uid " + std::to_string(ownerUid);
  }
  ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
  fd = s;
  // A fresh reader drops any partial frame left from the previous socket, which would otherwise be
  // joined to the first bytes of this one.
  reader = FrameReader();
  return std::nullopt;
}

void UnixXPCConnection::State::closeSocket() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Ends every waiting call with kInterrupted and lets the next call connect
// again. Frames not yet written belong to calls that have just failed.
void UnixXPCConnection::State::interrupted(const std::string& why) {
  closeSocket();
  std::vector<Pending> failed;
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex);
    failed = takePending();
    outbox.clear();
    // The offset belongs to the frame just dropped; the next one queued must start at its first
    // byte.
    written = 0;
    handler = onInterrupted;
  }
  // The handler first: whoever learns of a failed call finds the
  // connection's state already handled.
  if (handler) handler();
  for (auto& call : failed)
    if (call.onError) call.onError(errorOf(XPCRemoteError::kInterrupted, "helper connection interrupted: " + why));
}

void UnixXPCConnection::State::invalidated(const std::string& why) {
  closeSocket();
  std::vector<Pending> failed;
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex);
    // Ends can overlap, as when invalidate() is requested just before a refusal is read. The later
    // one finds nothing left to report and returns.
    if (phase == Phase::kInvalid && !onInvalidated && pending.empty()) return;
    phase = Phase::kInvalid;
    failed = takePending();
    outbox.clear();
    written = 0;
    // The handler runs once: taking it leaves nothing for a second call.
    handler = std::move(onInvalidated);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly for the
    // test above to work.
    onInvalidated = nullptr;
    onInterrupted = nullptr;
  }
  if (handler) handler();
  for (auto& call : failed)
    if (call.onError) call.onError(errorOf(XPCRemoteError::kInvalid, "helper connection invalid: " + why));
}

// Returns false only when the socket has failed. A full socket buffer or an interrupted send
// counts as success, and the rest goes out after a later poll.
bool UnixXPCConnection::State::writeSome() {
  std::lock_guard lock(mutex);
  while (!outbox.empty()) {
    const std::string& frame = outbox.front().second;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    ssize_t n = ::send(fd, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    written += static_cast<std::size_t>(n);
    // After a partial send the frame stays at the front: if 60 of 100 bytes went out, the next
    // send starts at byte 60.
    if (written < frame.size()) return true;
    outbox.pop_front();
    written = 0;
  }
  return true;
}

bool UnixXPCConnection::State::readSome() {
  char buffer[16384];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (n == 0) return false;
  // One recv may bring several frames or only part of one, so the reader keeps the remainder and
  // the loop below takes out each complete frame.
  reader.append(buffer, static_cast<std::size_t>(n));
  bool tooLong = false;
  while (auto text = reader.next(tooLong)) handleFrame(*text);
  return !tooLong;
}

void UnixXPCConnection::State::handleFrame(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and is
  // dropped on the next line.
  Json frame = Json::parse(text, nullptr, false);
  if (!frame.is_object()) return;
  if (auto refused = frame.find("refused"); refused != frame.end()) {
    invalidated("refused by the helper: " + (refused->is_string() ? refused->get<std::string>() : std::string()));
    return;
  }
  auto id = frame.find("id");
  if (id == frame.end() || !id->is_number_unsigned()) return;
  Pending call;
  {
    std::lock_guard lock(mutex);
    auto found = pending.find(id->get<std::uint64_t>());
    // An id no longer waiting, such as that of a duplicate reply, is ignored.
    if (found == pending.end()) return;
    // The call leaves the map before its callback runs, so no second frame or interruption can
    // answer it again.
    call = std::move(found->second);
    pending.erase(found);
  }
  if (auto failure = frame.find("error"); failure != frame.end()) {
    std::string why = failure->is_string() ? failure->get<std::string>() : "helper failed";
    if (call.onError) call.onError(errorOf(XPCRemoteError::kHelperFailed, why));
    return;
  }
  auto reply = frame.find("reply");
  std::optional<std::string> wrong =
      reply == frame.end() ? std::optional<std::string>(call.op + ": no reply") : checkReply(call.op, *reply);
  if (wrong) {
    if (call.onError) call.onError(errorOf(XPCRemoteError::kReplyInvalid, "helper reply invalid: " + *wrong));
    return;
  }
  call.onReply(*reply);
}

void UnixXPCConnection::State::run() {
  for (;;) {
    bool wantsWrite = false;
    bool invalidating = false;
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
      // Reads and clears the request in one step under the lock, so each request is acted on once.
      invalidating = std::exchange(invalidateRequested, false);
      wantsWrite = phase == Phase::kResumed && !outbox.empty();
    }
    if (invalidating) {
      invalidated("invalidated by its owner");
      continue;
    }
    if (wantsWrite && fd < 0) {
      if (auto failure = connectSocket()) {
        invalidated(*failure);
        continue;
      }
    }
    // POLLOUT is asked for only with frames queued; an idle socket is nearly always writable, and
    // poll would return at once every time.
    pollfd fds[2] = {{wake, POLLIN, 0}, {fd, static_cast<short>(POLLIN | (wantsWrite ? POLLOUT : 0)), 0}};
    int ready = ::poll(fds, fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) {
      // Nothing can be waited for any more: the calls still waiting end as
      // interrupted, and the connection cannot be used again.
      const std::string why = std::string("poll: ") + std::strerror(errno);
      interrupted(why);
      invalidated(why);
      break;
    }
    if (ready < 0) continue;
    if (fds[0].revents & POLLIN) {
      // Reading resets the eventfd count to zero; otherwise it would stay readable and the loop
      // would spin.
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake, &count, sizeof count);
    }
    if (fd < 0) continue;
    if (fds[1].revents & POLLOUT && !writeSome()) {
      // A helper that refuses this peer writes why and closes, so the write
      // can fail with the refusal already waiting: it is read first, and
      // ends the connection as invalid rather than as interrupted.
      readSome();
      // The read may have found a refusal and already closed the socket through invalidated(), in
      // which case no interruption is reported.
      if (fd >= 0) interrupted("write failed");
      continue;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR) && !readSome()) interrupted("the helper closed the connection");
  }
  closeSocket();
}

UnixXPCConnection::UnixXPCConnection(std::string socketPath, uid_t ownerUid) : state_(std::make_shared<State>()) {
  state_->socketPath = std::move(socketPath);
  state_->ownerUid = ownerUid;
  // Non-blocking, so neither poke() nor the read in run() can stall, even while a caller holds the
  // mutex.
  state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

UnixXPCConnection::~UnixXPCConnection() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->onInvalidated = nullptr;
    state_->onInterrupted = nullptr;
  }
  state_->poke();
  // The last owner may drop the connection inside one of its own handlers,
  // on the I/O thread: that thread cannot join itself and ends on its own.
  if (state_->thread.joinable()) {
    if (state_->thread.get_id() == std::this_thread::get_id())
      state_->thread.detach();
    else
      state_->thread.join();
  }
}

void UnixXPCConnection::setInvalidationHandler(std::function<void()> handler) {
  std::lock_guard lock(state_->mutex);
  state_->onInvalidated = std::move(handler);
}

void UnixXPCConnection::setInterruptionHandler(std::function<void()> handler) {
  std::lock_guard lock(state_->mutex);
  state_->onInterrupted = std::move(handler);
}

void UnixXPCConnection::resume() {
  std::lock_guard lock(state_->mutex);
  // A second call must not go on: assigning to a std::thread that is still joinable terminates the
  // program.
  if (state_->phase != State::Phase::kSuspended) return;
  state_->phase = State::Phase::kResumed;
  state_->thread = std::thread([state = state_] { state->run(); });
}

void UnixXPCConnection::invalidate() {
  std::lock_guard lock(state_->mutex);
  if (state_->phase == State::Phase::kInvalid) return;
  // The invalidation itself runs on the I/O thread, like every handler; a
  // connection never resumed gets its thread now for that.
  state_->invalidateRequested = true;
  if (state_->phase == State::Phase::kSuspended) {
    // Marks the thread as started, so that a later resume() does not start another.
    state_->phase = State::Phase::kResumed;
    state_->thread = std::thread([state = state_] { state->run(); });
  }
  state_->poke();
}

std::shared_ptr<KIVHelperProtocol> UnixXPCConnection::remoteObjectProxyWithErrorHandler(ErrorHandler onError) {
  // A proxy may outlive the connection. The weak pointer keeps it from holding the state alive,
  // and its calls then fail with kInvalid.
  std::weak_ptr<State> weak = state_;
  CallSender send = [weak](const std::string& op, Json args, std::function<void(const Json&)> onReply,
                           ErrorHandler onCallError) {
    auto state = weak.lock();
    if (!state) {
      if (onCallError) onCallError(errorOf(XPCRemoteError::kInvalid, "helper connection released"));
      return;
    }
    {
      std::lock_guard lock(state->mutex);
      if (state->phase != State::Phase::kInvalid) {
        const std::uint64_t id = expectsReply(op) ? state->nextId++ : 0;
        Json frame = {{"id", id}, {"op", op}, {"args", std::move(args)}};
        // Recorded under the same lock that queues the frame, so a reply cannot arrive before its
        // call is known. One-way calls are not recorded, and a later loss of the connection is not
        // reported to them.
        if (id != 0) state->pending[id] = State::Pending{op, std::move(onReply), std::move(onCallError)};
        state->outbox.emplace_back(id, encodeFrame(frame.dump()));
        state->poke();
        return;
      }
    }
    if (onCallError) onCallError(errorOf(XPCRemoteError::kInvalid, "helper connection invalid"));
  };
  return makeRemoteProxy(std::move(send), std::move(onError));
}

}  // namespace xpc
