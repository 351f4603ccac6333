// One-shot and repeating timers on the engine loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <uv.h>

#include "async/event.h"
#include "object.h"

namespace varnik::async {

// A timer is made with its owner's id, opened on a loop, and frees itself
// once its close has completed. Loop thread only.
class timer : public object {
public:
  using expire_fn = std::function<void(timer*)>;
  using close_fn = std::function<void(timer*)>;

  static timer* make_timer(uint64_t id);

  // Starts the timer: first expiry after `timeout` ms, then every `repeat` ms
  // (0: once). Does nothing when the timer is already open.
  virtual void open(const std::shared_ptr<event>& evt, uint64_t timeout, uint64_t repeat,
                    expire_fn cb) = 0;
  // Stops the timer and closes its handle; the callback runs once libuv has
  // closed it, and then the timer is freed. Only the first call acts.
  virtual void close(close_fn cb) = 0;
  // Replaces the callback and starts the timer again with new values.
  virtual void repeat(uint64_t timeout, uint64_t repeat, expire_fn cb) = 0;
  virtual void destroy() = 0;

protected:
  explicit timer(uint64_t id) : object(id, false) {}
};

class timer_t final : public timer {
public:
  explicit timer_t(uint64_t id);

  void open(const std::shared_ptr<event>& evt, uint64_t timeout, uint64_t repeat,
            expire_fn cb) override;
  void close(close_fn cb) override;
  void repeat(uint64_t timeout, uint64_t repeat, expire_fn cb) override;
  void destroy() override;

private:
  static void on_expire(uv_timer_t* handle);
  static void on_close_s(uv_handle_t* handle);

  uv_handle_t* handle_;
  uv_timer_t timer_{};
  expire_fn expire_;
  close_fn close_;
};

}  // namespace varnik::async
