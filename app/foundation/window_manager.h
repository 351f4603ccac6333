#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace app {

// The window-management facility as the app uses it: the one window of the
// program, sized in logical pixels. Every operation may throw; callers catch.
class WindowManager {
public:
    virtual ~WindowManager() = default;

    virtual QCoro::Task<> ensureInitialized() = 0;
    // Missing x and y leave the window's position as it is.
    virtual QCoro::Task<> setBounds(std::optional<int> x, std::optional<int> y, int width, int height) = 0;
    virtual QCoro::Task<> setMinimumSize(int width, int height) = 0;
    virtual QCoro::Task<> setMaximumSize(int width, int height) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;
    // Closes the window, which ends the app.
    virtual void destroy() = 0;
};

// The fixed window of the desktop app, in logical pixels.
inline constexpr int appWindowWidth = 420;
inline constexpr int appWindowHeight = 720;

}  // namespace app
