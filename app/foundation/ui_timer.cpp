#include "foundation/ui_timer.h"

#include <QTimer>

namespace app {
namespace {

class QtUiTimer final : public UiTimer {
public:
    QtUiTimer()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
    }

    void start(std::chrono::milliseconds interval, bool repeating, std::function<void()> tick) override
    {
        tick_ = std::move(tick);
        timer_.setSingleShot(!repeating);
        timer_.start(interval);
    }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    void fire()
    {
        // The tick may stop, restart or destroy the timer; it runs from a copy.
        const std::function<void()> tick = tick_;
        if (tick)
            tick();
    }

    QTimer timer_;
    std::function<void()> tick_;
};

}  // namespace

std::unique_ptr<UiTimer> makeQtUiTimer()
{
    return std::make_unique<QtUiTimer>();
}

}  // namespace app
