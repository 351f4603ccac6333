#pragma once

// The country the node list is loaded for. The setting "countryCode" holds
// the manual (effective) country, "_", then "auto" in automatic mode or
// else the detected country. Only two-letter ASCII codes are taken: a code
// holding "_" or the word "auto" would corrupt that setting (a country
// "US_A" would come back as automatic). Owned by `AppModels`; every change
// of the effective country or of the mode tells the language model's
// listeners. UI thread only.

#include "foundation/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class LocaleModel;
class SettingsStore;

struct CountrySelectionServices {
    std::shared_ptr<SettingsStore> settings;
    // The analytics default parameters and the app's global values.
    std::function<void(const Json&)> setDefaults;
    // Forgets the node list's fetch stamps of every language.
    std::function<void()> dropNodeListStamps;
    // Tells the language model's listeners.
    std::function<void()> notify;
};

// The code upper-cased when it is two ASCII letters, else nothing.
std::optional<QString> validCountryCode(const QString& code);

class CountrySelection {
public:
    // Reads the stored "countryCode".
    explicit CountrySelection(CountrySelectionServices services);

    const QString& manualCountry() const { return manualCountry_; }
    const QString& detectedCountry() const { return detectedCountry_; }
    bool countryAutomatic() const { return countryAutomatic_; }

    // A country found by the detection or a ping.
    void setCountry(const QString& code);
    // The effective country, chosen by hand or taken over in automatic mode.
    void setManualCountry(const QString& code);
    // The automatic-country flag; turning it off keeps the effective country.
    void setAutomatic(bool automatic);
    void storeCountryCode();

    // A configuration switch by country: on when the value, upper-cased and
    // split at "|", holds "ALL" or the manual country; else the value as a flag.
    bool isConfigOnForCountry(const std::optional<Json>& value) const;
    // The manual country's name in the model's language, else "not_applicable".
    QString countryDisplayName(const LocaleModel& locale) const;

private:
    void setDefaults(const char* key, const Json& value);
    void notify();

    CountrySelectionServices services_;
    QString manualCountry_;
    QString detectedCountry_;
    bool countryAutomatic_ = true;
};

}  // namespace app
