#pragma once

#include <QStringList>

#include <optional>

namespace app {

// What the app takes from its arguments (those after the program name).
struct CommandLine {
    // "--uninstallDriver": run the driver removal and end the process.
    bool uninstallDriver = false;
    // The first "--lang=" argument, when it names "en" or "zh_hans".
    std::optional<QString> language;

    static CommandLine parse(const QStringList& arguments);
};

}  // namespace app
