/*
 * Checks and normalises what a user types into the account forms, with patterns read from the
 * configuration at each call. Classifying an account name tries the phone pattern first, then
 * e-mail, and falls back to a user name; only phone-like text is rewritten for sending.
 */
#include "account/account_inputs.h"

#include "foundation/config_values.h"

#include <QRegularExpression>

namespace app {

namespace {

// The configured pattern, or `fallback` when the key is absent.
QString patternOf(const ConfigValueSource& values, const char* key, const char* fallback)
{
    return configText(values, QString::fromLatin1(key)).value_or(QString::fromUtf8(fallback));
}

bool found(const QString& pattern, const QString& text)
{
    if (pattern.isEmpty() || text.isEmpty())
        return false;
    // A configured pattern that doesn't compile matches nothing, just like an empty one.
    const QRegularExpression expression(pattern);
    return expression.isValid() && expression.match(text).hasMatch();
}

}  // namespace

bool containsInvalidInput(const ConfigValueSource& values, const QString& text)
{
    return found(patternOf(values, "invalid_input_regex", "[#&;]"), text);
}

bool isValidEmail(const ConfigValueSource& values, const std::optional<QString>& text)
{
    return text
        && found(patternOf(values, "email_regex", R"(^\w+(?:[-+.]\w+)*@\w+(?:[-.]\w+)*\.\w+(?:[-.]\w+)*$)"), *text);
}

bool isPhoneLike(const ConfigValueSource& values, const std::optional<QString>& text)
{
    return text && found(patternOf(values, "phone_regex", R"(^(?:\+\s*)?(?:\d\s*){1,16}$)"), *text);
}

QString stripPhoneText(const ConfigValueSource& values, const QString& text)
{
    // The default drops a leading 86, even with signs around it, and every other non-digit: "+86
    // 138-00" becomes "13800".
    const QString pattern = patternOf(values, "phone_formatting_regex", R"(^(?:\D*8\D*6)|\D)");
    if (pattern.isEmpty() || text.isEmpty())
        return text;
    const QRegularExpression expression(pattern);
    return expression.isValid() ? QString(text).remove(expression) : text;
}

QString normalisePhoneText(const ConfigValueSource& values, const QString& text)
{
    // Stripping first keeps the prefix from doubling: with the defaults, "138 00" and "+86 13800"
    // both give "8613800".
    return patternOf(values, "phone_prepend", "86") + stripPhoneText(values, text);
}

QStringList emailDomainSuggestions(const ConfigValueSource& values)
{
    const std::optional<QString> whitelist = configText(values, QStringLiteral("email_whitelist"));
    if (!whitelist)
        return {QStringLiteral("@gmail.com"), QStringLiteral("@outlook.com"), QStringLiteral("@yahoo.com"),
                QStringLiteral("@icloud.com"), QStringLiteral("@example.org")};
    QString text = whitelist->toLower();
    // A whitelist written as "@(A.com|b.com|a.com)" becomes "a.com|b.com|a.com" here and yields
    // "@a.com" and "@b.com", in that order.
    text.remove(QStringLiteral("@(")).remove(QLatin1Char(')'));
    QStringList domains;
    for (const QString& part : text.split(QLatin1Char('|'))) {
        const QString domain = QLatin1Char('@') + part;
        if (!domains.contains(domain))
            domains.append(domain);
    }
    return domains;
}

AccountName AccountName::of(const ConfigValueSource& values, const QString& trimmedText)
{
    // With the default patterns a user name of up to 16 digits and nothing else counts as a phone
    // number: "12345" goes out as "8612345", with "12345" as the original.
    if (isPhoneLike(values, trimmedText))
        return {QStringLiteral("phone"), normalisePhoneText(values, trimmedText), trimmedText};
    return {isValidEmail(values, trimmedText) ? QStringLiteral("email") : QStringLiteral("username"), trimmedText,
            trimmedText};
}

}  // namespace app
