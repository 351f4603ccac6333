#pragma once

#include "foundation/clock.h"
#include "foundation/json.h"

#include <QString>

#include <optional>
#include <string>

namespace app {

// Compact JSON as the backend recomputes it: no whitespace; only the quote,
// the backslash and control characters escaped; every other character
// written as itself; floating-point numbers in their shortest form, an
// integral one keeping ".0". With `sortTopLevel` the top-level keys come in
// ascending order of UTF-16 code units; nested values keep their own order.
std::string compactJson(const Json& value, bool sortTopLevel = false);

// The signing time: whole milliseconds since the Unix epoch, from `clock`.
qint64 signingTimestamp(const Clock& clock);

// The map form: puts "timestamp" (the time of `clock`) into `params`
// (replacing any earlier value) and answers the signature over the sorted map
// followed by the signing secret. The caller adds "sign" afterwards, so it is
// never signed itself.
QString signRequest(Json& params, const Clock& clock);

// The text form over an already percent-encoded path and query: answers the
// suffix to append, `querySeparator`, "timestamp=", the time of `clock`,
// "&sign=" and the signature of the text after the replacement table.
QString signRequest(const QString& encodedUrl, const Clock& clock);

// The same two forms with a given time, for callers that must sign repeatably.
QString signRequest(Json& params, qint64 timestamp);
QString signRequest(const QString& encodedUrl, qint64 timestamp);

// "" for nothing; otherwise the MD5 of the text's UTF-8 bytes in lower-case hex.
QString md5Hex(const std::optional<QString>& text);

// "&" when `url` already holds "?", else "?".
QString querySeparator(const QString& url);

}  // namespace app
