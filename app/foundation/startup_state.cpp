#include "foundation/startup_state.h"

#include <QDir>
#include <QStandardPaths>

namespace app {

namespace {

struct StartupState {
    std::optional<double> progress;
    std::optional<QString> supportDirectory;
    std::optional<QString> language;
    std::function<void(double)> progressListener;
};

StartupState& state()
{
    static StartupState startup;
    return startup;
}

}  // namespace

std::optional<double> startupProgress()
{
    return state().progress;
}

void setStartupProgress(double progress)
{
    state().progress = progress;
    if (state().progressListener)
        state().progressListener(progress);
}

void setStartupProgressListener(std::function<void(double)> listener)
{
    state().progressListener = std::move(listener);
}

std::optional<QString> appSupportDirectory()
{
    return state().supportDirectory;
}

void setAppSupportDirectory(std::optional<QString> path)
{
    state().supportDirectory = std::move(path);
}

std::optional<QString> commandLineLanguage()
{
    return state().language;
}

void setCommandLineLanguage(std::optional<QString> code)
{
    state().language = std::move(code);
}

std::optional<QString> lookUpAppSupportDirectory()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty() || !QDir().mkpath(path))
        return std::nullopt;
    return path;
}

}  // namespace app
