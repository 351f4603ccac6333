/*
 * The test drives time, clipboard, window and tray from outside. A sleep stores its coroutine
 * handle with a deadline; FakeDelayTimer::advance moves the shared clock and posts the due
 * handles, so the event loop must run before they go on. A hanging clipboard read waits for a
 * signal instead. The window logs one line of text per operation.
 */
#include "harness/fake_platform.h"

#include "foundation/startup.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace app::testing {

struct FakeDelayTimer::Wait {
    FakeDelayTimer& timer;
    QDateTime deadline;

    // A span of zero or less does not suspend, since its deadline is already reached.
    bool await_ready() const noexcept { return timer.clock_.now() >= deadline; }
    void await_suspend(std::coroutine_handle<> waiting) { timer.sleepers_.append({deadline, waiting}); }
    void await_resume() const noexcept {}
};

QCoro::Task<> FakeDelayTimer::sleep(std::chrono::milliseconds span)
{
    requested_.append(span);
    co_await Wait{*this, clock_.now().addMSecs(span.count())};
}

void FakeDelayTimer::advance(qint64 milliseconds)
{
    clock_.advance(milliseconds);
    for (auto sleeper = sleepers_.begin(); sleeper != sleepers_.end();) {
        if (sleeper->deadline > clock_.now()) {
            ++sleeper;
            continue;
        }
        // Resuming right here could lead to another sleep, which appends to sleepers_ while this
        // loop still holds an iterator into it.
        QMetaObject::invokeMethod(
            this, [waiting = sleeper->waiting] { waiting.resume(); }, Qt::QueuedConnection);
        sleeper = sleepers_.erase(sleeper);
    }
    Q_EMIT moved();
}

QCoro::Task<QString> FakeClipboard::readText()
{
    if (hanging_)
        co_await qCoro(this, &FakeClipboard::released);
    co_return text_;
}

void FakeClipboard::release(const QString& text)
{
    // The text must be in place before the signal, because the waiting reader returns text_ when
    // it wakes.
    text_ = text;
    hanging_ = false;
    Q_EMIT released();
}

QCoro::Task<> FakeWindowManager::ensureInitialized()
{
    record(QStringLiteral("ensureInitialized"));
    if (failInit_) {
        if (beforeFailure_)
            beforeFailure_();
        throw TracedError("window manager: initialisation failed");
    }
    co_return;
}

QCoro::Task<> FakeWindowManager::setBounds(std::optional<int> x, std::optional<int> y, int width, int height)
{
    // A missing coordinate is logged as a dash: no x, a y of 5 and 800 by 600 give "setBounds - 5
    // 800x600".
    record(QStringLiteral("setBounds %1 %2 %3x%4")
               .arg(x ? QString::number(*x) : QStringLiteral("-"), y ? QString::number(*y) : QStringLiteral("-"))
               .arg(width)
               .arg(height));
    co_return;
}

QCoro::Task<> FakeWindowManager::setMinimumSize(int width, int height)
{
    record(QStringLiteral("setMinimumSize %1x%2").arg(width).arg(height));
    co_return;
}

QCoro::Task<> FakeWindowManager::setMaximumSize(int width, int height)
{
    record(QStringLiteral("setMaximumSize %1x%2").arg(width).arg(height));
    co_return;
}

void FakeWindowManager::show()
{
    visible_ = true;
    record(QStringLiteral("show"));
}

void FakeWindowManager::hide()
{
    visible_ = false;
    record(QStringLiteral("hide"));
}

void FakeWindowManager::restore()
{
    minimized_ = false;
    record(QStringLiteral("restore"));
}

QStringList FakeTray::labels() const
{
    QStringList all;
    for (const TrayMenuItem& item : menu)
        all.append(item.type == QLatin1String("separator") ? QStringLiteral("-") : item.label);
    return all;
}

int FakeTray::idOf(const QString& label) const
{
    for (const TrayMenuItem& item : menu) {
        if (item.label == label)
            return item.id;
    }
    // Reached when no item has the label; among duplicates, the first in the menu wins.
    return -1;
}

}  // namespace app::testing
