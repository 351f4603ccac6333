#include "foundation/server_time.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace app {

namespace {

// Date, then optionally a time with optional seconds and fraction, then an
// optional zone; each part in the extended (with separators) or basic form.
const QRegularExpression& isoPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-?(\d{2})-?(\d{2})(?:[T ](\d{2}):?(\d{2})(?::?(\d{2})(?:[.,](\d+))?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    return pattern;
}

int number(const QRegularExpressionMatch& match, int group)
{
    return match.captured(group).toInt();
}

// Milliseconds of a fraction text: its first three digits, padded.
int fractionMilliseconds(const QString& fraction)
{
    if (fraction.isEmpty())
        return 0;
    return fraction.left(3).leftJustified(3, QLatin1Char('0')).toInt();
}

// Seconds east of UTC of "+hh", "+hhmm" or "+hh:mm"; 0 for "Z" or nothing.
int offsetSeconds(const QString& zone)
{
    if (zone.isEmpty() || zone.compare(QLatin1String("z"), Qt::CaseInsensitive) == 0)
        return 0;
    const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
    const int seconds = digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60;
    return zone.startsWith(QLatin1Char('-')) ? -seconds : seconds;
}

}  // namespace

std::optional<QDateTime> tryParseDateTime(const QString& text)
{
    const auto match = isoPattern().match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(number(match, 1), number(match, 2), number(match, 3));
    const QTime time(number(match, 4), number(match, 5), number(match, 6), fractionMilliseconds(match.captured(7)));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The calendar fields are read as UTC fields, then moved by the offset.
    const QDateTime utc(date, time, Qt::UTC);
    return utc.addSecs(-offsetSeconds(match.captured(8)));
}

std::optional<QDateTime> parseServerTime(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const auto parsed = tryParseDateTime(*text);
    if (!parsed)
        return std::nullopt;
    return parsed->toLocalTime();
}

}  // namespace app
