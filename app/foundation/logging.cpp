/*
 * Formats each message as a coloured box and appends it to one log file that two process-wide
 * loggers share, one for all builds and one that writes only in a debug build. A message first
 * goes to the registered listeners, then through the logger's own filter, and only then is it
 * formatted, stamped and written. setUpLoggers must run first: before it, and after closeLoggers,
 * appLog and releaseLog drop their message and listeners do not hear it either.
 */
#include "foundation/logging.h"

#include "foundation/clock.h"

#include <QDateTime>
#include <QStringList>

#include <cstdio>
#include <map>

namespace app {

namespace {

constexpr int lineLength = 120;

struct Loggers {
    std::shared_ptr<LogFile> file;
    std::unique_ptr<Logger> release;
    std::unique_ptr<Logger> debug;
};

// Listeners by id. The map is ordered and ids only grow, so listeners are called in the order they
// were added.
std::map<int, LogListener>& listeners()
{
    static std::map<int, LogListener> registered;
    return registered;
}

Loggers& loggers()
{
    static Loggers processLoggers;
    return processLoggers;
}

QString border(const QString& corner, const QString& fill)
{
    // The corner takes one column, so the fill is repeated 119 times to make a line of 120.
    return corner + fill.repeated(lineLength - 1);
}

QString levelSymbol(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("🐛");
    case LogLevel::Info:
        return QStringLiteral("💡");
    case LogLevel::Warning:
        return QStringLiteral("⚠️");
    case LogLevel::Error:
        return QStringLiteral("⛔");
    }
    return {};
}

QString levelColour(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("\x1b[38;5;244m");
    case LogLevel::Info:
        return QStringLiteral("\x1b[38;5;12m");
    case LogLevel::Warning:
        return QStringLiteral("\x1b[38;5;208m");
    case LogLevel::Error:
        return QStringLiteral("\x1b[38;5;196m");
    }
    return {};
}

}  // namespace

LogBuild currentLogBuild()
{
    // The environment variable is checked before NDEBUG, so "1" turns debug logs on even in a
    // release build; any other value leaves the choice to the build type.
    if (qEnvironmentVariable("BRASK_DEBUG_LOGS") == QLatin1String("1"))
        return LogBuild::Debug;
#ifdef NDEBUG
    return LogBuild::Release;
#else
    return LogBuild::Debug;
#endif
}

LogFile::LogFile(const QString& path) : file_(path)
{
    // When opening fails, open_ stays false and each later write returns at once, so logging goes
    // on without a file and the failure is reported once.
    open_ = file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!open_)
        std::fprintf(stderr, "log file: cannot open %s: %s\n", qPrintable(path), qPrintable(file_.errorString()));
}

void LogFile::write(const QString& record)
{
    if (!open_)
        return;
    // The result is compared with the length in UTF-8 bytes, not characters: the box lines and
    // symbols take several bytes each. The flush hands each record on before the next one is made.
    const QByteArray bytes = record.toUtf8();
    if (file_.write(bytes) != bytes.size() || !file_.flush())
        std::fprintf(stderr, "log file: cannot write %s: %s\n", qPrintable(file_.fileName()),
                     qPrintable(file_.errorString()));
}

Logger::Logger(bool writes, std::shared_ptr<LogFile> output, const Clock* clock)
    : writes_(writes), output_(std::move(output)), clock_(clock)
{}

int addLogListener(LogListener listener)
{
    // The first id is 1 and ids are not reused, so removing an old id twice cannot drop a newer
    // listener.
    static int nextId = 0;
    listeners().emplace(++nextId, std::move(listener));
    return nextId;
}

void removeLogListener(int id)
{
    listeners().erase(id);
}

void Logger::log(LogLevel level, const QString& message)
{
    // A listener must not remove itself while it is being called, since erasing its entry would
    // invalidate this loop's iterator.
    for (const auto& [id, listener] : listeners())
        listener(level, message);
    if (!writes_)
        return;
    output_->write(formatLogRecord(level, message, clock_->now()));
}

QString formatLogRecord(LogLevel level, const QString& message, const QDateTime& time)
{
    const QString colour = levelColour(level);
    const QString reset = QStringLiteral("\x1b[0m");
    const auto boxed = [&](const QString& line) { return colour + line + reset + QLatin1Char('\n'); };

    QString record = boxed(border(QStringLiteral("┌"), QStringLiteral("─")));
    record += boxed(QStringLiteral("│ ") + time.toString(Qt::ISODateWithMs));
    record += boxed(border(QStringLiteral("├"), QStringLiteral("┄")));
    // Each message line gets its own symbol and colour codes. An empty message still splits into
    // one empty line, so the box is never without a body.
    for (const QString& line : message.split(QLatin1Char('\n')))
        record += boxed(QStringLiteral("│ ") + levelSymbol(level) + QLatin1Char(' ') + line);
    record += boxed(border(QStringLiteral("└"), QStringLiteral("─")));
    return record;
}

void setUpLoggers(const std::optional<QString>& directory, LogBuild build, const Clock& clock)
{
    // Whatever already exists is kept, so a second call changes neither the directory, the build
    // nor the clock of existing loggers; it only adds the two banners again.
    Loggers& processLoggers = loggers();
    if (!processLoggers.file)
        processLoggers.file = std::make_shared<LogFile>(directory.value_or(QString()) + QStringLiteral("/logs.txt"));
    if (!processLoggers.release)
        processLoggers.release = std::make_unique<Logger>(true, processLoggers.file, &clock);
    if (!processLoggers.debug)
        processLoggers.debug = std::make_unique<Logger>(build == LogBuild::Debug, processLoggers.file, &clock);
    processLoggers.release->log(LogLevel::Info, QStringLiteral("----------PROD LOGS----------"));
    appLog(QStringLiteral("----------DEBUG LOGS----------"));
}

void closeLoggers()
{
    // Assigning an empty set releases the file pointer and both loggers; the file closes when its
    // last owner goes.
    loggers() = Loggers();
}

void appLog(const QString& message)
{
    if (const auto& debug = loggers().debug)
        debug->log(LogLevel::Info, message);
}

void releaseLog(const QString& message)
{
    if (const auto& release = loggers().release)
        release->log(LogLevel::Info, message);
}

// The marker is taken by value so that the coroutine owns its text.
QCoro::Task<> startupTrace(QString marker)
{
    releaseLog(marker);
    co_return;
}

}  // namespace app
