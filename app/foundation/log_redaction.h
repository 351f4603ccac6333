#pragma once

#include <QString>

namespace app {

// Whether a request or reply field named `key` holds a secret that no log
// line may show: tokens, signatures, anything named like a password or a
// code (verification, redeem, referral and invitation codes), card numbers
// ("cardno"), and the referral and redeem fields. Descriptive codes (a
// language, country, dial, currency, error or status code) are no secret.
bool isSecretLogKey(const QString& key);

// A copy of a log text with the value of every secret key replaced by
// "[redacted]": in JSON maps ("key": value) and in queries and form bodies
// (key=value).
QString redactedForLog(const QString& text);

}  // namespace app
