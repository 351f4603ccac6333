#include "async/event.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "async/packet_sink.h"
#include "log.h"

namespace varnik::async {

namespace {

// Pushes one message onto a list whose head is the newest message. Producers
// only ever push and the loop thread only ever takes the whole list, so a
// plain compare-and-swap loop keeps every message exactly once and each
// producer's messages in the order it pushed them. Only older links are set
// here; the loop thread fills the newer links when it takes the list.
// Whether the list was empty: only then does the loop need waking.
bool push(std::atomic<msg*>& head, msg* m)
{
  msg* top = head.load();
  do {
    m->older = top;
  } while (!head.compare_exchange_weak(top, m));
  return top == nullptr;
}

// Takes the whole list and returns its oldest message (null when empty),
// with the newer links set so that the batch can be walked oldest first.
msg* take_oldest_first(std::atomic<msg*>& head)
{
  msg* m = head.exchange(nullptr);
  if (!m)
    return nullptr;
  m->newer = nullptr;
  while (m->older) {
    m->older->newer = m;
    m = m->older;
  }
  return m;
}

void free_list(msg* newest)
{
  while (newest) {
    msg* older = newest->older;
    delete newest;
    newest = older;
  }
}

void run_message(msg& m)
{
  guard("loop message", [&] {
    if (auto* cb = std::get_if<msg::id_fn>(&m.callback))
      (*cb)(m.id);
    else if (auto* cb = std::get_if<msg::pointer_fn>(&m.callback))
      (*cb)(m.pointer);
    else if (auto* cb = std::get_if<msg::object_fn>(&m.callback))
      (*cb)(m.obj);
    else if (auto* cb = std::get_if<msg::bytes_fn>(&m.callback))
      (*cb)(m.pointer, m.bytes.data(), static_cast<int32_t>(m.bytes.size()));
  });
}

// Spare input batches kept, and the largest buffer worth keeping.
constexpr size_t spare_batches = 4;
constexpr size_t spare_bytes_max = size_t{4} << 20;

}  // namespace

std::shared_ptr<event> event::make()
{
  return std::make_shared<event_t>();
}

event_t::event_t()
{
  uv_loop_init(&loop_);
  open_wakeup();
  uv_check_init(&loop_, &check_);
  check_.data = this;
  uv_idle_init(&loop_, &idle_);
  // Neither keeps the loop alive.
  uv_unref(reinterpret_cast<uv_handle_t*>(&check_));
  uv_unref(reinterpret_cast<uv_handle_t*>(&idle_));
}

event_t::~event_t()
{
  if (wake_read_fd_ >= 0)
    uv_close(reinterpret_cast<uv_handle_t*>(&wakeup_), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&check_), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&idle_), nullptr);
  uv_run(&loop_, UV_RUN_NOWAIT);
  uv_loop_close(&loop_);
  if (wake_write_fd_ >= 0 && wake_write_fd_ != wake_read_fd_)
    ::close(wake_write_fd_);
  if (wake_read_fd_ >= 0)
    ::close(wake_read_fd_);
  free_list(posted_.exchange(nullptr));
}

int event_t::loop()
{
  return uv_run(&loop_, UV_RUN_DEFAULT);
}

int event_t::close()
{
  uv_stop(&loop_);
  return uv_loop_close(&loop_);
}

void event_t::send(std::function<void(uint64_t)> cb, uint64_t id)
{
  msg* m = new msg;
  m->id = id;
  m->callback = std::move(cb);
  post(m);
}

void event_t::send(std::function<void(void*)> cb, void* p)
{
  msg* m = new msg;
  m->pointer = p;
  m->callback = std::move(cb);
  post(m);
}

void event_t::send(const void* data, int32_t length,
                   std::function<void(void*, const char*, int32_t)> cb, void* p)
{
  msg* m = new msg;
  if (length > 0)
    m->bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  m->pointer = p;
  m->callback = std::move(cb);
  post(m);
}

void event_t::send(std::function<void(std::shared_ptr<object>)> cb, std::shared_ptr<object> obj)
{
  msg* m = new msg;
  m->obj = std::move(obj);
  m->callback = std::move(cb);
  post(m);
}

void event_t::input(const void* data, int32_t length)
{
  std::lock_guard<std::mutex> lock(input_mutex_);
  if (!filling_) {
    if (spare_.empty()) {
      filling_ = std::make_shared<packet_batch>();
    } else {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  const int32_t taken = length > 0 ? length : 0;
  filling_->bytes.append(static_cast<const char*>(data), static_cast<size_t>(taken));
  filling_->lengths.push_back(taken);
}

void event_t::input_complete()
{
  // Packets input after this exchange belong to the next batch. An empty
  // batch still posts a message, which then does nothing.
  std::shared_ptr<packet_batch> batch;
  {
    std::lock_guard<std::mutex> lock(input_mutex_);
    batch.swap(filling_);
  }
  send([this, batch](void*) { run_batch(batch); }, nullptr);
}

// Loop thread: hands each packet of one input batch on, oldest first, and
// keeps the emptied batch for a later one.
void event_t::run_batch(const std::shared_ptr<packet_batch>& batch)
{
  if (!batch)
    return;
  size_t at = 0;
  packet::deliver_batch(true);
  for (const int32_t length : batch->lengths) {
    assert(at + static_cast<size_t>(length) <= batch->bytes.size());
    const auto* packet = reinterpret_cast<const uint8_t*>(batch->bytes.data() + at);
    guard("input packet", [&] { packet::deliver_input(packet, length); });
    at += static_cast<size_t>(length);
  }
  packet::deliver_batch(false);
  batch->bytes.clear();
  batch->lengths.clear();
  if (batch->bytes.capacity() > spare_bytes_max)
    return;
  std::lock_guard<std::mutex> lock(input_mutex_);
  if (spare_.size() < spare_batches)
    spare_.push_back(batch);
}

// The loop's wake-up is a descriptor of its own that producers write only
// when they find the list empty. libuv's async handle spins and then yields
// the processor when the loop wakes before the sender has finished its
// send; on a busy machine that yield cost milliseconds per packet batch.
void event_t::open_wakeup()
{
#if defined(__linux__)
  wake_read_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  wake_write_fd_ = wake_read_fd_;
#else
  int fds[2];
  if (::pipe(fds) == 0) {
    for (const int fd : fds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wake_read_fd_ = fds[0];
    wake_write_fd_ = fds[1];
  }
#endif
  if (wake_read_fd_ < 0 || uv_poll_init(&loop_, &wakeup_, wake_read_fd_) != 0) {
    log_line(std::string("loop wake-up: ") + std::strerror(errno));
    std::abort();
  }
  wakeup_.data = this;
  uv_poll_start(&wakeup_, UV_READABLE, &event_t::on_wakeup_s);
}

void event_t::wake()
{
#if defined(__linux__)
  const uint64_t one = 1;
  const void* token = &one;
  const size_t size = sizeof one;
#else
  const char one = 1;
  const void* token = &one;
  const size_t size = sizeof one;
#endif
  // A full pipe or counter is readable already: the loop wakes anyway.
  while (::write(wake_write_fd_, token, size) < 0 && errno == EINTR) {
  }
}

void event_t::post(msg* m)
{
  if (push(posted_, m))
    wake();
}

void event_t::at_turn_end(turn_end* work)
{
  if (work->due_)
    return;
  work->due_ = true;
  // Made due before the turn's wait for I/O (by a timer, say), the work
  // must not wait with it: the idle handle makes that wait return at once.
  if (due_.empty()) {
    uv_check_start(&check_, &event_t::on_check_s);
    uv_idle_start(&idle_, [](uv_idle_t*) {});
  }
  due_.push_back(work);
}

void event_t::cancel_turn_end(turn_end* work)
{
  if (!work->due_)
    return;
  work->due_ = false;
  for (std::vector<turn_end*>* list : {&due_, &running_})
    for (turn_end*& entry : *list)
      if (entry == work)
        entry = nullptr;
}

void event_t::on_check_s(uv_check_t* handle)
{
  static_cast<event_t*>(handle->data)->run_turn_end();
}

void event_t::run_turn_end()
{
  // Work may make other work due (a write completes at once and its
  // callback writes again): a few rounds now, the rest on the next turn.
  constexpr int rounds = 8;
  for (int round = 0; round < rounds && !due_.empty(); ++round) {
    running_.swap(due_);
    for (size_t i = 0; i < running_.size(); ++i) {
      turn_end* work = running_[i];
      if (!work)
        continue;
      running_[i] = nullptr;
      work->due_ = false;
      work->on_turn_end();
    }
    running_.clear();
  }
  if (due_.empty()) {
    uv_check_stop(&check_);
    uv_idle_stop(&idle_);
  }
}

void event_t::on_wakeup_s(uv_poll_t* handle, int, int)
{
  auto* self = static_cast<event_t*>(handle->data);
  // Emptied before the list is taken: a message pushed after the take finds
  // the list empty and wakes the loop again, so none is left behind.
#if defined(__linux__)
  // One read takes the whole count and leaves the eventfd unreadable.
  uint64_t count;
  if (::read(self->wake_read_fd_, &count, sizeof count) < 0) {
    // Nothing to take (another wake-up ran first), or interrupted, which
    // leaves it readable: the loop comes back.
  }
#else
  char drain[64];
  while (::read(self->wake_read_fd_, drain, sizeof drain) > 0) {
  }
#endif
  self->run_posted();
}

void event_t::run_posted()
{
  // Messages posted while this batch runs land on the emptied list and wake
  // the loop again; they run on a later iteration.
  msg* m = take_oldest_first(posted_);
  while (m) {
    msg* newer = m->newer;
    run_message(*m);
    delete m;
    m = newer;
  }
}

}  // namespace varnik::async

extern "C" uint32_t sys_now(void)
{
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}
