/*
 * Records start-up progress and resolves the application-support directory once per run.
 */
#include "foundation/startup_state.h"

#include <QDir>
#include <QStandardPaths>

namespace app {

void StartupProgress::set(double progress)
{
    value_ = progress;
    if (listener_)
        listener_(progress);
}

const std::optional<QString>& AppSupportDirectory::path()
{
    // The outer optional marks that the look-up ran, so a failed one is not tried again.
    if (!path_)
        path_ = lookUp_ ? lookUp_() : std::nullopt;
    return *path_;
}

std::optional<QString> lookUpAppSupportDirectory()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty() || !QDir().mkpath(path))
        return std::nullopt;
    return path;
}

}  // namespace app
