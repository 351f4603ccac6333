#pragma once

#include "foundation/clock.h"

namespace app::testing {

// A clock that stands still until the test moves it; tests hand it to the
// objects they make.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC)) : now_(start) {}
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    QDateTime now() const override { return now_; }
    void advance(qint64 milliseconds) { now_ = now_.addMSecs(milliseconds); }

private:
    QDateTime now_;
};

}  // namespace app::testing
