#include "async/poll.h"

#include <cerrno>
#include <string>

#include "log.h"
#include "platform/utun_io.h"

namespace varnik::async {

namespace {
// The largest packet of the tunnel device: its MTU is 1,500, but with
// segmentation offload the kernel hands over up to 64 KiB of one TCP
// connection's segments as one packet.
constexpr size_t read_buffer_size = 65536;
// Packets read in one loop turn at most: the device stays readable, so the
// next turn goes on, and the sockets fed by this batch write in between.
constexpr int read_batch = 64;
}  // namespace

poll* poll::make_poll(uint64_t id)
{
  return new poll_t(id);
}

poll_t::poll_t(uint64_t id) : poll(id), handle_(reinterpret_cast<uv_handle_t*>(&poll_))
{
  poll_.data = this;
}

void poll_t::open(const std::shared_ptr<event>& evt, int fd, open_fn cb)
{
  if (open_)
    return;
  fd_ = fd;
  open_ = std::move(cb);
  uv_poll_init(evt->base(), &poll_, fd);
  uv_poll_start(&poll_, UV_READABLE | UV_DISCONNECT, &poll_t::on_open_s);
  open_(this, error::ok());
}

void poll_t::read(read_fn cb)
{
  read_ = std::move(cb);
}

void poll_t::write(const void* data, size_t length, write_fn cb)
{
  const ssize_t written = sys_write(fd_, data, length);
  if (written >= 1)
    cb(this, static_cast<size_t>(written), error::ok());
  else
    cb(this, static_cast<size_t>(written), error::fail("poll write " + std::to_string(written)));
}

void poll_t::close(close_fn cb)
{
  close_ = std::move(cb);
  if (!uv_is_closing(handle_))
    uv_close(handle_, &poll_t::on_close_s);
}

void poll_t::destroy()
{
  delete this;
}

void poll_t::fail_read(std::string text)
{
  read_(this, nullptr, 0, error::fail(std::move(text)));
}

void poll_t::_read()
{
  char buffer[read_buffer_size];
  // The read callback consumes or copies each packet before the next read
  // reuses the buffer. errno is cleared first, so that an end of file or a
  // short read is not mistaken for "drained" by a stale EAGAIN.
  for (int count = 0;; ++count) {
    if (count == read_batch)
      return;
    errno = 0;
    const ssize_t n = sys_read(fd_, buffer, sizeof buffer);
    if (n <= 0)
      break;
    read_(this, buffer, static_cast<size_t>(n), error::ok());
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK)
    return;
  fail_read("poll read " + std::to_string(errno));
}

void poll_t::on_ready(int status, int events)
{
  if (status != 0)
    fail_read(std::string("poll read ") + uv_err_name(status));
  else if (events & UV_DISCONNECT)
    fail_read("poll read disconnect");
  else if (events & UV_READABLE)
    _read();
}

void poll_t::on_open_s(uv_poll_t* handle, int status, int events)
{
  auto* self = static_cast<poll_t*>(handle->data);
  guard("poll readiness", [&] { self->on_ready(status, events); });
}

void poll_t::on_close_s(uv_handle_t* handle)
{
  auto* self = static_cast<poll_t*>(handle->data);
  guard("poll close", [&] {
    if (self->close_)
      self->close_(self);
  });
  self->destroy();
}

}  // namespace varnik::async
