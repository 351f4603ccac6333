/*
 * Checks how a rate_limiter spends, owes and refills tokens. The limiters read the time through a
 * callback from a counter in the fixture, so elapsed time is exact and no test has to sleep.
 */
#include <gtest/gtest.h>

#include "async/net/packet/rate_limiter.h"

namespace {

using varnik::async::net::packet::rate_limiter;

// A clock that moves only when the test says so.
class limiter : public ::testing::Test {
protected:
  void advance_ms(double ms) { now_ += static_cast<int64_t>(ms * 1e6); }
  rate_limiter make(double rate)
  {
    // The callback reads now_ at each call, so advancing it also affects limiters already made. It
    // holds the fixture's pointer, so a limiter must not outlive its test.
    return rate_limiter(rate, [this] { return now_; });
  }

  int64_t now_ = 1'000'000'000;
};

TEST_F(limiter, a_full_bucket_passes_a_quarter_second_then_blocks)
{
  rate_limiter bucket = make(1'024'000);
  EXPECT_DOUBLE_EQ(bucket.tokens(), 256'000);
  EXPECT_FALSE(bucket.allow(256'000)) << "tokens at exactly 0 do not pass";
  EXPECT_DOUBLE_EQ(bucket.tokens(), 0);

  EXPECT_FALSE(bucket.allow(100));
  EXPECT_DOUBLE_EQ(bucket.tokens(), -100);
  advance_ms(1);
  EXPECT_TRUE(bucket.allow(0)) << "one millisecond refills 1,024 bytes";
  // The debt is paid first: -100 + 1,024 = 924.
  EXPECT_DOUBLE_EQ(bucket.tokens(), 924);
}

TEST_F(limiter, debt_is_capped_at_one_second_and_refill_at_the_burst)
{
  rate_limiter bucket = make(1'024'000);
  EXPECT_FALSE(bucket.allow(50'000'000));
  EXPECT_DOUBLE_EQ(bucket.tokens(), -1'024'000);
  advance_ms(1000);
  EXPECT_FALSE(bucket.allow(0));
  // One second repays the capped debt exactly, and a balance of 0 still does not pass.
  EXPECT_DOUBLE_EQ(bucket.tokens(), 0);
  advance_ms(250);
  EXPECT_TRUE(bucket.allow(0));
  EXPECT_DOUBLE_EQ(bucket.tokens(), 256'000);
  advance_ms(5000);
  bucket.update_tokens();
  EXPECT_DOUBLE_EQ(bucket.tokens(), 256'000) << "never above the burst";
}

TEST_F(limiter, a_test_of_zero_bytes_spends_nothing)
{
  rate_limiter bucket = make(4096);
  EXPECT_TRUE(bucket.allow(0));
  // A quarter second at 4,096 bytes per second.
  EXPECT_DOUBLE_EQ(bucket.tokens(), 1024);
}

TEST_F(limiter, elapsed_time_counts_in_whole_microseconds)
{
  rate_limiter bucket = make(1'000'000);
  EXPECT_FALSE(bucket.allow(250'000));
  now_ += 1999;  // 1.999 us: one whole microsecond
  bucket.update_tokens();
  EXPECT_DOUBLE_EQ(bucket.tokens(), 1);
}

}  // namespace
