/*
 * Works out which countries a phone input offers, where it starts and which number its text stands
 * for. Region codes are the common key: libphonenumber gives the dial codes, ICU the names, and
 * the configuration values the allowed list and the preferred start. Typed text becomes a
 * `PhoneNumber` in `reportedPhoneNumber`; `phoneFieldStep` compares such a number with the field's
 * text to decide what to show, where the caret goes and whether the page is told. Apart from
 * constant tables, the functions keep no state between calls.
 */
#include "account/phone_country.h"

#include "foundation/config_values.h"

#include <QLocale>

#include <phonenumbers/asyoutypeformatter.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>

namespace app {

namespace {

using i18n::phonenumbers::PhoneNumberUtil;

QString digitsOf(const QString& text)
{
    // Only ASCII digits pass, so "138 0013-8000" gives "13800138000", while digits of other
    // scripts are dropped, which `QChar::isDigit` would let through.
    QString digits;
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    return digits;
}

QString displayName(const QString& iso, const QString& language)
{
    const icu::Locale country("", iso.toLatin1().constData());
    icu::UnicodeString name;
    country.getDisplayCountry(icu::Locale(language.toLatin1().constData()), name);
    // The length is passed because ICU's buffer need not end in a null; `fromUtf16` copies the
    // text before `name` goes out of scope.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.getBuffer()), name.length());
    // ICU answers an unknown code with the code itself.
    return text.compare(iso, Qt::CaseInsensitive) == 0 ? QString() : text;
}

}  // namespace

QStringList allowedPhoneCountries(const ConfigValueSource& values)
{
    // The order of the configured list matters later: its first entry is the fallback of
    // `withinAllowedCountries`, and the positions rank the selector.
    const std::optional<QString> configured = configText(values, QStringLiteral("phone_countries"));
    return configured ? configured->toUpper().split(QLatin1Char('|')) : QStringList{QStringLiteral("CN")};
}

QString currentRegionCode(const QString& region)
{
    static const QHash<QString, QString> replaced{{"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"},
                                                  {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};
    return replaced.value(region, region);
}

QString systemLocaleRegion()
{
    const QLocale system = QLocale::system();
    return system.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(system.territory());
}

QString startingPhoneCountry(const ConfigValueSource& values, const QString& localeRegion)
{
    if (const std::optional<QString> configured = configText(values, QStringLiteral("default_iso_code")))
        return configured->toUpper();
    // Only the locale's region goes through the table of replaced codes; a configured code is used
    // as it is, merely upper-cased.
    return currentRegionCode(localeRegion);
}

QString phoneContactOf(const PhoneNumber& phone)
{
    QString number = phone.phoneNumber.value_or(QString());
    if (number.startsWith(QLatin1Char('+')))
        number.remove(0, 1);
    return number;
}

QString dialCodeOf(const QString& iso)
{
    const int code = PhoneNumberUtil::GetInstance()->GetCountryCodeForRegion(iso.toStdString());
    // libphonenumber answers 0 for a region it does not know. That becomes an empty string instead
    // of "+0", and callers test for emptiness.
    return code > 0 ? QLatin1Char('+') + QString::number(code) : QString();
}

PhoneNumber emptyPhoneNumber(const QString& iso)
{
    const QString dial = dialCodeOf(iso);
    return PhoneNumber{std::nullopt, dial.isEmpty() ? std::nullopt : std::optional<QString>(dial), iso};
}

PhoneNumber withinAllowedCountries(const PhoneNumber& phone, const QStringList& allowed)
{
    // A phone without a country is looked up as the empty string, so it normally falls through to
    // the first allowed country. The empty-list test also protects `first()` below.
    if (allowed.isEmpty() || allowed.contains(phone.isoCode.value_or(QString())))
        return phone;
    return emptyPhoneNumber(allowed.first());
}

QString countryNameLanguage(const QString& appLanguage)
{
    static const QHash<QString, QString> retired{{"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
    // Cuts at either separator, so "zh_Hant_TW" gives "zh" and "pt-BR" gives "pt"; lower case is
    // needed to match the table's keys.
    const QString language = appLanguage.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    return retired.value(language, language);
}

bool phoneCountryBefore(const PhoneCountry& a, const PhoneCountry& b, const QStringList& allowed)
{
    const qsizetype first = allowed.indexOf(a.iso);
    const qsizetype second = allowed.indexOf(b.iso);
    // `indexOf` gives -1 for an unlisted country. With ["CN", "US"], US against FR is 1 against -1
    // and comes first; US against CN is 1 against 0 and does not.
    if (first >= 0 || second >= 0) {
        if (first < 0)
            return false;
        return second < 0 || first < second;
    }
    if (a.name.isEmpty())
        return false;
    return a.name.localeAwareCompare(b.name) < 0;
}

QList<PhoneCountry> phoneCountries(const QStringList& allowed, const QString& appLanguage)
{
    std::set<std::string> regions;
    PhoneNumberUtil::GetInstance()->GetSupportedRegions(&regions);
    const QString language = countryNameLanguage(appLanguage);
    QList<PhoneCountry> countries;
    for (const std::string& region : regions) {
        const QString iso = QString::fromStdString(region);
        countries.append({iso, dialCodeOf(iso), displayName(iso, language)});
    }
    // `phoneCountryBefore` lets a nameless country equal every other, which no
    // sort may be given; the list sorts the same way with such a country
    // named by its code.
    for (PhoneCountry& country : countries)
        if (country.name.isEmpty())
            country.name = country.iso;
    // The set hands the regions over in code order, and the stable sort keeps that order between
    // countries that compare equal.
    std::stable_sort(countries.begin(), countries.end(), [&allowed](const PhoneCountry& a, const PhoneCountry& b) {
        return phoneCountryBefore(a, b, allowed);
    });
    return countries;
}

PhoneNumber reportedPhoneNumber(const QString& iso, const QString& text)
{
    QString country = iso;
    QString dial = dialCodeOf(iso);
    QString digits = digitsOf(text);
    if (text.trimmed().startsWith(QLatin1Char('+'))) {
        const QString international = QLatin1Char('+') + digits;
        // A number that already fits the field's dial code keeps the field's country. This matters
        // where regions share a code: "+1" typed in a field of CA stays with CA.
        if (dial.isEmpty() || !international.startsWith(dial)) {
            // Longest prefix first, so a short code cannot win over a longer one. For "+1650" the
            // tries are "+1650", "+165", "+16" and "+1", until `regionOfDialCode` knows one.
            for (qsizetype length = std::min<qsizetype>(4, digits.size()); length > 0; --length) {
                const QString prefix = QLatin1Char('+') + digits.left(length);
                if (const std::optional<QString> region = regionOfDialCode(prefix)) {
                    country = *region;
                    dial = prefix;
                    break;
                }
            }
        }
        // The dial code is put in front again below, so it must leave the digits here: "+86138" in
        // a field of CN leaves "138", not "86138".
        if (!dial.isEmpty() && international.startsWith(dial))
            digits = international.mid(dial.size());
    }
    return PhoneNumber{dial + digits, dial.isEmpty() ? std::nullopt : std::optional<QString>(dial), country};
}

QString formatAsTyped(const QString& iso, const QString& digits)
{
    // The caller owns the formatter, hence the `unique_ptr`. It is stateful and takes one digit at
    // a time; each call replaces `formatted` with the whole text so far, so the last one counts.
    const std::unique_ptr<i18n::phonenumbers::AsYouTypeFormatter> formatter(
        PhoneNumberUtil::GetInstance()->GetAsYouTypeFormatter(iso.toStdString()));
    std::string formatted;
    for (const QChar c : digits)
        formatter->InputDigit(c.unicode(), &formatted);
    return QString::fromStdString(formatted);
}

PhoneFieldStep phoneFieldStep(const QString& fieldText, int caret, const PhoneNumber& reported)
{
    PhoneFieldStep step{.text = fieldText, .caret = caret, .remembered = reported, .tellPage = false};
    const QString national = reported.nationalNumber();
    if (fieldText == national) {
        step.tellPage = true;
        return step;
    }
    // The text is the complete number without its "+". Text and caret stay as they are, only the
    // remembered number changes, and the page is not told.
    if (QLatin1Char('+') + fieldText == reported.phoneNumber.value_or(QString())) {
        step.remembered.phoneNumber = reported.dialCode.value_or(QString()) + fieldText;
        return step;
    }
    // Counts the characters before the caret other than "+" and white space. -1 stands for a field
    // without a caret, and then the caret passed in is returned unchanged.
    int kept = -1;
    if (caret >= 0) {
        QString before = fieldText.left(caret);
        before.remove(QLatin1Char('+'));
        kept = static_cast<int>(before.simplified().remove(QLatin1Char(' ')).size());
    }
    step.text = national;
    int n = std::min(kept, static_cast<int>(national.size()));
    if (n >= 0) {
        // Steps back until both texts agree up to the caret. For "13x80" with the caret at 5 and
        // the national number "1380", `n` starts at 4 and stops at 2, after "13". At 0 the
        // prefixes are empty, so the loop ends.
        while (n > 0 && fieldText.left(n) != national.left(n))
            --n;
        step.caret = n;
    }
    step.tellPage = true;
    return step;
}

}  // namespace app
