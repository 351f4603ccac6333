#pragma once

// The timers of pages and panels (an error line that hides itself, a
// countdown, a retry): single-shot or repeating, stopped by their owner or
// when they are destroyed. Made through the factory a page's services or
// registration hand it, so tests drive them by hand
// (app/tests/harness/fake_ui_timers.h). UI thread only.

#include <chrono>
#include <functional>
#include <memory>

namespace app {

class UiTimer {
public:
    virtual ~UiTimer() = default;
    // Starts anew (a running timer is restarted); `tick` runs on the UI
    // loop after each interval, never from inside this call.
    virtual void start(std::chrono::milliseconds interval, bool repeating, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

using UiTimerFactory = std::function<std::unique_ptr<UiTimer>()>;

// A timer over QTimer: the factory of the program's pages.
std::unique_ptr<UiTimer> makeQtUiTimer();

}  // namespace app
