#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace app {

// How far start-up came: each start-up step overwrites it, and only the error
// screen reads it. Unset until the first step runs. Every number set goes to
// the listener, when it has one (tests follow the steps with it). The
// program's entry makes one for its start-up and hands it to what sets it
// (the start-up's steps, the service registration, the VPN controller) and
// to the error screen.
class StartupProgress {
public:
    explicit StartupProgress(std::function<void(double progress)> listener = {}) : listener_(std::move(listener)) {}

    std::optional<double> value() const { return value_; }
    void set(double progress);

private:
    std::optional<double> value_;
    std::function<void(double)> listener_;
};

// Looks the application-support directory up (creating it when missing);
// nothing when the platform gives none or it cannot be created.
std::optional<QString> lookUpAppSupportDirectory();

// The application-support directory of one run: looked up once, on the
// first ask (the service registration's, as logging starts), and kept for
// what reads it later (the start-up page's legacy file). Nothing when the
// look-up failed. The program's entry makes one and hands it to both.
class AppSupportDirectory {
public:
    explicit AppSupportDirectory(std::function<std::optional<QString>()> lookUp = &lookUpAppSupportDirectory)
        : lookUp_(std::move(lookUp))
    {}

    const std::optional<QString>& path();

private:
    std::function<std::optional<QString>()> lookUp_;
    std::optional<std::optional<QString>> path_;
};

}  // namespace app
