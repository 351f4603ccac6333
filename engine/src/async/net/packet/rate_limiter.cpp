#include "async/net/packet/rate_limiter.h"

#include <memory>

namespace varnik::async::net::packet {

namespace {
// Never destroyed: the engine loop thread, which the run modes detach, may
// still use them while the host process exits and destroys its static
// objects.
std::unique_ptr<rate_limiter>& linkup = *new std::unique_ptr<rate_limiter>;
std::unique_ptr<rate_limiter>& linkdown = *new std::unique_ptr<rate_limiter>;
clock_fn bucket_clock = monotonic_ns;
}  // namespace

int64_t monotonic_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

rate_limiter::rate_limiter(double rate, clock_fn clock)
    : rate_(rate), burst_(0.25 * rate), tokens_(0.25 * rate), clock_(std::move(clock))
{
  last_ = clock_();
}

void rate_limiter::update_tokens()
{
  const int64_t now = clock_();
  // Whole microseconds, truncated toward zero.
  const int64_t elapsed_us = (now - last_) / 1000;
  last_ = now;
  tokens_ += static_cast<double>(elapsed_us) / 1000000.0 * rate_;
  if (tokens_ > burst_)
    tokens_ = burst_;
}

bool rate_limiter::allow(int n)
{
  update_tokens();
  tokens_ -= n;
  if (tokens_ < -rate_)
    tokens_ = -rate_;
  return tokens_ > 0;
}

void load_linkup(double rate)
{
  linkup = std::make_unique<rate_limiter>(rate, bucket_clock);
}

void load_linkdown(double rate)
{
  linkdown = std::make_unique<rate_limiter>(rate, bucket_clock);
}

rate_limiter* linkup_limiter()
{
  return linkup.get();
}

rate_limiter* linkdown_limiter()
{
  return linkdown.get();
}

void set_limiter_clock(clock_fn clock)
{
  bucket_clock = std::move(clock);
}

}  // namespace varnik::async::net::packet
