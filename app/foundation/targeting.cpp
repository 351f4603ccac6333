/*
 * Decides whether a remote include-list entry names this installation. matchesIncludeTarget tries
 * the platform, channel and bundle identifier first, then compares the entry's bare letters with
 * review mode or the user's status.
 */
#include "foundation/targeting.h"

#include "foundation/app_context.h"

#include <QRegularExpression>

namespace app {

namespace {

bool matchesStatusWord(const QString& letters, const QString& statusWord)
{
    const QString status = lettersOnly(statusWord);
    if (letters == status)
        return true;
    // Guest and anonymous count as signed out and other words as signed in: status "free" matches
    // the entries "free" and "Logged_In".
    const bool signedOut = status == QLatin1String("guest") || status == QLatin1String("anonymous");
    return letters == (signedOut ? QLatin1String("loggedout") : QLatin1String("loggedin"));
}

}  // namespace

QString lettersOnly(const QString& text)
{
    QString letters;
    for (const QChar character : text.toLower())
        if (character >= QLatin1Char('a') && character <= QLatin1Char('z'))
            letters.append(character);
    return letters;
}

bool matchesWildcard(const QString& pattern, const QString& text)
{
    QString expression;
    for (const QChar character : pattern) {
        if (character == QLatin1Char('*'))
            expression += QStringLiteral(".*");
        else if (character == QLatin1Char('?'))
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(character));
    }
    // Characters other than * and ? were escaped, and anchoring demands the whole text: "a.*"
    // matches "a.b" but not "axb" or "xa.b".
    const QRegularExpression whole(QRegularExpression::anchoredPattern(expression),
                                   QRegularExpression::DotMatchesEverythingOption);
    return whole.match(text).hasMatch();
}

bool matchesIncludeTarget(const Json& target, const TargetingSources& sources)
{
    const AppContext& context = *sources.appContext;
    const QString text = textOf(target);
    if (text == context.platform() || text == context.channel() || matchesWildcard(text, context.channel())
        || text == context.bundleId())
        return true;
    const QString letters = lettersOnly(text);
    // Review mode ends the test here, so status entries such as "loggedin" do not match while it
    // is on.
    if (sources.inReviewMode())
        return letters == QLatin1String("appreview");
    // Without a status word no entry matches from here on, "loggedout" included.
    const std::optional<QString> statusWord = sources.statusWord ? sources.statusWord() : std::nullopt;
    return statusWord && matchesStatusWord(letters, *statusWord);
}

}  // namespace app
