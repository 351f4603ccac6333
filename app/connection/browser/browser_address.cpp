#include "connection/browser/browser_address.h"

#include "app_config.h"
#include "foundation/config_values.h"
#include "foundation/startup.h"
#include "foundation/route_opener.h"

#include <QRegularExpression>

namespace app {
namespace {

bool hasScheme(const QUrl& url)
{
    return url.isValid() && !url.scheme().isEmpty();
}

}  // namespace

bool looksLikeUrl(const QString& text, const std::optional<QString>& pattern)
{
    // No pattern means the default, but a pattern that is present and empty turns the recognition
    // off, so such texts go to the search.
    const QString expression = pattern.value_or(QString::fromLatin1(defaultUrlPattern));
    if (text.isEmpty() || expression.isEmpty())
        return false;
    const QRegularExpression regex(expression);
    // A match anywhere is enough; the default tests the whole text because it carries its own ^
    // and $.
    return regex.isValid() && regex.match(text).hasMatch();
}

bool looksLikeUrl(const ConfigValueSource& values, const QString& text)
{
    return looksLikeUrl(text, configText(values, QStringLiteral("url_regex")));
}

QString webSearchAddress(const QString& text)
{
    return QStringLiteral("https://") + QString::fromLatin1(config::webSearchHost) + QStringLiteral("/search?q=")
        + text;
}

QString addressFor(const ConfigValueSource& values, const QString& text)
{
    if (hasScheme(QUrl(text)))
        return text;
    if (looksLikeUrl(values, text)) {
        const QString candidate = QStringLiteral("https://") + text;
        if (hasScheme(QUrl(candidate)))
            return candidate;
    }
    return webSearchAddress(text);
}

void openAddress(const QString& text, const ContextPointer& context, const ConfigValueSource& values)
{
    OpenLinkOptions options;
    options.noExpand = true;
    options.origin = LinkOrigin::Outside;
    // The empty continuation drops the bool that `openLink` yields, so its outcome is not reported
    // to the caller.
    runGuarded(openLink(addressFor(values, text), context, std::move(options)).then([](bool) {}));
}

QUrl webPageAddressFor(const ConfigValueSource& values, const QString& text)
{
    QUrl url(text);
    // Each step runs only while `url` still lacks a scheme, so the search is the last resort and
    // the result of an earlier step is kept.
    if (!hasScheme(url) && looksLikeUrl(values, text))
        url = QUrl(QStringLiteral("https://") + text);
    if (!hasScheme(url))
        url = QUrl(webSearchAddress(text));
    return url;
}

bool loadsInWebView(const QUrl& url)
{
    static const QStringList schemes = {QStringLiteral("https"),  QStringLiteral("http"), QStringLiteral("file"),
                                        QStringLiteral("chrome"), QStringLiteral("data"), QStringLiteral("javascript"),
                                        QStringLiteral("about")};
    const QString scheme = url.scheme().toLower();
    return !scheme.isEmpty() && schemes.contains(scheme);
}

}  // namespace app
