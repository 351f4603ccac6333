/*
 * Keeps one process-wide map of launch parameters and fills it from `key=value` text, above all
 * from the clipboard. A clipboard read decodes the text, parses it and adds the pairs to the map,
 * reporting its steps to the startup trace and the optional progress. The timed variant races that
 * read against a delay and returns at whichever ends first. The map has no lock, so its users have
 * to share a thread.
 */
#include "foundation/launch_params.h"

#include "foundation/logging.h"
#include "foundation/start_detached.h"
#include "foundation/startup_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <memory>

namespace app {

namespace {

LaunchParams& params()
{
    static LaunchParams map;
    return map;
}

// Percent-decoding as a URI component: a "%" that does not start a valid
// escape, or escapes that do not form UTF-8, make the whole text undecodable.
std::optional<QString> decodeUriComponent(const QString& text)
{
    // Escapes are checked by hand because `fromPercentEncoding` reports no errors. "%41" passes
    // and the index skips its two digits; "%4" at the end or "%zz" is refused.
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%')
            continue;
        if (i + 2 >= raw.size() || !isxdigit(uchar(raw[i + 1])) || !isxdigit(uchar(raw[i + 2])))
            return std::nullopt;
        i += 2;
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(raw);
    QString result = QString::fromUtf8(decoded);
    // Invalid UTF-8 is replaced during decoding, so encoding the result again no longer gives the
    // same bytes: "%FF" fails here, while "%C3%A9" passes.
    if (result.toUtf8() != decoded)
        return std::nullopt;
    return result;
}

// Drops inner whitespace as well as that at the ends: "co de = 7" becomes "code=7".
QString withoutWhitespace(const QString& piece)
{
    QString kept;
    for (const QChar c : piece) {
        if (!c.isSpace())
            kept.append(c);
    }
    return kept;
}

// Settles once: with true when the reading finished first, false when the
// limit ran out first.
class ReadRace final : public QObject {
    Q_OBJECT
public:
    void settle(bool finished)
    {
        if (settled_)
            return;
        settled_ = true;
        result_ = finished;
        Q_EMIT done();
    }
    bool settled() const { return settled_; }
    bool result() const { return result_; }
Q_SIGNALS:
    void done();

private:
    bool settled_ = false;
    bool result_ = false;
};

// The read catches standard exceptions itself, so true means that it ended, not that it found
// parameters. `clipboard` is held by reference and must live until the read ends, which may be
// after the time limit.
QCoro::Task<> readAndSettle(ClipboardReader& clipboard, std::shared_ptr<ReadRace> race,
                            std::shared_ptr<StartupProgress> progress)
{
    co_await readClipboardParams(clipboard, std::move(progress));
    race->settle(true);
}

QCoro::Task<> waitAndSettle(DelayTimer& timer, std::chrono::milliseconds limit, std::shared_ptr<ReadRace> race)
{
    co_await timer.sleep(limit);
    race->settle(false);
}

}  // namespace

QCoro::Task<QString> QtClipboardReader::readText()
{
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        co_return application->clipboard()->text(QClipboard::Clipboard);
    co_return QString();
}

QCoro::Task<> QtDelayTimer::sleep(std::chrono::milliseconds span)
{
    co_await QCoro::sleepFor(span);
}

// Returns the live map, not a copy, so later merges and clears show through the reference.
const LaunchParams& launchParams()
{
    return params();
}

void clearLaunchParams()
{
    params().clear();
}

void mergeLaunchParams(const LaunchParams& entries)
{
    for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry)
        params().insert(entry.key(), entry.value());
}

LaunchParams parseLaunchText(QString text)
{
    if (!text.isEmpty()) {
        // Cuts everything up to each "?" that stands before the first "=": "page?code=7&x=1"
        // becomes "code=7&x=1". A "?" after the first "=" belongs to a value and stays, as in
        // "code=a?b".
        for (;;) {
            const qsizetype question = text.indexOf(QLatin1Char('?'));
            const qsizetype equals = text.indexOf(QLatin1Char('='));
            if (question < 0 || (equals >= 0 && question > equals))
                break;
            text = text.mid(question + 1);
        }
    }
    LaunchParams parsed;
    for (const QString& rawPiece : text.split(QLatin1Char('&'))) {
        const QString piece = withoutWhitespace(rawPiece);
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        // Pieces without "=" or with an empty name are dropped. Only the first "=" separates, so
        // "k=a=b" gives "a=b" for "k", and "k=" gives an empty value.
        if (equals <= 0)
            continue;
        parsed.insert(piece.left(equals), piece.mid(equals + 1));
    }
    return parsed;
}

QCoro::Task<> readClipboardParams(ClipboardReader& clipboard, std::shared_ptr<StartupProgress> progress)
{
    const auto setProgress = [&progress](double step) {
        if (progress)
            progress->set(step);
    };
    // Null means no failure. The message is carried out of the handler because C++ forbids
    // `co_await` inside a catch block.
    QString failed;
    try {
        QString text = co_await clipboard.readText();
        if (auto decoded = decodeUriComponent(text)) {
            text = *decoded;
        } else {
            co_await startupTrace(QStringLiteral("clipboard text is not percent-decodable"));
            setProgress(11);
        }
        co_await startupTrace(QStringLiteral("Tlfcs"));
        const LaunchParams parsed = parseLaunchText(text);
        co_await startupTrace(QStringLiteral("Tlfcc"));
        setProgress(12);
        for (auto entry = parsed.cbegin(); entry != parsed.cend(); ++entry)
            params().insert(entry.key(), entry.value());
        setProgress(13);
    } catch (const std::exception& failure) {
        failed = QString::fromUtf8(failure.what());
    }
    if (!failed.isNull()) {
        co_await startupTrace(QStringLiteral("clipboard parameters failed: ") + failed);
        setProgress(14);
    }
}

// Running out of time does not cancel the read: it goes on and can still add its parameters after
// this has returned false.
QCoro::Task<bool> readClipboardParamsWithin(ClipboardReader& clipboard, DelayTimer& timer,
                                            std::chrono::milliseconds limit, std::shared_ptr<StartupProgress> progress)
{
    auto race = std::make_shared<ReadRace>();
    // Both tasks run on without being awaited; the race object keeps the
    // first ending and outlives this coroutine through their shared owners.
    startDetached(readAndSettle(clipboard, race, std::move(progress)), QStringLiteral("[launch] clipboard read"));
    if (!race->settled())
        startDetached(waitAndSettle(timer, limit, race), QStringLiteral("[launch] clipboard time limit"));
    // Tested again before waiting, because `done` is emitted once; waiting after it has been
    // emitted would never end.
    if (!race->settled())
        co_await qCoro(race.get(), &ReadRace::done);
    co_return race->result();
}

}  // namespace app

#include "launch_params.moc"
