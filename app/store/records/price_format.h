#pragma once

// Money texts and plan prices. Backend prices are fen inside a plan's
// price map; these functions turn them into yuan and display texts. The
// number formats follow the app language code `language` (not the
// machine's locale), so every store amount reads the same way whatever LANG
// says.

#include "foundation/json.h"
#include "store/records/store_records.h"

#include <QString>

#include <optional>

namespace app {

// `amount` in the currency `code` ("rmb" when none; "rmb" shows as CNY) with
// the language's short symbol; `digits` fixes the fraction digits, else 0 to
// 2. A code the number library refuses (such as "USDT") shows as the code.
QString formatMoney(const QString& language, double amount, const std::optional<QString>& code = std::nullopt,
                    std::optional<int> digits = std::nullopt);
// 20 % off shows as "8", 15 % off as "8.5".
QString formatDiscountTenths(const QString& language, int percentOff);
// The yuan of the price map's entry for `code` ("cny" reads "rmb"); nothing
// when the map or the entry is missing or not numeric.
std::optional<double> planPriceFromMap(const Json& map, const std::optional<QString>& code = std::nullopt);
double planPrice(const PlanRecord& plan, const std::optional<QString>& code = std::nullopt);
// The price before discount: nothing without a price or without
// "rmb_display" (a list price derived from a missing one would always read
// as a discount).
std::optional<double> planListPrice(const PlanRecord& plan);
bool planHasDiscount(const PlanRecord& plan);
// `amount` (the plan's price when none) rounded to fen, as CNY.
QString formatPlanPrice(const QString& language, const PlanRecord& plan, std::optional<double> amount = std::nullopt);
QString formatPlanListPrice(const QString& language, const PlanRecord& plan);

// The ICU locale name of an app language code: "zh_hans" gives "zh_Hans".
QString numberLocaleOf(const QString& languageCode);

}  // namespace app
