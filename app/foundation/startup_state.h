#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace app {

// How far start-up came: each start-up step overwrites it, and only the error
// screen reads it. Unset until the first step runs.
std::optional<double> startupProgress();
void setStartupProgress(double progress);
// Hears every progress number as it is set (tests follow the steps with it);
// an empty listener removes it.
void setStartupProgressListener(std::function<void(double)> listener);

// The application-support directory, looked up once while logging starts;
// nothing when the look-up failed.
std::optional<QString> appSupportDirectory();
void setAppSupportDirectory(std::optional<QString> path);

// Looks the application-support directory up (creating it when missing);
// nothing when the platform gives none or it cannot be created.
std::optional<QString> lookUpAppSupportDirectory();

}  // namespace app

namespace app {

// The language given on the command line ("--lang="), read by the language choice.
std::optional<QString> commandLineLanguage();
void setCommandLineLanguage(std::optional<QString> code);

}  // namespace app
