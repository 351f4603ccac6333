// The leak check that ends every test on a loop of its own: a handle left
// open fails the test and is named; handles closed in time do not.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "async/timer.h"
#include "guarded_loop.h"

namespace {

using varnik::async::timer;

// A test body on a guarded loop: opens a timer and closes it, or not.
class timer_user : protected guarded_loop {
public:
  explicit timer_user(bool closes)
  {
    timer* t = timer::make_timer(1);
    t->open(evt_, 1, 0, [this, closes](timer* self) {
      if (closes)
        self->close(nullptr);
      stop();
    });
    run();
  }
};

TEST(guarded_loop, a_handle_left_open_fails_the_test_and_is_named)
{
  EXPECT_NONFATAL_FAILURE({ timer_user leaky(false); },
                          "a timer handle was left open on the test's loop");
}

TEST(guarded_loop, handles_closed_before_the_end_pass)
{
  timer_user tidy(true);
}

}  // namespace
