#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace app {

// An ISO 8601 date or date-time (extended or basic form, an optional fraction
// of a second, an optional "Z" or numeric offset); nothing when the text is
// not one. A date-time without zone is read as UTC.
std::optional<QDateTime> tryParseDateTime(const QString& text);

// `tryParseDateTime` converted to local time; nothing for nothing.
std::optional<QDateTime> parseServerTime(const std::optional<QString>& text);

}  // namespace app
