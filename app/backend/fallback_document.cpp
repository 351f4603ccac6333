/*
 * Recovers host names hidden in a web page. parseFallbackDocument fetches the page and passes its
 * text to fallbackHostsIn, which finds the marked blocks, sends each through htmlTextContent and
 * unescapeUnicode, strips what is left of foreign characters and deciphers the rest. The steps
 * build on each other: the cipher text is complete only after both decoders have run.
 */
#include "backend/fallback_document.h"

#include "backend/api_client.h"
#include "backend/text_cipher.h"

#include <QRegularExpression>

namespace app {

namespace {

// The named entities a page may use for the characters of the base64
// alphabet and for the markup around it.
const QHash<QString, QString>& namedEntities()
{
    static const QHash<QString, QString> entities{
        {QStringLiteral("amp"), QStringLiteral("&")},    {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},     {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},   {QStringLiteral("nbsp"), QString(QChar(0xa0))},
        {QStringLiteral("plus"), QStringLiteral("+")},   {QStringLiteral("sol"), QStringLiteral("/")},
        {QStringLiteral("equals"), QStringLiteral("=")},
    };
    return entities;
}

// Takes the entity without its "&" and ";". "#x2B" drops two characters and reads 2B as
// hexadecimal, "#43" drops one and reads decimal; both give "+". A number that overflows or lies
// above the Unicode range gives no text, while an unknown name is put back as it was written.
QString entityText(const QString& name)
{
    if (name.startsWith(QLatin1Char('#'))) {
        bool parsed = false;
        const bool hex = name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X'));
        const uint code = hex ? name.mid(2).toUInt(&parsed, 16) : name.mid(1).toUInt(&parsed, 10);
        if (!parsed || code > 0x10ffff)
            return QString();
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
    }
    return namedEntities().value(name, QLatin1Char('&') + name + QLatin1Char(';'));
}

}  // namespace

QString htmlTextContent(const QString& html)
{
    // The comment alternative comes first so that a comment holding ">" goes as a whole; the tag
    // alternative alone would stop at that ">" and leave the rest as text.
    static const QRegularExpression markup(QStringLiteral("<!--.*?-->|<[^>]*>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#[xX][0-9A-Fa-f]+|[A-Za-z]+);"));
    QString text = html;
    // Tags go before entities are decoded, so "&lt;b&gt;" survives as the text "<b>" instead of
    // being removed as a tag.
    text.remove(markup);
    QString decoded;
    qsizetype at = 0;
    // One pass over the unchanged text, copying the gaps between matches. Decoded output is not
    // scanned again: "&amp;lt;" becomes "&lt;", not "<".
    for (auto match = entity.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        decoded += QStringView(text).mid(at, found.capturedStart() - at);
        decoded += entityText(found.captured(1));
        at = found.capturedEnd();
    }
    decoded += QStringView(text).mid(at);
    return decoded;
}

QString unescapeUnicode(const QString& text)
{
    static const QRegularExpression escape(QStringLiteral("\\\\u([0-9A-Fa-f]{4})"));
    QString out;
    qsizetype at = 0;
    for (auto match = escape.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        out += QStringView(text).mid(at, found.capturedStart() - at);
        bool parsed = false;
        const ushort code = found.captured(1).toUShort(&parsed, 16);
        // Each escape adds one UTF-16 unit, so a character outside the basic plane needs two
        // escapes in a row, which join as a surrogate pair.
        if (parsed)
            out += QChar(code);
        at = found.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

QStringList fallbackHostsIn(const QString& page)
{
    // The lazy group stops at the nearest closing marker, so two blocks on a page stay two
    // matches.
    static const QRegularExpression block(QStringLiteral("a2l2bmVlZGxl(?<needle>.*?)L2tpdm5lZWRsZQ"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression outsideBase64(QStringLiteral("[^A-Za-z0-9+/=]"));
    QStringList hosts;
    for (auto match = block.globalMatch(page); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (found.capturedStart(QStringLiteral("needle")) < 0)
            continue;
        QString cipherText = unescapeUnicode(htmlTextContent(found.captured(QStringLiteral("needle"))));
        cipherText.remove(outsideBase64);
        for (const QString& host : decryptText(cipherText, TextPadding::none).split(QLatin1Char('|'))) {
            if (!hosts.contains(host))
                hosts.append(host);
        }
    }
    return hosts;
}

QCoro::Task<QStringList> parseFallbackDocument(ApiClient& client, QString url, std::chrono::milliseconds timeLimit)
{
    GetOptions options;
    options.absoluteUrl = true;
    options.commonFields = false;
    options.sign = false;
    options.timeout = timeLimit;
    const ApiResult result = co_await client.get(std::move(url), std::move(options));
    if (!result.hasData())
        co_return QStringList();
    co_return fallbackHostsIn(textOf(result.data()));
}

}  // namespace app
