/*
 * Turns coupon and store-credit records into the display strings of their rows, without touching a
 * widget. The labels come from lists of translation keys tried from the specific to the general,
 * with the locale model read at the moment of the call, so a caller has to ask again after a
 * language change. Dates go through one formatter that gives an empty string for a missing time.
 * The functions keep no state and can be called in any order.
 */
#include "rewards/pages/coupon_texts.h"

#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/route_records.h"
#include "store/records/price_format.h"
#include "store/records/store_records.h"

#include <QVariant>

#include <cmath>

namespace app {

namespace {

QString firstOf(const QStringList& keys, const Json& params = Json::object())
{
    return translateFirstOf(AppModels::instance().locale(), keys, std::nullopt, nullptr, params);
}

QString dayText(const std::optional<QDateTime>& time)
{
    return time ? time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

}  // namespace

bool couponIsUsed(const CouponRecord& coupon)
{
    return coupon.used_time.has_value();
}

QString couponLabelText(const CouponRecord& coupon, const QString& language)
{
    const LocaleModel& locale = AppModels::instance().locale();
    if (coupon.discount_type == QLatin1String("percentage")) {
        // Truncates instead of rounding, so 12.9 is shown as 12 and not as 13.
        const int percent = int(std::trunc(coupon.discount_amount));
        const Json params{{"percentage_off", QString::number(percent).toStdString()},
                          {"remaining_price", formatDiscountTenths(language, percent).toStdString()}};
        // The test uses the untruncated amount: 99.9 keeps the ordinary label with 99, while 100
        // tries the free label first and falls back to the ordinary one when that key has no
        // translation.
        return coupon.discount_amount >= 100 ? firstOf({"coupon_free_label", "coupon_off_percentage_label"}, params)
                                             : firstOf({"coupon_off_percentage_label"}, params);
    }
    if (coupon.discount_type == QLatin1String("fixed"))
        return translateKey(
            locale, QStringLiteral("coupon_off_fixed_label"), std::nullopt, nullptr,
            Json{{"amount", formatMoney(language, coupon.discount_amount, coupon.currency, 0).toStdString()}});
    if (coupon.discount_type == QLatin1String("extra_days")) {
        // 1440 minutes make a day: 2160 minutes are 1.5 days and show as 2, 700 minutes are about
        // 0.49 and show as 0.
        const qint64 days = std::llround(coupon.discount_amount / 1440.0);
        return translateKey(locale, QStringLiteral("coupon_extra_days_label"), std::nullopt, nullptr,
                            Json{{"days", QString::number(days).toStdString()},
                                 {"day_unit", translated(QStringLiteral("day_unit")).toStdString()}});
    }
    return QString();
}

QString couponDateLine(const CouponRecord& coupon)
{
    if (coupon.used_time)
        return firstOf({"coupon_used_date", "used_date", "redeemed_date"},
                       Json{{"date", dayText(coupon.used_time).toStdString()}});
    if (coupon.end_time)
        return firstOf({"coupon_expiration_date", "expiration_date"},
                       Json{{"date", dayText(coupon.end_time).toStdString()}});
    return QString();
}

QString storeCreditStateLabel(const StoreCredit& card)
{
    if (card.state == QLatin1String("enable"))
        return firstOf({"store_credit_unused_label", "unused"});
    // The state becomes part of the key, so "used" looks up "store_credit_used_label" and then
    // "used".
    return firstOf({QStringLiteral("store_credit_%1_label").arg(card.state), card.state});
}

QString storeCreditDateText(const StoreCredit& card)
{
    return dayText(card.state == QLatin1String("used") ? card.redeemTime : card.expirationDate);
}

QString storeCreditDateLine(const StoreCredit& card)
{
    const Json params{{"date", storeCreditDateText(card).toStdString()}};
    if (card.state == QLatin1String("used"))
        return firstOf({"store_credit_redeemed_date", "redeemed_date"}, params);
    return firstOf({QStringLiteral("store_credit_%1_expiration_date").arg(card.state), "store_credit_expiration_date",
                    "expiration_date"},
                   params);
}

int couponCentreTab(const QVariant& tab)
{
    bool ok = false;
    const int index = tab.toInt(&ok);
    return ok && (index == 0 || index == 1) ? index : 0;
}

}  // namespace app
