// A loop of a test's own, run until the test stops it. A guard timer ends a
// run that would otherwise never stop, and the test then fails on what it
// did not see. The guard is only for a hang: it is far above what the
// slowest case needs on a busy two-core machine, so that load alone never
// trips it.
//
// Every test on such a loop ends by checking that it left no handle open
// (the loop's own aside): a socket, timer or poll that a test never closed
// is a leak in the component under test or in the test. The check runs when
// the fixture goes, after TearDown; the handles it finds are named in the
// failure and closed, so that the loop can go too.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <uv.h>

#include "async/event.h"
#include "async/timer.h"

class guarded_loop {
protected:
  guarded_loop() { own_handles_ = handles(); }
  ~guarded_loop() { expect_no_handle_left(); }
  guarded_loop(const guarded_loop&) = delete;
  guarded_loop& operator=(const guarded_loop&) = delete;

  void run()
  {
    using varnik::async::timer;
    bool timed_out = false;
    timer* guard = timer::make_timer(0);
    guard->open(evt_, 120000, 0, [&](timer* t) {
      timed_out = true;
      uv_stop(evt_->base());
      t->close(nullptr);
    });
    evt_->loop();
    if (!timed_out)
      guard->close(nullptr);
    // The loop's wake-up handle keeps it alive for good: one more pass
    // without waiting runs the close callbacks.
    uv_run(evt_->base(), UV_RUN_NOWAIT);
    EXPECT_FALSE(timed_out);
  }
  void stop() { uv_stop(evt_->base()); }

  // Fails the test once for every handle still open on the loop that the
  // loop did not have when the fixture was made, and closes them. A handle
  // whose close has begun counts as closed.
  void expect_no_handle_left()
  {
    for (uv_handle_t* handle : handles()) {
      if (uv_is_closing(handle) ||
          std::find(own_handles_.begin(), own_handles_.end(), handle) != own_handles_.end())
        continue;
      ADD_FAILURE() << "a " << uv_handle_type_name(uv_handle_get_type(handle))
                    << " handle was left open on the test's loop";
      uv_close(handle, nullptr);
    }
  }

  std::shared_ptr<varnik::async::event> evt_ = varnik::async::event::make();

private:
  std::vector<uv_handle_t*> handles()
  {
    std::vector<uv_handle_t*> found;
    uv_walk(
        evt_->base(),
        [](uv_handle_t* handle, void* list) {
          static_cast<std::vector<uv_handle_t*>*>(list)->push_back(handle);
        },
        &found);
    return found;
  }

  std::vector<uv_handle_t*> own_handles_;
};
