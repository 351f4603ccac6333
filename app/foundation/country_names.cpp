/*
 * Looks up country names in ICU's locale data, in Simplified Chinese for "zh_hans" and in English
 * for any other language.
 */
#include "foundation/country_names.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace app {

namespace {

icu::Locale displayLocaleOf(const QString& language)
{
    return language == QLatin1String("zh_hans") ? icu::Locale("zh_Hans") : icu::Locale("en");
}

}  // namespace

QString CountryNames::displayName(const QString& code, const QString& language)
{
    if (code.size() != 2)
        return {};
    // The empty language makes a region-only locale, so "de" means the country DE here, not the
    // German language.
    const icu::Locale country("", code.toUpper().toLatin1().constData());
    icu::UnicodeString name;
    country.getDisplayCountry(displayLocaleOf(language), name);
    // The length is passed because ICU's buffer need not be null-terminated; the text is copied
    // before `name` goes away.
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.getBuffer()), name.length());
    // ICU answers an unknown code with the code itself.
    return text.compare(code, Qt::CaseInsensitive) == 0 ? QString() : text;
}

const QStringList& CountryNames::codes()
{
    static const QStringList all = [] {
        QStringList list;
        for (const char* const* code = icu::Locale::getISOCountries(); *code; ++code)
            list.append(QString::fromLatin1(*code));
        return list;
    }();
    return all;
}

}  // namespace app
