#pragma once

// Timers that only move when the test moves them, made by `factory()` for
// the pages under test; `advance` fires every timer whose interval has
// passed, in creation order, as often as it has.

#include "foundation/ui_timer.h"

#include <algorithm>
#include <vector>

namespace app::testing {

class FakeUiTimers {
public:
    class Timer final : public UiTimer {
    public:
        explicit Timer(FakeUiTimers& owner) : owner_(&owner) { owner.timers_.push_back(this); }
        ~Timer() override
        {
            if (owner_)
                std::erase(owner_->timers_, this);
        }
        void start(std::chrono::milliseconds interval, bool repeating, std::function<void()> tick) override
        {
            interval_ = interval;
            repeating_ = repeating;
            tick_ = std::move(tick);
            elapsed_ = std::chrono::milliseconds(0);
            active_ = true;
            ++starts;
        }
        void stop() override { active_ = false; }
        bool isActive() const override { return active_; }

        int starts = 0;

    private:
        friend class FakeUiTimers;
        FakeUiTimers* owner_;
        std::chrono::milliseconds interval_{0};
        std::chrono::milliseconds elapsed_{0};
        bool repeating_ = false;
        bool active_ = false;
        std::function<void()> tick_;
    };

    FakeUiTimers() = default;
    ~FakeUiTimers()
    {
        for (Timer* timer : timers_)
            timer->owner_ = nullptr;
    }
    FakeUiTimers(const FakeUiTimers&) = delete;
    FakeUiTimers& operator=(const FakeUiTimers&) = delete;

    std::unique_ptr<UiTimer> make() { return std::make_unique<Timer>(*this); }
    // The factory of these timers; they must outlive it.
    UiTimerFactory factory()
    {
        return [this] { return make(); };
    }

    // Moves time on by `span` in steps of one millisecond.
    void advance(std::chrono::milliseconds span)
    {
        for (auto step = span.count(); step > 0; --step)
            for (Timer* timer : std::vector<Timer*>(timers_)) {
                if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end() || !timer->active_)
                    continue;
                timer->elapsed_ += std::chrono::milliseconds(1);
                if (timer->elapsed_ < timer->interval_)
                    continue;
                timer->elapsed_ = std::chrono::milliseconds(0);
                timer->active_ = timer->repeating_;
                const std::function<void()> tick = timer->tick_;
                if (tick)
                    tick();
            }
    }
    int activeCount() const
    {
        return int(std::count_if(timers_.begin(), timers_.end(), [](const Timer* timer) { return timer->active_; }));
    }
    int startsSoFar() const
    {
        int starts = 0;
        for (const Timer* timer : timers_)
            starts += timer->starts;
        return starts;
    }

private:
    std::vector<Timer*> timers_;
};

}  // namespace app::testing
