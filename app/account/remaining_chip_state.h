#pragma once

// What the home screen's remaining-time chip shows and does, apart from its
// widget: the time text (whole days, or hours:minutes:seconds counted down
// once a second below a day), the remaining traffic, which of the two is
// shown and in red, the tunnel turned off when either runs out (only while
// an API host is available, so stale data never drops the tunnel), and the
// plan-expired notice at most once per order id ("lastOid" remembers it,
// across restarts and sign-outs). The widget recomputes it on every change
// of the user model, runs its one-second ticker and draws it. UI thread only.

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class SecureSettings;

struct RemainingChipServices {
    std::function<std::chrono::seconds()> remainingTime;
    std::function<QString()> dataText;
    // The current user's order id; none without one.
    std::function<std::optional<QString>()> orderId;
    std::function<bool()> signedIn;
    std::function<bool()> hostAvailable;
    std::function<void()> turnOff;
    // Starts or stops the one-second ticker that calls `tick`.
    std::function<void(bool running)> setTicker;
    // Shows the plan-expired notice (its guest wording unless signed in);
    // `closed` runs once it has closed.
    std::function<void(bool signedIn, std::function<void()> closed)> showNotice;
    // Where the order whose expiry was last told is kept ("lastOid"); none:
    // every expiry is told.
    std::shared_ptr<SecureSettings> secure;
};

class RemainingChipState {
public:
    explicit RemainingChipState(RemainingChipServices services) : services_(std::move(services)) {}

    // Reads the user model again.
    void recompute();
    // One second has passed.
    void tick();
    // The chip was pressed: time and traffic change places.
    void flip() { showData_ = !showData_; }

    const QString& timeText() const { return timeText_; }
    const QString& dataText() const { return dataText_; }
    bool timeExpired() const { return timeExpired_; }
    bool dataExhausted() const { return dataExhausted_; }
    bool showsData() const { return showData_; }
    bool tickerRunning() const { return ticking_; }

    // "5:07:09": hours without a leading zero, minutes and seconds in two digits.
    static QString clockText(std::chrono::seconds left);

private:
    void expire();
    void setTicking(bool running);
    void turnOff();

    RemainingChipServices services_;
    std::chrono::seconds remaining_{0};
    QString timeText_ = QStringLiteral("0:00:00");
    QString dataText_;
    bool timeExpired_ = false;
    bool dataExhausted_ = false;
    bool showData_ = false;
    bool noticeShowing_ = false;
    bool ticking_ = false;
};

}  // namespace app
