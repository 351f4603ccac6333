/*
 * Carries start, stop and message requests to the packet-tunnel extension over one socket link,
 * and its status and answers back. Callers queue frames in the outbox under the mutex and poke an
 * eventfd; the I/O thread in run() launches the extension when needed, writes the queue and reads
 * what comes. Status frames go through setStatus to the announcer, and answers find their callback
 * by id. When the link is lost, waiting callbacks get nothing, queued frames are dropped and the
 * status falls to disconnected.
 */
#include "netext/extension_session.h"

#include "netext/provider_wire.h"
#include "netext/tunnel_provider_manager.h"

#include "xpc/frame.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace netext {
namespace {

// How long attaching waits for the extension's first status frame.
constexpr std::chrono::milliseconds kAttachWait{2000};

}  // namespace

// Shared by the session and the I/O thread, whose lambda holds its own pointer, so it stays alive
// for the thread even when the session is destroyed first.
struct ExtensionSession::State {
  Options options;
  Announce announce;
  // Weak because the session owns this state: a strong pointer back would keep both alive forever.
  // Once the session is going away, lock() gives null and nothing is announced.
  std::weak_ptr<ExtensionSession> self;

  mutable std::mutex mutex;
  VPNStatus status = VPNStatus::disconnected;
  std::shared_ptr<TunnelProviderManager> manager;
  bool stopping = false;
  bool launchWanted = false;
  std::deque<Json> outbox;
  // Callbacks of messages not yet answered, by message id. An entry is taken out before its
  // callback runs, so none is called twice.
  std::map<std::uint64_t, ProviderResponse> waiting;
  std::uint64_t nextId = 1;
  // The link; -1 while there is none. Written by the I/O thread alone once
  // it runs; read under `mutex` by the callers.
  int fd = -1;
  // An eventfd that interrupts the I/O thread's poll. It belongs to this state, not to the
  // session, so it stays open as long as the thread may use it.
  int wake = -1;
  xpc::FrameReader reader;
  // Whether a status frame came since attach() began.
  bool sawStatus = false;
  std::thread thread;

  ~State() {
    if (wake >= 0) ::close(wake);
  }
  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }
  // Several pokes before the thread wakes add up to a single wake-up. That is enough, because each
  // turn of run() looks at the whole shared state again.
  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }
  void setStatus(VPNStatus next);
  std::optional<std::string> attach();
  void linkLost(const std::string& why);
  bool readSome();
  void handle(const Json& frame);
  void run();
};

// Must be called without the mutex held. The announcement comes after unlocking, so a listener may
// call status() without deadlock; an unchanged status is not announced again.
void ExtensionSession::State::setStatus(VPNStatus next) {
  {
    std::lock_guard lock(mutex);
    if (status == next) return;
    status = next;
  }
  if (auto session = self.lock()) announce(session);
}

// Connects to the extension's socket and reads its first frame, the status
// it has now. Called before the I/O thread runs, or on it.
std::optional<std::string> ExtensionSession::State::attach() {
  std::string why;
  const int link = connectToExtension(options.launch.socketPath, options.extensionUid, why);
  if (link < 0) return why;
  // A fresh reader drops any half frame of an earlier link, which would otherwise run into the
  // first frame of this one.
  reader = xpc::FrameReader();
  {
    std::lock_guard lock(mutex);
    fd = link;
  }
  sawStatus = false;
  pollfd wait{link, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + kAttachWait;
  // The status frame may arrive in pieces or behind other frames, so reading goes on until it is
  // seen or the 2000 ms are used up.
  while (!sawStatus) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
      return "the extension did not tell its status";
    if (!readSome()) return "the extension closed the link at once";
    // A "refused" frame makes handle() call linkLost, which sets fd to -1 while readSome() may
    // still return true; only fd shows it here.
    std::lock_guard lock(mutex);
    if (fd < 0) return "the extension refused the link";
  }
  return std::nullopt;
}

// Must be called without the mutex held. It is also used after a failed launch, when there may be
// no link to close.
void ExtensionSession::State::linkLost(const std::string& why) {
  std::map<std::uint64_t, ProviderResponse> unanswered;
  {
    std::lock_guard lock(mutex);
    if (fd >= 0) ::close(fd);
    fd = -1;
    // The swap empties the table under the lock, and the callbacks run after it is released, so
    // one of them may call back into the session.
    unanswered.swap(waiting);
    outbox.clear();
  }
  log("extension link ended: " + why);
  for (auto& [id, response] : unanswered) response(std::nullopt);
  setStatus(VPNStatus::disconnected);
}

// Returns false when the link is to be dropped: closed by the other side, broken, or sending a
// frame that is too long. An interrupted or empty read keeps it. One read may hold several frames
// or part of one, so the reader collects bytes and hands out whole frames.
bool ExtensionSession::State::readSome() {
  char buffer[16384];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  reader.append(buffer, static_cast<std::size_t>(n));
  bool tooLong = false;
  while (auto text = reader.next(tooLong)) handle(Json::parse(*text, nullptr, false));
  return !tooLong;
}

void ExtensionSession::State::handle(const Json& frame) {
  // Text that is not valid JSON is parsed without exceptions into a discarded value, which is no
  // object and so ends here too.
  if (!frame.is_object()) return;
  if (auto refused = frame.find("refused"); refused != frame.end()) {
    linkLost("refused by the extension: " + (refused->is_string() ? refused->get<std::string>() : std::string()));
    return;
  }
  const std::string op = frame.value("op", "");
  if (op == "status") {
    sawStatus = true;
    return setStatus(statusFromName(frame.value("status", "")));
  }
  if (op != "answer" || !frame.contains("id") || !frame["id"].is_number_unsigned()) return;
  ProviderResponse response;
  {
    std::lock_guard lock(mutex);
    auto found = waiting.find(frame["id"].get<std::uint64_t>());
    // An id that nobody waits for, such as a second answer to the same message, is ignored.
    if (found == waiting.end()) return;
    response = std::move(found->second);
    waiting.erase(found);
  }
  const Json& data = frame.contains("data") ? frame["data"] : Json();
  response(data.is_string() ? fromHex(data.get<std::string>()) : std::nullopt);
}

// Each turn takes a snapshot of the shared state under the lock, then launches, writes or waits
// without holding it, so callers can go on queueing and asking for the status during a slow
// launch.
void ExtensionSession::State::run() {
  for (;;) {
    bool launch = false;
    std::deque<Json> frames;
    int link;
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
      // Cleared as it is read, so a failed launch is not repeated until another start asks for it.
      launch = std::exchange(launchWanted, false);
      link = fd;
      // When a launch comes first, the frames stay queued. A start without a link thus takes two
      // turns: one launches and attaches, the next finds link >= 0 and sends the frame.
      if (link >= 0 || !launch) frames.swap(outbox);
    }
    if (launch && link < 0) {
      auto failure = launchExtension(options.launch);
      if (!failure) failure = attach();
      // The start frame waits in the outbox for the next turn; a failed
      // launch drops it with the status back at disconnected.
      if (failure) linkLost(*failure);
      continue;
    }
    bool written = true;
    // After the first failed write the rest are skipped. Frames with no link count as unwritten
    // too, so linkLost answers their callbacks instead of leaving them waiting.
    for (const Json& frame : frames) written = written && link >= 0 && writeFrame(link, frame);
    if (!written) {
      linkLost("the extension stopped reading");
      continue;
    }
    pollfd fds[2] = {{wake, POLLIN, 0}, {link, POLLIN, 0}};
    // Without a link only the eventfd is watched. There is no timeout: the thread sleeps until a
    // poke or the extension wakes it.
    if (::poll(fds, link >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    // Reading sets the counter back to zero; left as it is, it would make the next poll return at
    // once.
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake, &count, sizeof count);
    }
    if (link >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !readSome())
      linkLost("the extension closed the link");
  }
}

std::shared_ptr<ExtensionSession> ExtensionSession::make(Options options, Announce announce) {
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  state->announce = std::move(announce);
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto session = std::shared_ptr<ExtensionSession>(new ExtensionSession(state));
  // Set before attaching, so that a status read there can already be announced.
  state->self = session;
  // A tunnel that outlived an earlier run shows its status from the start.
  if (auto failure = state->attach(); failure && state->fd >= 0) state->linkLost(*failure);
  // Started last, because attach() uses the reader and the link without a lock against this
  // thread.
  state->thread = std::thread([state] { state->run(); });
  return session;
}

ExtensionSession::~ExtensionSession() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->poke();
  if (state_->thread.joinable()) {
    // The last owner may let go inside a response, on the I/O thread.
    if (state_->thread.get_id() == std::this_thread::get_id())
      state_->thread.detach();
    else
      state_->thread.join();
  }
  // Reached after the thread was joined, or on the thread itself, so the link is not closed under
  // a read in progress. In the second case run() sees stopping on its next turn and ends.
  std::lock_guard lock(state_->mutex);
  if (state_->fd >= 0) ::close(state_->fd);
  state_->fd = -1;
}

VPNStatus ExtensionSession::status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

// An empty result means the request was taken or nothing had to be done, not that the tunnel is
// up; a later launch failure shows only as a return to disconnected. With no manager set, the
// enabled check is passed over.
std::optional<NEError> ExtensionSession::startVPNTunnel(const StartOptions& options) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->manager && !state_->manager->enabled)
      return NEError{kVPNErrorDomain, kVPNErrorConfigurationDisabled, "the tunnel configuration is disabled"};
    // A tunnel on its way up, up or on its way down is left as it is.
    if (state_->status != VPNStatus::disconnected && state_->status != VPNStatus::invalid) return std::nullopt;
    Json values = Json::object();
    for (const auto& [key, value] : options) values[key] = value;
    state_->outbox.push_back(Json{{"op", "start"}, {"options", values}});
    // Set under the same lock as the queued frame, so the I/O thread sees both or neither.
    if (state_->fd < 0) state_->launchWanted = true;
  }
  state_->setStatus(VPNStatus::connecting);
  state_->poke();
  return std::nullopt;
}

// Without a link this does nothing. Otherwise the stop goes behind the frames already queued, and
// the status is left for the extension's own reports to change.
void ExtensionSession::stopVPNTunnel() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fd < 0) return;
    state_->outbox.push_back(Json{{"op", "stop"}});
  }
  state_->poke();
}

std::shared_ptr<TunnelProviderManager> ExtensionSession::manager() const {
  std::lock_guard lock(state_->mutex);
  return state_->manager;
}

void ExtensionSession::setManager(std::shared_ptr<TunnelProviderManager> manager) {
  std::lock_guard lock(state_->mutex);
  state_->manager = std::move(manager);
}

// When this returns an error, the response is not called. Otherwise it runs later, with the
// answer's data or with nothing if the link is lost or the data is not text.
std::optional<NEError> ExtensionSession::sendProviderMessage(const std::string& data, ProviderResponse response) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fd < 0) return NEError{kVPNErrorDomain, kVPNErrorConnectionFailed, "no packet-tunnel extension runs"};
    // The id, the callback and the frame are recorded under one lock, so an answer cannot arrive
    // before its callback is in the table.
    const std::uint64_t id = state_->nextId++;
    state_->waiting[id] = std::move(response);
    state_->outbox.push_back(Json{{"op", "message"}, {"id", id}, {"data", toHex(data)}});
  }
  state_->poke();
  return std::nullopt;
}

}  // namespace netext
