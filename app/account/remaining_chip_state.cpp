/*
 * Keeps the texts and flags of a chip that shows the remaining time and data. `recompute` reads
 * both from the services; while the ticker runs, `tick` counts down from that reading without
 * asking again. Either one calls `expire` and `turnOff` when the time is up. Service callbacks may
 * be unset, so each is tested before use.
 */
#include "account/remaining_chip_state.h"

#include "foundation/app_models.h"
#include "foundation/json.h"
#include "foundation/locale_model.h"
#include "foundation/secure_settings.h"

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds day = 24h;
const QString lastOidKey = QStringLiteral("lastOid");

QString daysText(std::chrono::seconds left)
{
    // 25 hours give 1 day with a remainder and so a "+"; exactly 48 hours give 2 without one.
    const auto days = left / day;
    const bool beyond = left % day != 0s;
    const Json params{{"days", QString::number(days).toStdString()},
                      {"day_unit", translated(QStringLiteral("day_unit")).toStdString()},
                      {"day_plus", beyond ? "+" : ""}};
    return translateFirstOf(AppModels::instance().locale(),
                            {QStringLiteral("days_display_plus"), QStringLiteral("days_display")}, std::nullopt,
                            nullptr, params);
}

}  // namespace

QString RemainingChipState::clockText(std::chrono::seconds left)
{
    // Negative time shows as zero. Hours are not padded: 3661 seconds read "1:01:01".
    const auto total = left.count() < 0 ? 0 : left.count();
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600)
        .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

void RemainingChipState::recompute()
{
    remaining_ = services_.remainingTime ? services_.remainingTime() : 0s;
    dataText_ = services_.dataText ? services_.dataText() : QStringLiteral("0 B");
    // Exhaustion is judged by the text, so the service must answer exactly "0 B"; a missing
    // service counts as exhausted too.
    dataExhausted_ = dataText_ == QLatin1String("0 B");
    if (dataExhausted_)
        turnOff();
    if (remaining_ >= day) {
        timeText_ = daysText(remaining_);
        timeExpired_ = false;
        setTicking(false);
    } else if (remaining_ >= 1s) {
        // A running ticker carries on from the time just read.
        timeText_ = clockText(remaining_);
        timeExpired_ = false;
        setTicking(true);
    } else {
        timeText_ = QStringLiteral("0:00:00");
        expire();
        setTicking(false);
        turnOff();
    }
    // When both or neither have run out, `showData_` keeps its earlier value.
    if (!timeExpired_ && dataExhausted_)
        showData_ = true;
    else if (timeExpired_ && !dataExhausted_)
        showData_ = false;
}

void RemainingChipState::tick()
{
    // With 1 second left this tick reaches zero and does the closing steps itself; from 2 seconds
    // it still shows "0:00:01".
    if (remaining_ < 2s) {
        remaining_ = 0s;
        timeText_ = QStringLiteral("0:00:00");
        setTicking(false);
        expire();
        showData_ = false;
        turnOff();
        return;
    }
    remaining_ -= 1s;
    timeText_ = clockText(remaining_);
}

void RemainingChipState::expire()
{
    timeExpired_ = true;
    const std::optional<QString> oid = services_.orderId ? services_.orderId() : std::nullopt;
    const bool signedIn = services_.signedIn && services_.signedIn();
    // `recompute` comes here on each call without time left, so an open notice must block a second
    // one.
    if (noticeShowing_ || !oid || oid->isEmpty() || !services_.showNotice)
        return;
    if (services_.secure && services_.secure->read(lastOidKey) == *oid)
        return;
    // Set before the call, so that a callback run at once still leaves the flag cleared.
    noticeShowing_ = true;
    // The callback stores the order, which keeps its notice from returning. It holds `this`, so
    // the object must outlive the notice.
    services_.showNotice(signedIn, [this, order = *oid] {
        if (services_.secure)
            services_.secure->write(lastOidKey, order);
        noticeShowing_ = false;
    });
}

void RemainingChipState::setTicking(bool running)
{
    // Only a change reaches the ticker, so repeated `recompute` calls do not restart it.
    if (ticking_ == running)
        return;
    ticking_ = running;
    if (services_.setTicker)
        services_.setTicker(running);
}

void RemainingChipState::turnOff()
{
    if (services_.turnOff && services_.hostAvailable && services_.hostAvailable())
        services_.turnOff();
}

}  // namespace app
