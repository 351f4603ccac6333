#pragma once

#include "foundation/clock.h"

#include <QFile>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace app {

enum class LogLevel { Debug, Info, Warning, Error };

// Which build the loggers behave as: the debug logger writes only in a debug build.
enum class LogBuild { Debug, Release };
LogBuild currentLogBuild();

// "logs.txt" in the application-support directory. Opened (and emptied) once
// per process and shared by both loggers, so that the second logger's start
// does not truncate what the first one already wrote.
class LogFile {
public:
    explicit LogFile(const QString& path);
    // Writes one formatted record; a failing write is reported on the console only.
    void write(const QString& record);
    QString path() const { return file_.fileName(); }

private:
    QFile file_;
    bool open_ = false;
};

// One logger: a filter (all records, or none), the boxed pretty printer and
// the shared file output.
class Logger {
public:
    // Records are stamped with the time of `clock`.
    Logger(bool writes, std::shared_ptr<LogFile> output, const Clock* clock = &systemClock());
    void log(LogLevel level, const QString& message);

private:
    bool writes_;
    std::shared_ptr<LogFile> output_;
    const Clock* clock_;
};

// Formats one record in a box 120 characters wide: the time stamp, a dotted
// separator, then the message lines with the level symbol and colour.
QString formatLogRecord(LogLevel level, const QString& message, const QDateTime& time);

// Hears every record of both loggers before their filters decide, so a
// listener sees debug lines even in a release build. Listeners run on the
// thread that logs (the UI thread) and must not log themselves.
using LogListener = std::function<void(LogLevel level, const QString& message)>;
int addLogListener(LogListener listener);
void removeLogListener(int id);

// Creates the release logger and then the debug logger, each only when it is
// missing, over the file in `directory` ("/logs.txt" when there is none), and
// writes the two banners. The loggers it creates stamp their records with the
// time of `clock`, which outlives them.
void setUpLoggers(const std::optional<QString>& directory, LogBuild build = currentLogBuild(),
                  const Clock& clock = systemClock());

// Drops both loggers and closes the file; the next set-up empties it again.
void closeLoggers();

// The app's general diagnostic line; written only by the debug logger (so only
// in debug builds) and never waits.
void appLog(const QString& message);

// One line on the release logger, so in logs.txt in every build; never waits.
void releaseLog(const QString& message);

// One start-up trace marker on the release logger, active in every build.
// Start-up awaits it so that the marker is written before the next step runs.
QCoro::Task<> startupTrace(QString marker);

}  // namespace app
