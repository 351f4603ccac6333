/*
 * Runs every operation on one main window reached through window(), which throws once that widget
 * has been deleted. The methods returning a Task never suspend, so their work is done at once. A
 * throw inside them reaches the caller when the task is awaited.
 */
#include "foundation/widgets/qt_window_manager.h"

#include <stdexcept>

namespace app {

QWidget& QtWindowManager::window() const
{
    if (!window_)
        throw std::runtime_error("window manager: the app window is gone");
    return *window_;
}

QCoro::Task<> QtWindowManager::ensureInitialized()
{
    window();
    co_return;
}

QCoro::Task<> QtWindowManager::setBounds(std::optional<int> x, std::optional<int> y, int width, int height)
{
    QWidget& target = window();
    target.resize(width, height);
    // A single coordinate is ignored: the window moves only when both are given.
    if (x && y)
        target.move(*x, *y);
    co_return;
}

QCoro::Task<> QtWindowManager::setMinimumSize(int width, int height)
{
    window().setMinimumSize(width, height);
    co_return;
}

QCoro::Task<> QtWindowManager::setMaximumSize(int width, int height)
{
    window().setMaximumSize(width, height);
    co_return;
}

void QtWindowManager::setTitle(const QString& title)
{
    window().setWindowTitle(title);
}

void QtWindowManager::show()
{
    window().show();
    window().raise();
    window().activateWindow();
}

void QtWindowManager::hide()
{
    window().hide();
}

bool QtWindowManager::isVisible() const
{
    return window().isVisible();
}

bool QtWindowManager::isMinimized() const
{
    return window().isMinimized();
}

void QtWindowManager::restore()
{
    window().showNormal();
}

void QtWindowManager::destroy()
{
    // Asks the window to close, which its closeEvent may refuse; closing deletes the widget only
    // if WA_DeleteOnClose is set.
    window().close();
}

}  // namespace app
