/*
 * Ties a libuv timer to a heap object through the handle's data pointer, which the static
 * callbacks follow back. The object is deleted only in the close callback, because libuv uses the
 * embedded handle until then.
 */
#include "async/timer.h"

#include "log.h"

namespace varnik::async {

timer* timer::make_timer(uint64_t id)
{
  return new timer_t(id);
}

timer_t::timer_t(uint64_t id) : timer(id), handle_(reinterpret_cast<uv_handle_t*>(&timer_))
{
  timer_.data = this;
}

void timer_t::open(const std::shared_ptr<event>& evt, uint64_t timeout, uint64_t repeat,
                   expire_fn cb)
{
  if (expire_)
    return;
  expire_ = std::move(cb);
  uv_timer_init(evt->base(), &timer_);
  uv_timer_start(&timer_, &timer_t::on_expire, timeout, repeat);
}

void timer_t::repeat(uint64_t timeout, uint64_t repeat, expire_fn cb)
{
  expire_ = std::move(cb);
  // Needs an earlier open, which initialises the handle; on a running timer libuv drops the old
  // schedule first.
  uv_timer_start(&timer_, &timer_t::on_expire, timeout, repeat);
}

void timer_t::close(close_fn cb)
{
  // libuv forbids a second uv_close on one handle, so close_ doubles as the closing flag.
  if (close_)
    return;
  // An empty callback still marks the timer as closing.
  close_ = cb ? std::move(cb) : [](timer*) {};
  uv_timer_stop(&timer_);
  uv_close(handle_, &timer_t::on_close_s);
}

void timer_t::destroy()
{
  delete this;
}

void timer_t::on_expire(uv_timer_t* handle)
{
  auto* self = static_cast<timer_t*>(handle->data);
  guard("timer expiry", [&] { self->expire_(self); });
}

void timer_t::on_close_s(uv_handle_t* handle)
{
  auto* self = static_cast<timer_t*>(handle->data);
  guard("timer close", [&] { self->close_(self); });
  self->destroy();
}

}  // namespace varnik::async
