// Token buckets of the tunnel's two directions: "linkup" for data leaving the
// machine, "linkdown" for data the tunnel server sends back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace varnik::async::net::packet {

// A monotonic clock in nanoseconds; tests give a fake one.
using clock_fn = std::function<int64_t()>;
int64_t monotonic_ns();

class rate_limiter {
public:
  // A full bucket: a quarter of a second of traffic at `rate` bytes per second.
  explicit rate_limiter(double rate, clock_fn clock = monotonic_ns);

  // Refills by the time since the last refill, up to the burst size.
  void update_tokens();
  // Spends n bytes (the debt is capped at one second of traffic) and answers
  // whether traffic may pass now.
  bool allow(int n);

  double rate() const { return rate_; }
  double burst() const { return burst_; }
  double tokens() const { return tokens_; }

private:
  double rate_;
  double burst_;
  double tokens_;
  int64_t last_;
  clock_fn clock_;
};

// Replace the bucket of one direction with a new, full one. Callers hold the
// options' exclusive lock (configure.cpp), the tests below its shared lock.
void load_linkup(double rate);
void load_linkdown(double rate);
rate_limiter* linkup_limiter();
rate_limiter* linkdown_limiter();

// Tests may swap the clock of the buckets made afterwards.
void set_limiter_clock(clock_fn clock);

}  // namespace varnik::async::net::packet
