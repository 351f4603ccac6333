#pragma once

// The countries of the phone inputs: which are offered (the remote
// configuration's "phone_countries"), where an input starts, the country
// list with dial codes (libphonenumber) and names in the app language (ICU),
// the selector's order, and the numbers as the input reports them.
// No widgets here; the field in widgets/phone_country_field.h shows them.

#include "foundation/config_values.h"
#include "foundation/route_records.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace app {

// "phone_countries" of `values` upper-cased and split at "|"; ["CN"] when
// absent.
QStringList allowedPhoneCountries(const ConfigValueSource& values);

// A locale region in its current form: "BU" to "MM", "DD" to "DE", "FX" to
// "FR", "TP" to "TL", "YD" to "YE", "ZR" to "CD"; others unchanged.
QString currentRegionCode(const QString& region);

// The region of the system locale ("CN" of zh_CN).
QString systemLocaleRegion();

// Where a phone input starts without a number: "default_iso_code" of
// `values` upper-cased, else `localeRegion` (the locale's region) in its
// current form.
QString startingPhoneCountry(const ConfigValueSource& values, const QString& localeRegion);

// A number of `iso` without digits: only the country and its dial code.
PhoneNumber emptyPhoneNumber(const QString& iso);

// `phone` when its country is allowed (or nothing is), else an empty number
// of the first allowed country.
PhoneNumber withinAllowedCountries(const PhoneNumber& phone, const QStringList& allowed);

// What a request names a phone by: the complete number without its leading
// "+"; empty without a number.
QString phoneContactOf(const PhoneNumber& phone);

// The dial code of a region with its "+" ("+86"); empty for an unknown one.
QString dialCodeOf(const QString& iso);

struct PhoneCountry {
    QString iso;
    QString dialCode;
    QString name;
};

// The language whose country names the selector shows: the language part of
// the app's code, in its current form where it is retired ("in" to "id",
// "iw" to "he", "ji" to "yi").
QString countryNameLanguage(const QString& appLanguage);

// Every region the phone library knows, with dial code and name in
// `appLanguage`, sorted by `phoneCountryBefore` over `allowed`.
QList<PhoneCountry> phoneCountries(const QStringList& allowed, const QString& appLanguage);

// The selector's order: a listed country before an unlisted one, two listed
// ones by their list position, two unlisted ones by name (a nameless first
// counts as equal; a missing second name as the empty text).
bool phoneCountryBefore(const PhoneCountry& a, const PhoneCountry& b, const QStringList& allowed);

// The number a field of `iso` reports for its text: "+", the dial code and
// the text's digits. A text that begins with "+" is read as a complete
// international number: its longest known dial code (up to four digits)
// names the country.
PhoneNumber reportedPhoneNumber(const QString& iso, const QString& text);

// The national digits as libphonenumber formats them while typed ("138 0013 8000").
QString formatAsTyped(const QString& iso, const QString& digits);

// What a phone field does with the number its input reported (see
// `PhoneCountryField`): the text and caret it shows next, the value it
// remembers, and whether the page hears of it.
struct PhoneFieldStep {
    QString text;
    int caret = -1;
    PhoneNumber remembered;
    bool tellPage = false;
};
PhoneFieldStep phoneFieldStep(const QString& fieldText, int caret, const PhoneNumber& reported);

}  // namespace app
