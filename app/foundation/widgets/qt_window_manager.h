/*
 * Puts the WindowManager interface on top of a single widget that it watches but does not own.
 */
#pragma once

#include "foundation/window_manager.h"

#include <QPointer>
#include <QWidget>

namespace app {

// The window manager over the program's main window (the container's window()).
class QtWindowManager final : public WindowManager {
public:
    explicit QtWindowManager(QWidget* window) : window_(window) {}

    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> setBounds(std::optional<int> x, std::optional<int> y, int width, int height) override;
    QCoro::Task<> setMinimumSize(int width, int height) override;
    QCoro::Task<> setMaximumSize(int width, int height) override;
    void setTitle(const QString& title) override;
    void show() override;
    void hide() override;
    bool isVisible() const override;
    bool isMinimized() const override;
    void restore() override;
    void destroy() override;

private:
    QWidget& window() const;
    // Turns null by itself when the widget is deleted, which is what window() tests before it
    // hands out a reference.
    QPointer<QWidget> window_;
};

}  // namespace app
