/*
 * Turns fen amounts from a plan's price map into yuan and into display texts formatted by ICU.
 * Language codes first become ICU locale names, from which a formatter is built for money or for
 * discounts. Plan texts look up a price, round it to fen and pass through the money formatter as
 * CNY. When ICU reports an error, the functions fall back to simpler text, so callers have no
 * error to handle.
 */
#include "store/records/price_format.h"

#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <cmath>

namespace app {

namespace {

icu::Locale numberLocale(const QString& language)
{
    return icu::Locale(numberLocaleOf(language).toStdString().c_str());
}

// Both string types hold UTF-16, so the units are copied as they are; the explicit length means no
// terminator is needed.
QString fromUnicode(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::number::LocalizedNumberFormatter numberFormatter(const QString& language, std::optional<int> digits, int maxDigits)
{
    // With `digits` 2, 5 becomes "5.00"; without it and with `maxDigits` 2, it stays "5". Half-up
    // replaces ICU's default of half-even, so 2.5 at no digits gives 3, not 2.
    const icu::number::Precision precision =
        digits ? icu::number::Precision::fixedFraction(*digits) : icu::number::Precision::minMaxFraction(0, maxDigits);
    return icu::number::NumberFormatter::withLocale(numberLocale(language))
        .precision(precision)
        .roundingMode(UNUM_ROUND_HALFUP);
}

QString formatted(const icu::number::LocalizedNumberFormatter& formatter, double amount, bool* ok)
{
    UErrorCode status = U_ZERO_ERROR;
    // One status runs through both calls: after a failed format, the conversion leaves the error
    // in place.
    const icu::UnicodeString text = formatter.formatDouble(amount, status).toString(status);
    *ok = U_SUCCESS(status);
    return *ok ? fromUnicode(text) : QString();
}

}  // namespace

// Case is normalised part by part, so "ZH_hans_cn" gives "zh_Hans_CN"; an empty code gives "en".
QString numberLocaleOf(const QString& languageCode)
{
    const QStringList parts = languageCode.split(QLatin1Char('_'));
    QString name = parts.value(0).toLower();
    for (int i = 1; i < parts.size(); ++i) {
        const QString part = parts[i];
        // A four-letter part is a script ("Hans"), a shorter one a region.
        name += QLatin1Char('_') + (part.size() == 4 ? part.left(1).toUpper() + part.mid(1).toLower() : part.toUpper());
    }
    return name.isEmpty() ? QStringLiteral("en") : name;
}

QString formatMoney(const QString& language, double amount, const std::optional<QString>& code,
                    std::optional<int> digits)
{
    QString currency = code.value_or(QStringLiteral("rmb")).toUpper();
    if (currency == QLatin1String("RMB"))
        currency = QStringLiteral("CNY");
    const icu::number::LocalizedNumberFormatter plain = numberFormatter(language, digits, 2);
    bool ok = false;
    UErrorCode status = U_ZERO_ERROR;
    // A currency unit is three letters: a longer code would be cut to its
    // first three ("USDT" to "USD") rather than refused.
    if (currency.size() == 3) {
        const icu::CurrencyUnit unit(reinterpret_cast<const char16_t*>(currency.utf16()), status);
        if (U_SUCCESS(status)) {
            const QString text = formatted(plain.unit(unit), amount, &ok);
            if (ok)
                return text;
        }
    }
    const QString number = formatted(plain, amount, &ok);
    // Reached for codes of another length or when ICU fails: 12.5 in "usdt" reads "USDT", a
    // no-break space, then the number.
    return currency + QChar(0x00A0) + number;
}

QString formatDiscountTenths(const QString& language, int percentOff)
{
    bool ok = false;
    // Dividing by 10.0 keeps the half: 15 off leaves 85, shown as 8.5.
    const QString text = formatted(numberFormatter(language, std::nullopt, 1), (100 - percentOff) / 10.0, &ok);
    return ok ? text : QString::number((100 - percentOff) / 10.0);
}

std::optional<double> planPriceFromMap(const Json& map, const std::optional<QString>& code)
{
    const QString given = code.value_or(QStringLiteral("rmb"));
    // Only "cny" is matched in any case; other codes are looked up exactly as given.
    const QString key = given.toLower() == QLatin1String("cny") ? QStringLiteral("rmb") : given;
    if (!map.is_object())
        return std::nullopt;
    const auto entry = map.find(key.toStdString());
    if (entry == map.end() || entry->is_null())
        return std::nullopt;
    bool ok = false;
    const double fen = textOf(*entry).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(fen))
        return std::nullopt;
    return fen / 100;
}

double planPrice(const PlanRecord& plan, const std::optional<QString>& code)
{
    return plan.price ? planPriceFromMap(*plan.price, code).value_or(0) : 0;
}

std::optional<double> planListPrice(const PlanRecord& plan)
{
    if (!plan.price || !plan.price->is_object() || !plan.price->contains("rmb") || !plan.price->contains("rmb_display"))
        return std::nullopt;
    return planPrice(plan, QStringLiteral("rmb_display"));
}

bool planHasDiscount(const PlanRecord& plan)
{
    const std::optional<double> list = planListPrice(plan);
    // Exact comparison of doubles holds here because equal fen divided by 100 give equal results.
    return list && *list != planPrice(plan, QStringLiteral("rmb"));
}

QString formatPlanPrice(const QString& language, const PlanRecord& plan, std::optional<double> amount)
{
    const double value = std::round(amount.value_or(planPrice(plan, QStringLiteral("rmb"))) * 100) / 100;
    return formatMoney(language, value, QStringLiteral("rmb"));
}

QString formatPlanListPrice(const QString& language, const PlanRecord& plan)
{
    // Without a list price, the empty optional makes `formatPlanPrice` show the plan's own price.
    return formatPlanPrice(language, plan, planListPrice(plan));
}

}  // namespace app
