#pragma once

// Country names in the app's two languages, from ICU's locale display data.

#include <QString>
#include <QStringList>

namespace app {

class CountryNames {
public:
    // The name of the ISO 3166 code `code` in the app language `language`
    // ("en" or "zh_hans"); empty when ICU knows no name for it.
    static QString displayName(const QString& code, const QString& language);
    // Every two-letter ISO 3166 country code ICU knows, in its order.
    static const QStringList& codes();
};

}  // namespace app
