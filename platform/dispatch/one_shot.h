#pragma once

#include "dispatch/once_flag.h"
#include "dispatch/scheduler.h"

#include <functional>
#include <memory>
#include <utility>

namespace dispatch {

// One operation that waits, raced against its deadline so that it ends
// exactly once:
// - start() makes the operation's OnceFlag and puts the deadline on the main
//   queue; the deadline is never cancelled, when it comes after another
//   ending it finds the flag claimed and does nothing;
// - each other way of ending it (reply, error handler, readiness failure) is
//   wrapped with onMain(): called on any queue, it hands its arguments to the
//   main queue, claims there and acts only when it won, so a state change
//   that a reply brings is made only by a reply that came in time;
// - claimHere() claims on the calling queue, for the one ending that cannot
//   go through a blocked main queue (the turn-off at quit).
// Answers that need no waiting are given at once, without a OneShot.
// The scheduler must outlive the operation (the program's main scheduler does).
class OneShot {
 public:
  static OneShot start(Scheduler& main, Duration deadline, std::function<void()> onDeadline) {
    OneShot shot(main, OnceFlag::make());
    main.postAfter(deadline, [flag = shot.flag_, onDeadline = std::move(onDeadline)] {
      if (flag->claim()) onDeadline();
    });
    return shot;
  }

  template <class Act>
  auto onMain(Act act) const {
    return [main = main_, flag = flag_, act = std::move(act)](auto... outcome) {
      main->post([flag, act, outcome...]() mutable {
        if (flag->claim()) act(std::move(outcome)...);
      });
    };
  }

  bool claimHere() const { return flag_->claim(); }
  const std::shared_ptr<OnceFlag>& flag() const { return flag_; }

 private:
  OneShot(Scheduler& main, std::shared_ptr<OnceFlag> flag) : main_(&main), flag_(std::move(flag)) {}

  Scheduler* main_;
  std::shared_ptr<OnceFlag> flag_;
};

}  // namespace dispatch
