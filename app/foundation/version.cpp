/*
 * Turns dotted version texts into three whole numbers and compares them in order, so that "1.10"
 * ranks above "1.9", which a text comparison would reverse. The range check wraps its texts as
 * JSON to go through the same parser.
 */
#include "foundation/version.h"

#include <QRegularExpression>
#include <QStringList>

namespace app {

namespace {

int partOf(const QStringList& parts, int index)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
    const QString part = parts.value(index);
    if (!decimal.match(part).hasMatch())
        return 0;
    bool ok = false;
    // Digits can still overflow an int: "99999999999" passes the pattern, toInt fails, and the
    // part counts as 0.
    const int number = part.toInt(&ok);
    return ok ? number : 0;
}

bool isSet(const std::optional<QString>& bound)
{
    return bound && !bound->isEmpty();
}

}  // namespace

Version parseVersion(const Json& value)
{
    const QStringList parts = textOf(value).split(QLatin1Char('.'));
    return {partOf(parts, 0), partOf(parts, 1), partOf(parts, 2)};
}

bool isOlderVersion(const Json& a, const Json& b)
{
    return parseVersion(b) < parseVersion(a);
}

bool isVersionOutsideRange(const std::optional<QString>& max, const std::optional<QString>& min,
                           const QString& appVersion)
{
    const Json current = toJson(appVersion);
    if (isSet(min) && isOlderVersion(toJson(*min), current))
        return true;
    return isSet(max) && isOlderVersion(current, toJson(*max));
}

}  // namespace app
