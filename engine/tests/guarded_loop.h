// A loop of a test's own, run until the test stops it. A guard timer ends a
// run that would otherwise never stop, and the test then fails on what it
// did not see. The guard is only for a hang: it is far above what the
// slowest case needs on a busy two-core machine, so that load alone never
// trips it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <uv.h>

#include "async/event.h"
#include "async/timer.h"

class guarded_loop {
protected:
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

  std::shared_ptr<varnik::async::event> evt_ = varnik::async::event::make();
};
