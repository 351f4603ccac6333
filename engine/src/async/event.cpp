#include "async/event.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "async/packet_sink.h"
#include "log.h"

namespace varnik::async {

msg::~msg() = default;

namespace {

// A short wait while another processor holds the line we want.
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Pushes one message onto a list whose head is the newest message. Producers
// only ever push and the loop thread only ever takes the whole list, so a
// plain compare-and-swap loop keeps every message exactly once and each
// producer's messages in the order it pushed them. A producer that lost the
// race waits a little longer each time before it tries again: producers
// retrying at once took the head's cache line from each other in turn, and
// none got on. Whether the list was empty: only then does the loop need
// waking.
bool push(std::atomic<msg*>& head, msg* m)
{
  msg* top = head.load(std::memory_order_relaxed);
  m->older = top;
  unsigned pause = 1;
  while (!head.compare_exchange_weak(top, m)) {
    m->older = top;
    for (unsigned i = 0; i < pause; ++i)
      cpu_relax();
    if (pause < 64)
      pause <<= 1;
  }
  return top == nullptr;
}

// Messages are made in blocks that one producer thread fills in order, and
// destroyed in place by the loop, which counts them off their block; a
// block whose messages have all run is filled again. A message allocated on
// its producer and freed on the loop cost both threads the allocator's slow
// path and the lock of the producer's arena, and messages spread over the
// heap made the loop wait for each one as it walked a batch; from a block,
// a message costs the producer a few stores and the loop part of one count,
// and a producer's messages lie one after another.
constexpr size_t msg_block_bytes = 16384;

struct alignas(msg_block_bytes) msg_block {
  static constexpr size_t slots = msg_block_bytes / sizeof(msg) - 1;
  // Messages of the block destroyed so far, counted by the loop threads
  // (several loops may run messages of one producer).
  std::atomic<size_t> done{0};
  // The next full block of the same home (its owner's alone).
  msg_block* next = nullptr;
  // The first message lies on the line after these.
  alignas(msg) unsigned char storage[slots * sizeof(msg)];

  void* slot(size_t i) { return storage + i * sizeof(msg); }
  // Blocks lie at a multiple of their size, so a message knows its block.
  static msg_block* of(const msg* m)
  {
    return reinterpret_cast<msg_block*>(reinterpret_cast<uintptr_t>(m) &
                                        ~uintptr_t{msg_block_bytes - 1});
  }
};
static_assert(sizeof(msg_block) == msg_block_bytes);

// The blocks of one producer thread: the one it fills and the full ones,
// oldest first. A home outlives its thread (messages of its blocks may
// still wait on a list) and is taken over by the next thread that posts:
// homes are never freed, and there are never more of them than threads
// that posted at once.
struct msg_home {
  msg_block* filling = nullptr;
  size_t used = 0;
  msg_block* oldest = nullptr;
  msg_block* newest = nullptr;
  size_t full = 0;
  msg_home* next_idle = nullptr;
};

// Full blocks a home keeps once their messages have run (256 KiB); the
// blocks of a longer burst are freed as the home next needs a block.
constexpr size_t kept_blocks = 16;

std::mutex idle_homes_mutex;
msg_home* idle_homes = nullptr;

// The calling thread's home, taken on its first post and left for the next
// thread when it ends.
class home_holder {
public:
  ~home_holder()
  {
    if (!home_)
      return;
    std::lock_guard<std::mutex> lock(idle_homes_mutex);
    home_->next_idle = idle_homes;
    idle_homes = home_;
    home_ = nullptr;
  }
  msg_home& get()
  {
    if (!home_) {
      std::lock_guard<std::mutex> lock(idle_homes_mutex);
      if (idle_homes) {
        home_ = idle_homes;
        idle_homes = home_->next_idle;
        home_->next_idle = nullptr;
      } else {
        home_ = new msg_home;
      }
    }
    return *home_;
  }

private:
  msg_home* home_ = nullptr;
};

thread_local home_holder thread_home;

bool all_run(const msg_block* block)
{
  return block->done.load(std::memory_order_acquire) == msg_block::slots;
}

// A block to fill once the one being filled is full: the oldest full block
// if all its messages have run, else a new one. Run blocks beyond
// kept_blocks are freed on the way.
msg_block* next_block(msg_home& home)
{
  if (home.filling) {
    if (home.newest)
      home.newest->next = home.filling;
    else
      home.oldest = home.filling;
    home.newest = home.filling;
    ++home.full;
  }
  msg_block* reused = nullptr;
  while (home.oldest && all_run(home.oldest) && (!reused || home.full > kept_blocks)) {
    msg_block* block = home.oldest;
    home.oldest = block->next;
    if (!home.oldest)
      home.newest = nullptr;
    --home.full;
    block->next = nullptr;
    delete reused;
    reused = block;
  }
  if (!reused)
    return new msg_block;
  // Nothing counts on it any more: all its messages have gone.
  reused->done.store(0, std::memory_order_relaxed);
  return reused;
}

msg* new_message()
{
  msg_home& home = thread_home.get();
  if (!home.filling || home.used == msg_block::slots) {
    home.filling = next_block(home);
    home.used = 0;
  }
  return new (home.filling->slot(home.used++)) msg;
}

// Destroys a message where it lies and counts it off its block.
void destroy(msg* m)
{
  msg_block* block = msg_block::of(m);
  m->~msg();
  block->done.fetch_add(1, std::memory_order_release);
}

// Destroys the messages of one batch and counts them off their blocks a few
// blocks at a time, the last counts when it goes: a locked add for every
// message made the loop wait, each time, until that message's line had
// come over from its producer's processor.
class batch_destroyer {
public:
  batch_destroyer() = default;
  batch_destroyer(const batch_destroyer&) = delete;
  batch_destroyer& operator=(const batch_destroyer&) = delete;
  ~batch_destroyer()
  {
    for (entry& e : entries_)
      count_off(e);
  }

  void destroy(msg* m)
  {
    msg_block* block = msg_block::of(m);
    m->~msg();
    entry* free = nullptr;
    for (entry& e : entries_) {
      if (e.block == block) {
        ++e.count;
        return;
      }
      if (!e.block && !free)
        free = &e;
    }
    if (!free) {
      free = &entries_[next_++ % entries_.size()];
      count_off(*free);
    }
    *free = {block, 1};
  }

private:
  struct entry {
    msg_block* block = nullptr;
    size_t count = 0;
  };
  static void count_off(entry& e)
  {
    if (e.block)
      e.block->done.fetch_add(e.count, std::memory_order_release);
    e = {};
  }
  std::array<entry, 8> entries_{};
  size_t next_ = 0;
};

// The message `back` places before `m` in its block, or null.
const msg* earlier_in_block(const msg* m, size_t back)
{
  const auto* at = reinterpret_cast<const unsigned char*>(m);
  if (at < msg_block::of(m)->storage + back * sizeof(msg))
    return nullptr;
  return reinterpret_cast<const msg*>(at - back * sizeof(msg));
}

// A batch's room for this many messages is kept for the next batch.
constexpr size_t batch_kept_max = size_t{1} << 16;

void free_list(msg* newest)
{
  while (newest) {
    msg* older = newest->older;
    destroy(newest);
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
      (*cb)(m.extra->obj);
    else if (auto* cb = std::get_if<msg::bytes_fn>(&m.callback))
      (*cb)(m.pointer, m.extra->bytes.data(), static_cast<int32_t>(m.extra->bytes.size()));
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
  msg* m = new_message();
  m->id = id;
  m->callback = std::move(cb);
  post(m);
}

void event_t::send(std::function<void(void*)> cb, void* p)
{
  msg* m = new_message();
  m->pointer = p;
  m->callback = std::move(cb);
  post(m);
}

void event_t::send(const void* data, int32_t length,
                   std::function<void(void*, const char*, int32_t)> cb, void* p)
{
  msg* m = new_message();
  m->extra = std::make_unique<msg_extra>();
  if (length > 0)
    m->extra->bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  m->pointer = p;
  m->callback = std::move(cb);
  post(m);
}

void event_t::send(std::function<void(std::shared_ptr<object>)> cb, std::shared_ptr<object> obj)
{
  msg* m = new_message();
  m->extra = std::make_unique<msg_extra>();
  m->extra->obj = std::move(obj);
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
  // the loop again; they run on a later iteration. The batch is the
  // handler's own, should a callback ever run the loop again.
  std::vector<msg*> batch;
  batch.swap(batch_);
  take_batch(batch);
  // Oldest first. The messages ahead are fetched while one runs: each lies
  // where its producer wrote it, in another processor's cache.
  constexpr size_t ahead = 8;
  {
    batch_destroyer destroyer;
    for (size_t i = batch.size(); i-- > 0;) {
      if (i >= ahead)
        __builtin_prefetch(batch[i - ahead]);
      msg* m = batch[i];
      run_message(*m);
      destroyer.destroy(m);
    }
  }
  batch.clear();
  if (batch.capacity() <= batch_kept_max && batch_.capacity() < batch.capacity())
    batch_.swap(batch);
}

// Takes the whole list into `batch`, newest first. The walk waits for each
// message in turn to learn the next; a producer's earlier messages lie just
// before its later ones in its block, so their links are asked for on the
// way.
void event_t::take_batch(std::vector<msg*>& batch)
{
  for (msg* m = posted_.exchange(nullptr); m; m = m->older) {
    for (size_t back = 1; back <= 2; ++back)
      if (const msg* earlier = earlier_in_block(m, back))
        __builtin_prefetch(&earlier->older);
    batch.push_back(m);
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
