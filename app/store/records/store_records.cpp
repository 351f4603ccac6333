/*
 * Builds the store's records from backend JSON and route arguments, and orders plans for display.
 * Small readers at the top turn JSON entries into optional texts and numbers, treating a missing
 * key and a null alike. Plan reading throws internally at an unreadable field and catches it in
 * `fromJson`, so the order of the reads decides what a partly broken plan keeps. Coupons and
 * payments replace unreadable numbers with defaults and carry on.
 */
#include "store/records/store_records.h"

#include "foundation/server_time.h"
#include "foundation/clock.h"
#include "foundation/locale_model.h"
#include "foundation/value_helpers.h"

#include <cmath>
#include <stdexcept>

namespace app {

namespace {

// Stops `PlanRecord::fromJson` at the field that could not be read.
class UnreadableField : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::optional<QString> textAt(const Json& map, const char* key)
{
    const auto entry = map.find(key);
    if (entry == map.end() || entry->is_null())
        return std::nullopt;
    return textOf(*entry);
}

// Numbers and numeric texts take the same route through `textOf`; infinities and NaN are refused,
// so later comparisons and casts see only finite values.
std::optional<double> realOf(const Json& value)
{
    bool ok = false;
    const double number = textOf(value).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// A number of the plan: its text read as a real; 0 when missing, an
// unreadable field otherwise.
double planNumber(const Json& map, const char* key)
{
    const auto entry = map.find(key);
    if (entry == map.end() || entry->is_null())
        return 0;
    const std::optional<double> number = realOf(*entry);
    if (!number)
        throw UnreadableField(key);
    return *number;
}

// A whole number of the plan; one beyond the 64-bit range cannot be read.
qint64 planInteger(const Json& map, const char* key)
{
    // Fractions are cut toward zero: "12.9" gives 12. The value passes through a double, so whole
    // numbers beyond 2^53 can lose their last digits.
    const double whole = std::trunc(planNumber(map, key));
    // The upper bound is exclusive because 2^63 does not fit a qint64, and casting it would be
    // undefined.
    if (!(whole >= -0x1p63 && whole < 0x1p63))
        throw UnreadableField(key);
    return static_cast<qint64>(whole);
}

// The "price" field: a text holding a JSON object, "{}" when missing or
// null; "null" reads as no price. Anything else stops the reading.
std::optional<Json> decodedPrice(const Json& map)
{
    const auto entry = map.find("price");
    if (entry == map.end() || entry->is_null())
        return Json::object();
    if (!entry->is_string())
        throw UnreadableField("price");
    // Parsing with exceptions off returns a discarded value for bad text, which the next check
    // turns into an `UnreadableField`.
    Json decoded = Json::parse(entry->get<std::string>(), nullptr, false);
    if (decoded.is_discarded() || !(decoded.is_object() || decoded.is_null()))
        throw UnreadableField("price");
    if (decoded.is_null())
        return std::nullopt;
    return decoded;
}

// Stricter than `planInteger`: only a base-10 whole number passes, so "12" is read but "12.5"
// gives nothing.
std::optional<qint64> integerOf(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

Json optionalText(const std::optional<QString>& text)
{
    return text ? toJson(*text) : Json();
}

}  // namespace

PlanRecord PlanRecord::fromJson(const Json& map)
{
    PlanRecord plan;
    if (!map.is_object())
        return plan;
    // An unreadable "time", for example, leaves id, price and rmb set, while the flags, name and
    // desc keep their defaults. Moving a read changes what survives such a failure.
    try {
        plan.id = textAt(map, "id");
        if (!plan.id)
            plan.id = textAt(map, "ID");
        plan.pid = textAt(map, "pid");
        plan.type = textAt(map, "type").value_or(QString());
        plan.method = textAt(map, "method").value_or(QString());
        {
            const auto weight = map.find("weight");
            // Unlike the other numbers, an unreadable weight does not stop the reading; it falls
            // back to 100, as a missing one does. A weight of 0 is kept.
            const std::optional<double> read =
                weight == map.end() || weight->is_null() ? std::nullopt : realOf(*weight);
            plan.weight = read.value_or(100);
        }
        plan.price = decodedPrice(map);
        // A price of "null" is read as an empty object here, so its numbers become 0 and its flags
        // false, while `plan.price` itself stays empty.
        const Json price = plan.price.value_or(Json::object());
        plan.rmb = planInteger(price, "rmb");
        plan.rmb_display = planInteger(price, "rmb_display");
        // "time" comes from the plan itself, but "time_display" from inside the price object.
        plan.time = planInteger(map, "time");
        plan.time_display = planInteger(price, "time_display");
        auto flag = [&](const char* key) {
            const auto entry = price.find(key);
            return entry != price.end() && parseFlag(*entry);
        };
        plan.show_discount_rate = flag("show_discount_rate");
        plan.show_unit_price = flag("show_unit_price");
        plan.popular = flag("popular");
        plan.recommended = flag("recommended");
        // Must follow both time reads. A time of 44640 minutes displayed as 43200 leaves 1440
        // bonus minutes, one day.
        plan.bonusTime = plan.time - plan.time_display;
        plan.flow = planInteger(map, "flow");
        plan.link = planInteger(map, "link");
        plan.name = decodeJsonIfObject(map.value("name", Json()));
        plan.desc = textAt(map, "desc");
    } catch (const std::exception&) {
        // The fields read so far stay; the rest keep their defaults.
    }
    return plan;
}

Json PlanRecord::toJson() const
{
    return Json{{"id", optionalText(id)},
                {"pid", optionalText(pid)},
                {"name", name},
                {"weight", weight},
                {"price", price.value_or(Json())},
                {"method", optionalText(method)},
                {"rmb", rmb},
                {"rmb_display", rmb_display},
                {"time_display", time_display},
                {"show_discount_rate", show_discount_rate},
                {"show_unit_price", show_unit_price},
                {"popular", popular},
                {"recommended", recommended},
                {"time", time},
                {"bonusTime", bonusTime},
                {"flow", flow},
                {"link", link},
                {"desc", optionalText(desc)}};
}

QString PlanRecord::text() const
{
    return QStringLiteral("Plan ") + QString::fromStdString(toJson().dump());
}

QString PlanRecord::displayName() const
{
    return localizedText(name);
}

// At equal weight, a plan of 3000 fen comes before one of 1000. A result of 0 means equal rank,
// not the same plan, so only a stable sort keeps the incoming order of such plans.
int comparePlans(const PlanRecord& a, const PlanRecord& b)
{
    if (a.weight != b.weight)
        return a.weight < b.weight ? -1 : 1;
    if (a.rmb != b.rmb)
        return a.rmb > b.rmb ? -1 : 1;
    const qint64 pidA = integerOf(a.pid).value_or(0);
    const qint64 pidB = integerOf(b.pid).value_or(0);
    if (pidA != pidB)
        return pidA > pidB ? -1 : 1;
    return 0;
}

bool planSortsBefore(const PlanRecord& a, const PlanRecord& b)
{
    return comparePlans(a, b) < 0;
}

CouponRecord CouponRecord::fromJson(const Json& map)
{
    // The one input that throws; a bad amount inside a map becomes 0 instead, so callers must be
    // ready for the exception on non-map values.
    if (!map.is_object())
        throw std::invalid_argument("coupon: not a map");
    CouponRecord coupon;
    coupon.code = textAt(map, "code").value_or(QString());
    coupon.desc = decodeJsonIfObject(map.value("desc", Json()));
    coupon.discount_type = textAt(map, "discount_type").value_or(QString());
    auto real = [&](const char* key) {
        const auto entry = map.find(key);
        return entry == map.end() || entry->is_null() ? 0.0 : realOf(*entry).value_or(0.0);
    };
    coupon.discount_amount = real("discount_amount");
    coupon.minimum_order_amount = real("minimum_order_amount");
    coupon.currency = textAt(map, "currency");
    coupon.end_time = parseServerTime(textAt(map, "end_time"));
    coupon.used_time = parseServerTime(textAt(map, "used_time"));
    return coupon;
}

StorePageArgs::StorePageArgs(std::optional<QString> type, std::optional<QString> id, std::optional<QString> pid,
                             std::optional<int> devices, std::optional<QString> coupon)
    : type(std::move(type)), id(std::move(id)), pid(std::move(pid)), devices(devices), coupon(std::move(coupon))
{
    // `this->` is essential: the parameter of the same name has already been moved from.
    isVip = this->type == QStringLiteral("vip");
}

PendingPayment::PendingPayment(const Json& payment, bool qrFlag, std::optional<QString> fromOidArg,
                               std::optional<Access> current, std::optional<Access> upgrade, const Clock& clock)
    : fromOid(std::move(fromOidArg)), currentOrder(std::move(current)), upgradeOrder(std::move(upgrade))
{
    // A reply that is not an object is treated as an empty map, so every field below gets its
    // fallback.
    const Json map = payment.is_object() ? payment : Json::object();
    oid = textAt(map, "oid");
    // `upgradeOrder` was filled by the initialiser list, so it can be consulted here.
    if (!oid && upgradeOrder)
        oid = upgradeOrder->oid;
    payurl = textAt(map, "payurl");
    // `textAt` can also give text for a value that is not a string, so the type is checked
    // separately. Those checks come first because they guarantee that `payurl` holds a value when
    // it is dereferenced.
    showQrCode = qrFlag && map.contains("payurl") && map["payurl"].is_string() && !payurl->isEmpty();
    if (const auto read = textAt(map, "method"))
        method = read->toLower();
    amount = integerOf(textAt(map, "amount").value_or(QStringLiteral("0"))).value_or(0);
    expire = integerOf(textAt(map, "expire"));
    // An `expire` of 15 adds 900000 ms. The 5-minute fallback affects only this deadline; `expire`
    // itself stays empty.
    expiresAt = clock.now().toMSecsSinceEpoch() + expire.value_or(5) * 60 * 1000;
}

// Gives an empty string when neither source has an id, so callers must check before polling.
QString PendingPayment::polledOid() const
{
    if (oid)
        return *oid;
    if (upgradeOrder && upgradeOrder->oid)
        return *upgradeOrder->oid;
    return {};
}

// Only an absent status becomes "not_receive"; an empty one is kept. When `successArg` is given,
// it outranks the status in `succeeded()`.
PaymentResultArgs::PaymentResultArgs(std::optional<QString> linkArg, std::optional<QString> statusArg,
                                     std::optional<bool> successArg)
    : status(statusArg.value_or(QStringLiteral("not_receive"))), link(std::move(linkArg)), success(successArg)
{}

}  // namespace app
