#include "foundation/startup_state.h"

#include <QDir>
#include <QStandardPaths>

namespace app {

namespace {

struct StartupState {
    std::optional<QString> language;
};

StartupState& state()
{
    static StartupState startup;
    return startup;
}

}  // namespace

void StartupProgress::set(double progress)
{
    value_ = progress;
    if (listener_)
        listener_(progress);
}

std::optional<QString> commandLineLanguage()
{
    return state().language;
}

void setCommandLineLanguage(std::optional<QString> code)
{
    state().language = std::move(code);
}

const std::optional<QString>& AppSupportDirectory::path()
{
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
