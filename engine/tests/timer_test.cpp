#include <gtest/gtest.h>

#include <vector>

#include "async/event.h"
#include "async/timer.h"
#include "guarded_loop.h"

namespace {

using varnik::async::timer;

// Runs a loop of its own on the test thread until a callback stops it.
class timer_fixture : public ::testing::Test, protected guarded_loop {};

TEST_F(timer_fixture, once_fires_once_and_repeat_rearms_it)
{
  int fired = 0;
  timer* t = timer::make_timer(1);
  t->open(evt_, 1, 0, [&](timer* self) {
    ++fired;
    // Rearmed once from its own callback, with a callback that closes it.
    self->repeat(1, 0, [&](timer* again) {
      ++fired;
      again->close([&](timer*) { stop(); });
    });
  });
  run();
  EXPECT_EQ(fired, 2);
}

TEST_F(timer_fixture, a_repeating_timer_fires_until_closed)
{
  int fired = 0;
  timer* t = timer::make_timer(1);
  t->open(evt_, 1, 1, [&](timer* self) {
    if (++fired == 3)
      self->close([&](timer*) { stop(); });
  });
  run();
  EXPECT_EQ(fired, 3);
}

TEST_F(timer_fixture, second_open_and_second_close_do_nothing)
{
  std::vector<int> calls;
  int closed = 0;
  timer* t = timer::make_timer(1);
  t->open(evt_, 1, 0, [&](timer* self) {
    calls.push_back(1);
    self->close([&](timer*) {
      ++closed;
      stop();
    });
    self->close([&](timer*) { closed += 100; });
  });
  t->open(evt_, 1, 0, [&](timer*) { calls.push_back(2); });
  run();
  EXPECT_EQ(calls, (std::vector<int>{1}));
  EXPECT_EQ(closed, 1);
}

}  // namespace
