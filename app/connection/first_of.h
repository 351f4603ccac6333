#pragma once

#include <QObject>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace app {

// Opens once; whoever waits on it goes on from then.
class Latch final : public QObject {
    Q_OBJECT

public:
    void open();
    bool isOpen() const { return open_; }

Q_SIGNALS:
    void opened();

private:
    bool open_ = false;
};

template <typename T>
QCoro::Task<> openWhenDone(QCoro::Task<T> task, std::shared_ptr<Latch> latch)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // A failure ends the wait just as an answer does.
    }
    latch->open();
}

// Resolves as soon as either task has finished; the other one runs on by
// itself and its outcome is dropped.
template <typename A, typename B>
QCoro::Task<> firstOf(QCoro::Task<A> first, QCoro::Task<B> second)
{
    auto latch = std::make_shared<Latch>();
    openWhenDone(std::move(first), latch);
    openWhenDone(std::move(second), latch);
    if (!latch->isOpen())
        co_await qCoro(latch.get(), &Latch::opened);
}

}  // namespace app
