/*
 * Keeps an effective and a detected country plus a mode flag, and mirrors them into one setting.
 * In automatic mode a newly detected country also becomes the effective one; otherwise it is only
 * stored and published. A new effective country is stored and published before the node-list
 * stamps are dropped and the listeners told, so listeners find the new state.
 */
#include "connection/country_selection.h"

#include "foundation/country_names.h"
#include "foundation/locale_model.h"
#include "foundation/settings_store.h"
#include "foundation/value_helpers.h"

namespace app {

namespace {

const QString countryCodeKey = QStringLiteral("countryCode");
const QString automaticWord = QStringLiteral("auto");

Json codeValue(const QString& code)
{
    return code.isEmpty() ? Json() : Json(code.toStdString());
}

}  // namespace

std::optional<QString> validCountryCode(const QString& code)
{
    if (code.size() != 2)
        return std::nullopt;
    // `isLetter` accepts letters of other scripts too, so the ASCII bound is needed beside it.
    for (const QChar c : code)
        if (c.unicode() > 0x7f || !c.isLetter())
            return std::nullopt;
    return code.toUpper();
}

CountrySelection::CountrySelection(CountrySelectionServices services) : services_(std::move(services))
{
    const std::optional<QString> stored =
        services_.settings ? services_.settings->getString(countryCodeKey) : std::nullopt;
    if (!stored)
        return;
    // "US_auto" gives US for both countries with the mode on; "US_DE" gives US effective, DE
    // detected and the mode off; a bare "US" leaves the detected country empty and the mode off.
    const QStringList parts = stored->split(QLatin1Char('_'));
    const QString first = parts.value(0);
    const QString second = parts.size() > 1 ? parts.value(1) : QString();
    manualCountry_ = validCountryCode(first).value_or(QString());
    detectedCountry_ = second == automaticWord ? manualCountry_ : validCountryCode(second).value_or(QString());
    countryAutomatic_ = parts.contains(automaticWord);
}

void CountrySelection::setCountry(const QString& code)
{
    const std::optional<QString> valid = validCountryCode(code);
    if (!valid || *valid == detectedCountry_)
        return;
    detectedCountry_ = *valid;
    // In automatic mode the stored text holds no detected country, so nothing is lost when
    // `setManualCountry` returns early for an unchanged one.
    if (countryAutomatic_)
        setManualCountry(*valid);
    else
        storeCountryCode();
    setDefaults("country", codeValue(*valid));
}

void CountrySelection::setManualCountry(const QString& code)
{
    const std::optional<QString> valid = validCountryCode(code);
    if (!valid || *valid == manualCountry_)
        return;
    manualCountry_ = *valid;
    storeCountryCode();
    setDefaults("country_manual", codeValue(*valid));
    if (services_.dropNodeListStamps)
        services_.dropNodeListStamps();
    notify();
}

void CountrySelection::setAutomatic(bool automatic)
{
    if (automatic == countryAutomatic_)
        return;
    countryAutomatic_ = automatic;
    storeCountryCode();
    setDefaults("country_manual", Json());
    notify();
}

void CountrySelection::storeCountryCode()
{
    if (services_.settings)
        services_.settings->setString(
            countryCodeKey, manualCountry_ + QLatin1Char('_') + (countryAutomatic_ ? automaticWord : detectedCountry_));
}

bool CountrySelection::isConfigOnForCountry(const std::optional<Json>& value) const
{
    if (value) {
        // "us|de" becomes US and DE, so the manual country DE turns it on. The check for an empty
        // manual country keeps it from matching the empty part of a value such as "US|".
        const QStringList parts = textOf(*value).toUpper().split(QLatin1Char('|'));
        if (parts.contains(QStringLiteral("ALL")) || (!manualCountry_.isEmpty() && parts.contains(manualCountry_)))
            return true;
    }
    return parseFlag(value);
}

QString CountrySelection::countryDisplayName(const LocaleModel& locale) const
{
    const QString name = CountryNames::displayName(manualCountry_, locale.language());
    return name.isEmpty() ? translateKey(locale, QStringLiteral("not_applicable")) : name;
}

void CountrySelection::setDefaults(const char* key, const Json& value)
{
    if (services_.setDefaults)
        services_.setDefaults(Json{{key, value}});
}

void CountrySelection::notify()
{
    if (services_.notify)
        services_.notify();
}

}  // namespace app
