#include "foundation/log_redaction.h"

#include <QRegularExpression>

namespace app {

namespace {

const QString redacted = QStringLiteral("[redacted]");

// Replaces the value (capture `valueGroup`) of every match of `pattern`
// whose key (capture `keyGroup`) is a secret one.
QString redactMatches(const QString& text, const QRegularExpression& pattern, int keyGroup, int valueGroup,
                      const QString& replacement)
{
    QString out;
    qsizetype copiedUpTo = 0;
    for (auto matches = pattern.globalMatch(text); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedLength(valueGroup) == 0 || !isSecretLogKey(match.captured(keyGroup)))
            continue;
        out += text.mid(copiedUpTo, match.capturedStart(valueGroup) - copiedUpTo);
        out += replacement;
        copiedUpTo = match.capturedEnd(valueGroup);
    }
    out += text.mid(copiedUpTo);
    return out;
}

}  // namespace

bool isSecretLogKey(const QString& key)
{
    static const QRegularExpression secret(
        QStringLiteral("token|^sign$|password|passwd|pwd|code|cardno|card_no|^redeem$|^referral$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression descriptive(
        QStringLiteral("^(lang|language|country|region|iso|default_iso|dial|currency|error|status|http)_?code$"),
        QRegularExpression::CaseInsensitiveOption);
    return secret.match(key).hasMatch() && !descriptive.match(key).hasMatch();
}

QString redactedForLog(const QString& text)
{
    // A text value, or a scalar (number, true, false, null); a map or list
    // value matches empty, so the keys inside it are looked at in turn.
    static const QRegularExpression jsonPair(QStringLiteral(R"re("([^"\\]*)"\s*:\s*("(?:[^"\\]|\\.)*"|[-+.\w]*))re"));
    static const QRegularExpression queryPair(QStringLiteral(R"re((?:^|[?&])([^=&#?\s"]+)=([^&#\s"]*))re"));
    const QString quoted = QLatin1Char('"') + redacted + QLatin1Char('"');
    return redactMatches(redactMatches(text, jsonPair, 1, 2, quoted), queryPair, 1, 2, redacted);
}

}  // namespace app
