#pragma once

// The value records of the store: one purchasable plan as the plan endpoint
// delivers it, the order of plan lists, one coupon of the signed-in user, and
// the arguments the store's routes hand to their pages. All are plain values
// owned by whoever holds them; none talks to the backend.

#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/route_records.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace app {

// One plan of the plan endpoint. Every field is named after its JSON key.
// Durations are minutes, prices fen (hundredths of a yuan), data bytes
// (negative: unlimited).
struct PlanRecord {
    std::optional<QString> id;
    std::optional<QString> pid;
    std::optional<QString> type = QString();
    std::optional<QString> method = QString();
    // A text, a map of texts by language code, or null.
    Json name;
    double weight = 100;
    // The decoded "price" text; nothing when it read "null" or was not read.
    std::optional<Json> price;
    qint64 rmb = 0;
    qint64 rmb_display = 0;
    qint64 time_display = 0;
    bool show_discount_rate = false;
    bool show_unit_price = false;
    bool popular = false;
    bool recommended = false;
    qint64 time = 0;
    qint64 bonusTime = 0;
    qint64 flow = 0;
    qint64 link = 0;
    std::optional<QString> desc;

    // Reads the fields in a fixed order and stops silently at the first one
    // that cannot be read (a "price" that is not a JSON text among them):
    // what was read stays, the rest keep their defaults. Never throws.
    static PlanRecord fromJson(const Json& map);
    // The written form; "type" is left out and "price" written decoded, so
    // it does not read back through `fromJson`.
    Json toJson() const;
    // "Plan " and the JSON of `toJson`.
    QString text() const;
    QString displayName() const;
    bool isVip() const { return type == QStringLiteral("vip"); }
    bool isPointPlan() const { return method == QStringLiteral("point"); }
    bool operator==(const PlanRecord& other) const { return id == other.id; }
};

// Negative when `a` comes first: weight ascending, then rmb descending, then
// the pid as an integer (0 when not one) descending.
int comparePlans(const PlanRecord& a, const PlanRecord& b);
bool planSortsBefore(const PlanRecord& a, const PlanRecord& b);

// One coupon of the user.
struct CouponRecord {
    QString code;
    Json desc;
    QString discount_type;
    double discount_amount = 0;
    double minimum_order_amount = 0;
    std::optional<QString> currency;
    std::optional<QDateTime> end_time;
    std::optional<QDateTime> used_time;

    // Throws on a value that is not a map.
    static CouponRecord fromJson(const Json& map);
    bool operator==(const CouponRecord& other) const { return code == other.code; }
};

// The arguments of the store page.
struct StorePageArgs {
    std::optional<QString> type;
    bool isVip = false;
    std::optional<QString> id;
    std::optional<QString> pid;
    std::optional<int> devices;
    std::optional<QString> coupon;

    StorePageArgs() = default;
    StorePageArgs(std::optional<QString> type, std::optional<QString> id, std::optional<QString> pid,
                  std::optional<int> devices, std::optional<QString> coupon);
};

// The arguments of the payment pending page, built from a pay reply (or
// the route's parameters).
struct PendingPayment {
    std::optional<QString> oid;
    std::optional<QString> payurl;
    bool showQrCode = false;
    std::optional<QString> method;
    // USDT: millionths.
    qint64 amount = 0;
    // Minutes; nothing shows no countdown.
    std::optional<qint64> expire;
    // Epoch milliseconds: construction on the clock given plus `expire`
    // minutes, or plus 5 minutes without one.
    qint64 expiresAt = 0;
    std::optional<QString> fromOid;
    std::optional<Access> currentOrder;
    std::optional<Access> upgradeOrder;
    // The arguments came from a link's query, not from the app itself.
    bool fromLink = false;

    PendingPayment(const Json& payment, bool qrFlag, std::optional<QString> fromOid = std::nullopt,
                   std::optional<Access> currentOrder = std::nullopt, std::optional<Access> upgradeOrder = std::nullopt,
                   const Clock& clock = systemClock());
    // The order to poll: `oid`, else the upgrade order's.
    QString polledOid() const;
};

// The arguments of the payment result page.
struct PaymentResultArgs {
    QString status = QStringLiteral("not_receive");
    std::optional<QString> link;
    std::optional<bool> success;
    bool fromLink = false;

    PaymentResultArgs(std::optional<QString> link, std::optional<QString> status, std::optional<bool> success);
    bool succeeded() const { return success ? *success : status == QLatin1String("success"); }
};

}  // namespace app
