// The engine loop and its cross-thread entry points: posted callbacks over a
// lock-free list, and batches of input packets, each posted as one call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <uv.h>

#include "object.h"

namespace varnik::async {

// The byte copy and the object of the two forms that carry them.
struct msg_extra {
  std::string bytes;
  std::shared_ptr<object> obj;
};

// One queued call: it holds the callback of the `send` form that made it
// (an input batch is posted as a pointer call). The four callback kinds
// share one slot, and the bytes and object that two of the forms carry lie
// apart, made only for those forms: so a message fills one cache line,
// which is what the loop waits for when it takes a message that another
// processor wrote. A message is owned by its list, then by the loop thread,
// which destroys it right after it has run. Messages are made in place in
// blocks of their producer thread (event.cpp), never one by one on the heap.
class alignas(64) msg final {
public:
  using id_fn = std::function<void(uint64_t)>;
  using pointer_fn = std::function<void(void*)>;
  using bytes_fn = std::function<void(void*, const char*, int32_t)>;
  using object_fn = std::function<void(std::shared_ptr<object>)>;

  msg() : id(0) {}
  ~msg();
  msg(const msg&) = delete;
  msg& operator=(const msg&) = delete;

  msg* older = nullptr;
  // The id of the id form, or the pointer of the pointer and bytes forms.
  union {
    uint64_t id;
    void* pointer;
  };
  // Only for the bytes and object forms.
  std::unique_ptr<msg_extra> extra;
  std::variant<std::monostate, id_fn, pointer_fn, bytes_fn, object_fn> callback;
};

// Work that waits for the end of the loop turn that made it due: what the
// turn's callbacks produced is handled once, together (a socket's writes of
// one turn leave as one system call). Owned by its maker, which cancels it
// before it goes.
class turn_end {
public:
  virtual ~turn_end() = default;
  virtual void on_turn_end() = 0;

private:
  friend class event_t;
  bool due_ = false;
};

// The abstract loop: the engine's one libuv loop, run by one thread.
class event {
public:
  static std::shared_ptr<event> make();
  virtual ~event() = default;

  virtual int loop() = 0;
  virtual int close() = 0;
  virtual uv_loop_t* base() = 0;
  virtual void send(std::function<void(uint64_t)> cb, uint64_t id) = 0;
  virtual void send(std::function<void(void*)> cb, void* p) = 0;
  virtual void send(const void* data, int32_t length,
                    std::function<void(void*, const char*, int32_t)> cb, void* p) = 0;
  virtual void send(std::function<void(std::shared_ptr<object>)> cb,
                    std::shared_ptr<object> obj) = 0;
  virtual void input(const void* data, int32_t length) = 0;
  virtual void input_complete() = 0;
  // Loop thread: runs the work once at the end of this turn, after the
  // turn's I/O callbacks; work due already stays due once.
  virtual void at_turn_end(turn_end* work) = 0;
  // Loop thread: the work will not run (it may go now).
  virtual void cancel_turn_end(turn_end* work) = 0;
};

// The only implementation. `send`, `input` and `input_complete` may be called
// from any thread; everything else belongs to the loop thread.
class event_t final : public event {
public:
  event_t();
  // Only loops that are not running may be destroyed (tests and benchmarks
  // make their own; the process loop is never destroyed).
  ~event_t() override;

  int loop() override;
  int close() override;
  uv_loop_t* base() override { return &loop_; }
  void send(std::function<void(uint64_t)> cb, uint64_t id) override;
  void send(std::function<void(void*)> cb, void* p) override;
  void send(const void* data, int32_t length, std::function<void(void*, const char*, int32_t)> cb,
            void* p) override;
  void send(std::function<void(std::shared_ptr<object>)> cb, std::shared_ptr<object> obj) override;
  void input(const void* data, int32_t length) override;
  void input_complete() override;
  void at_turn_end(turn_end* work) override;
  void cancel_turn_end(turn_end* work) override;

  void post(msg* m);

private:
  static void on_wakeup_s(uv_poll_t* handle, int status, int events);
  void open_wakeup();
  void wake();
  static void on_check_s(uv_check_t* handle);
  void run_posted();
  void take_batch(std::vector<msg*>& batch);
  void run_turn_end();

  // The packets input since the last input_complete, back to back in one
  // buffer; handed batches come back empty to be filled again, so that a
  // packet costs no allocation once the buffers have grown.
  struct packet_batch {
    std::string bytes;
    std::vector<int32_t> lengths;
  };
  void run_batch(const std::shared_ptr<packet_batch>& batch);

  uv_loop_t loop_;
  // Readable while posted messages wait (an eventfd, or a pipe's two ends).
  uv_poll_t wakeup_{};
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  // Runs the due work after each turn's I/O; the idle handle keeps the next
  // turn from waiting while work made due by due work is left over.
  uv_check_t check_;
  uv_idle_t idle_;
  std::vector<turn_end*> due_;
  std::vector<turn_end*> running_;
  // The list head alone on its cache line: every producer's post writes
  // it, and nothing the loop writes as it runs a batch may share it.
  alignas(64) std::atomic<msg*> posted_{nullptr};
  // Room for the batch being run (loop thread).
  alignas(64) std::vector<msg*> batch_;
  // The packet producer's side, on lines of its own.
  alignas(64) std::mutex input_mutex_;
  std::shared_ptr<packet_batch> filling_;
  std::vector<std::shared_ptr<packet_batch>> spare_;
};

}  // namespace varnik::async

// The engine clock: monotonic milliseconds, truncated to 32 bits (it wraps
// after about 49.7 days; compare differences). Also lwIP's clock.
extern "C" uint32_t sys_now(void);
