/*
 * Builds referral and store credit links: the two named functions reject an empty identifier, then
 * hand their pairs to configLink(), which appends them to the configured address.
 */
#include "rewards/posters/poster_links.h"

#include "backend/request_signing.h"

#include <QStringList>
#include <QUrl>

namespace app {

namespace {

QString queryComponent(const QString& text)
{
    // The encoding has already turned a literal plus into %2B, so a plus in the result can only
    // mean a space: "a b+c" becomes "a+b%2Bc".
    return QString::fromLatin1(QUrl::toPercentEncoding(text).replace("%20", "+"));
}

}  // namespace

QString configLink(const ConfigValueSource& values, const QString& configKey, const LinkParameters& parameters)
{
    const std::optional<QString> base = configText(values, configKey);
    if (!base || parameters.isEmpty())
        return QString();
    QStringList pairs;
    for (const auto& [key, value] : parameters)
        pairs.append(queryComponent(key) + QLatin1Char('=') + queryComponent(value));
    // For the pairs sc=12 and u=7 the result is the base, its separator and "sc=12&u=7".
    return *base + querySeparator(*base) + pairs.join(QLatin1Char('&'));
}

QString referralLink(const ConfigValueSource& values, const QString& uid)
{
    return uid.isEmpty() ? QString()
                         : configLink(values, QStringLiteral("referral_link"), {{QStringLiteral("u"), uid}});
}

QString storeCreditLink(const ConfigValueSource& values, const QString& cardNumber, const QString& userId)
{
    if (cardNumber.isEmpty())
        return QString();
    LinkParameters parameters{{QStringLiteral("sc"), cardNumber}};
    if (!userId.isEmpty())
        parameters.append({QStringLiteral("u"), userId});
    return configLink(values, QStringLiteral("store_credit_link"), parameters);
}

}  // namespace app
