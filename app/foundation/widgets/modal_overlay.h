#pragma once

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

namespace app {

// One modal page over the app window: a dimming barrier over the whole host
// widget with its panel centred on it. Overlays stack in the order they were
// shown; closing one pops it with a result. Never runs a nested event loop.
class ModalOverlay final : public QWidget {
    Q_OBJECT

public:
    // Takes `panel` over; `barrierDismisses` lets a click outside the panel
    // close the overlay without a result.
    ModalOverlay(QWidget* host, QWidget* panel, bool barrierDismisses);

    void close(std::optional<bool> result);
    bool isClosed() const { return closed_; }
    std::optional<bool> result() const { return result_; }
    // Whether no other open overlay lies above this one on the host.
    bool isTopmost() const;
    QWidget* panel() const { return panel_; }
    // The barrier's colour (black at 54 % by default) and the space kept
    // free around the panel (24 on every side by default).
    void setBarrier(const QColor& colour, const QMargins& margins);

    // The open overlays of `host`, bottom first.
    static QList<ModalOverlay*> openOn(QWidget* host);

Q_SIGNALS:
    void closedWith();
    // Another overlay above this one closed.
    void uncovered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* panel_;
    bool barrierDismisses_;
    QColor barrier_{0, 0, 0, 0x8A};
    bool closed_ = false;
    std::optional<bool> result_;
};

// Shows `overlay` and resolves with its result once it closes.
QCoro::Task<std::optional<bool>> untilClosed(QPointer<ModalOverlay> overlay);

}  // namespace app
