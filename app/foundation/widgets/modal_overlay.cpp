/*
 * Covers a host widget with a child that paints a barrier, centres a panel and hands back an
 * optional result. The stacking order is simply the host's child order, which raise() keeps bottom
 * first. Closing only hides the overlay and schedules its deletion, so untilClosed can still read
 * the result, and openOn has to skip closed overlays that are still children.
 */
#include "foundation/widgets/modal_overlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace app {

ModalOverlay::ModalOverlay(QWidget* host, QWidget* panel, bool barrierDismisses)
    : QWidget(host), panel_(panel), barrierDismisses_(barrierDismisses)
{
    setObjectName(QStringLiteral("modal_overlay"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    layout->addWidget(panel_, 0, Qt::AlignHCenter);
    layout->addStretch();
    setGeometry(host->rect());
    // The overlay is in no layout of the host, so it follows the host's size by watching its
    // resize events.
    host->installEventFilter(this);
    raise();
    show();
    panel_->setFocus();
}

QList<ModalOverlay*> ModalOverlay::openOn(QWidget* host)
{
    QList<ModalOverlay*> open;
    for (auto* overlay : host->findChildren<ModalOverlay*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!overlay->isClosed())
            open.append(overlay);
    }
    return open;
}

void ModalOverlay::setBarrier(const QColor& colour, const QMargins& margins)
{
    barrier_ = colour;
    layout()->setContentsMargins(margins);
    update();
}

bool ModalOverlay::isTopmost() const
{
    const QList<ModalOverlay*> open = openOn(parentWidget());
    return !open.isEmpty() && open.back() == this;
}

void ModalOverlay::close(std::optional<bool> result)
{
    if (closed_)
        return;
    // Set before the signals go out, so a slot that calls close() again returns at once and openOn
    // no longer lists this overlay.
    closed_ = true;
    result_ = result;
    hide();
    Q_EMIT closedWith();
    for (ModalOverlay* below : openOn(parentWidget()))
        Q_EMIT below->uncovered();
    deleteLater();
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ModalOverlay::mousePressEvent(QMouseEvent* event)
{
    if (barrierDismisses_ && !panel_->geometry().contains(event->position().toPoint()))
        close(std::nullopt);
    event->accept();
}

void ModalOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), barrier_);
}

QCoro::Task<std::optional<bool>> untilClosed(QPointer<ModalOverlay> overlay)
{
    // An overlay that is already closed will not signal again, so waiting on it would never end.
    if (overlay && !overlay->isClosed())
        co_await qCoro(overlay.data(), &ModalOverlay::closedWith);
    // The overlay is deleted only on a later turn of the loop, after this resumes.
    co_return overlay ? overlay->result() : std::nullopt;
}

}  // namespace app
