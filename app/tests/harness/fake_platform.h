#pragma once

#include "harness/fake_clock.h"

#include "foundation/launch_params.h"
#include "foundation/tray_menu.h"
#include "foundation/window_manager.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <coroutine>
#include <functional>
#include <optional>

namespace app::testing {

// A delay timer on the fake clock: a sleep ends once the test has moved the
// clock past its deadline. The sleepers due are resumed from the event loop,
// each in a call of its own, so a sleeper that ends its task there frees
// nothing that is still in use.
class FakeDelayTimer final : public QObject, public DelayTimer {
    Q_OBJECT

public:
    explicit FakeDelayTimer(FakeClock& clock) : clock_(clock) {}
    QCoro::Task<> sleep(std::chrono::milliseconds span) override;
    void advance(qint64 milliseconds);
    const QList<std::chrono::milliseconds>& requested() const { return requested_; }

Q_SIGNALS:
    void moved();

private:
    struct Sleeper {
        QDateTime deadline;
        std::coroutine_handle<> waiting;
    };
    struct Wait;

    FakeClock& clock_;
    QList<std::chrono::milliseconds> requested_;
    QList<Sleeper> sleepers_;
};

// A clipboard holding a fixed text, or one whose read hangs until released.
class FakeClipboard final : public QObject, public ClipboardReader {
    Q_OBJECT

public:
    explicit FakeClipboard(QString text = QString()) : text_(std::move(text)) {}
    QCoro::Task<QString> readText() override;
    void hang() { hanging_ = true; }
    void release(const QString& text);

Q_SIGNALS:
    void released();

private:
    QString text_;
    bool hanging_ = false;
};

// A window that records the operations start-up and the tray make.
class FakeWindowManager final : public WindowManager {
public:
    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> setBounds(std::optional<int> x, std::optional<int> y, int width, int height) override;
    QCoro::Task<> setMinimumSize(int width, int height) override;
    QCoro::Task<> setMaximumSize(int width, int height) override;
    void setTitle(const QString& title) override { record(QStringLiteral("setTitle ") + title); }
    void show() override;
    void hide() override;
    bool isVisible() const override { return visible_; }
    bool isMinimized() const override { return minimized_; }
    void restore() override;
    void destroy() override { record(QStringLiteral("destroy")); }

    // The next ensureInitialized runs `before` (when given), then throws.
    void failInitialization(std::function<void()> before = {})
    {
        failInit_ = true;
        beforeFailure_ = std::move(before);
    }
    void setMinimized(bool minimized) { minimized_ = minimized; }
    const QStringList& operations() const { return operations_; }

private:
    void record(const QString& operation) { operations_.append(operation); }
    QStringList operations_;
    bool visible_ = true;
    bool minimized_ = false;
    bool failInit_ = false;
    std::function<void()> beforeFailure_;
};

// A tray that keeps what it was given.
class FakeTray final : public TrayFacility {
public:
    void setIcon(const QByteArray& pngBytes) override { icon = pngBytes; }
    void setContextMenu(const QList<TrayMenuItem>& items) override { menu = items; }
    void setToolTip(const QString& text) override { toolTip = text; }
    void popUpContextMenu() override { ++popUps; }
    bool hasListener() const override { return bool(listener.menuItemClicked); }
    void setListener(Listener set) override { listener = std::move(set); }

    QStringList labels() const;
    int idOf(const QString& label) const;

    QByteArray icon;
    QList<TrayMenuItem> menu;
    QString toolTip;
    int popUps = 0;
    Listener listener;
};

}  // namespace app::testing
