// Readiness polling of a raw descriptor (the tunnel device), delivering one
// bare IP packet per read callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <uv.h>

#include "async/event.h"
#include "object.h"

namespace varnik::async {

// A poll is made with its owner's id, opened on a loop for a descriptor, and
// frees itself once its close has completed. Loop thread only.
class poll : public object {
public:
  using open_fn = std::function<void(poll*, error)>;
  using read_fn = std::function<void(poll*, const void* data, size_t length, error)>;
  using write_fn = std::function<void(poll*, size_t written, error)>;
  using close_fn = std::function<void(poll*)>;

  static poll* make_poll(uint64_t id);

  // Starts polling `fd` (made non-blocking) and calls `cb` before returning.
  // Does nothing when the poll is already open.
  virtual void open(const std::shared_ptr<event>& evt, int fd, open_fn cb) = 0;
  // Sets the receiver of packets and read failures; set it in the open callback.
  virtual void read(read_fn cb) = 0;
  // Writes one packet synchronously and reports before returning.
  virtual void write(const void* data, size_t length, write_fn cb) = 0;
  // Closes the handle (unless it is closing already) and frees the poll
  // after the close callback; a later call only replaces the callback.
  virtual void close(close_fn cb) = 0;
  virtual void _read() = 0;
  virtual void destroy() = 0;

protected:
  explicit poll(uint64_t id) : object(id, false) {}
};

class poll_t final : public poll {
public:
  explicit poll_t(uint64_t id);

  void open(const std::shared_ptr<event>& evt, int fd, open_fn cb) override;
  void read(read_fn cb) override;
  void write(const void* data, size_t length, write_fn cb) override;
  void close(close_fn cb) override;
  void _read() override;
  void destroy() override;

private:
  static void on_open_s(uv_poll_t* handle, int status, int events);
  static void on_close_s(uv_handle_t* handle);
  void on_ready(int status, int events);
  void fail_read(std::string text);

  uv_handle_t* handle_;
  uv_poll_t poll_{};
  int fd_ = -1;
  open_fn open_;
  read_fn read_;
  close_fn close_;
};

}  // namespace varnik::async
