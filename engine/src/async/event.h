// The engine loop and its cross-thread entry points: posted callbacks and
// batches of input packets, both over lock-free lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <uv.h>

#include "object.h"

namespace varnik::async {

// One queued call or one input packet. A posted call holds the callback of
// the `send` form that made it; a packet holds none. The four callback kinds
// share one slot, which keeps a message small: messages are allocated on the
// producer's thread and freed on the loop thread, and small blocks take the
// allocator's fast path there. A message is owned by its list, then by the
// loop thread, which destroys it right after it has run.
class msg {
public:
  using id_fn = std::function<void(uint64_t)>;
  using pointer_fn = std::function<void(void*)>;
  using bytes_fn = std::function<void(void*, const char*, int32_t)>;
  using object_fn = std::function<void(std::shared_ptr<object>)>;

  virtual ~msg() = default;

  // The id of the id form, or the pointer of the pointer and bytes forms.
  union {
    uint64_t id;
    void* pointer;
  };
  std::string bytes;
  std::shared_ptr<object> obj;
  std::variant<std::monostate, id_fn, pointer_fn, bytes_fn, object_fn> callback;
  msg* newer = nullptr;
  msg* older = nullptr;

  msg() : id(0) {}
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
  void send(const void* data, int32_t length,
            std::function<void(void*, const char*, int32_t)> cb, void* p) override;
  void send(std::function<void(std::shared_ptr<object>)> cb,
            std::shared_ptr<object> obj) override;
  void input(const void* data, int32_t length) override;
  void input_complete() override;

  void post(msg* m);

private:
  static void on_async_s(uv_async_t* handle);
  void run_posted();

  uv_loop_t loop_;
  uv_async_t wakeup_;
  std::atomic<msg*> posted_{nullptr};
  std::atomic<msg*> packets_{nullptr};
};

}  // namespace varnik::async

// The engine clock: monotonic milliseconds, truncated to 32 bits (it wraps
// after about 49.7 days; compare differences). Also lwIP's clock.
extern "C" uint32_t sys_now(void);
