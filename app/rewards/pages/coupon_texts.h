#pragma once

// The texts of the coupon centre's rows, apart from their widgets: the
// label of a coupon by its kind, the date lines, and a store-credit card's
// state label and date line. Every text is looked up in the current
// language at the time of the call.

#include <QString>

namespace app {

struct CouponRecord;
struct StoreCredit;

// "percentage": its whole percent and the remaining price in tenths, the
// free label from 100 % up; "fixed": the amount without decimals;
// "extra_days": the minutes as whole days, halves away from zero; any other
// kind: "". Amounts are in the app language `language`.
QString couponLabelText(const CouponRecord& coupon, const QString& language);
// The used date when the coupon was used, else its expiry date, else "".
QString couponDateLine(const CouponRecord& coupon);
bool couponIsUsed(const CouponRecord& coupon);

// "store_credit_unused_label"/"unused" for "enable", else
// "store_credit_<state>_label" and the state itself as a key.
QString storeCreditStateLabel(const StoreCredit& card);
// The redeemed date of a used card, else the expiry, "yyyy-MM-dd" in local
// time; "" without one.
QString storeCreditDateText(const StoreCredit& card);
// The date line's text through the state's keys; without any translation
// the last key, untranslated.
QString storeCreditDateLine(const StoreCredit& card);

// The tab a route asks for: 0 or 1; anything else opens the first.
int couponCentreTab(const QVariant& tab);

}  // namespace app
