/*
 * Draws two figures from arcs given in clockwise radians, converting to Qt's units only at the
 * moment of stroking. Both painting functions leave their last pen and brush set on the painter,
 * so a caller that needs its own must save and restore them.
 */
#include "foundation/painters.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <numbers>

namespace app {

namespace {

// Qt measures arcs in sixteenths of a degree, counter-clockwise; the arcs
// here are radians, clockwise.
int qtAngle(double radians)
{
    // The minus sign flips the direction: a clockwise quarter turn, pi / 2, becomes about -1440.
    return int(-radians * 180.0 / std::numbers::pi * 16.0);
}

void strokeArc(QPainter& painter, const QRectF& square, const PaintedArc& arc)
{
    painter.drawArc(square, qtAngle(arc.start), qtAngle(arc.sweep));
}

}  // namespace

QList<PaintedArc> connectRingArcs(double rotation, int count)
{
    QList<PaintedArc> arcs;
    // With a count of 4 the arcs start pi / 2 (1.57) apart and sweep 0.785 - 0.04 = 0.745. The
    // sweep stays positive up to a count of 17; a count of zero or less gives no arcs.
    for (int i = 0; i < count; ++i)
        arcs.append({2 * std::numbers::pi * i / count + rotation, std::numbers::pi / count - count / 100.0});
    return arcs;
}

void paintConnectRing(QPainter& painter, const QSizeF& size, const QColor& colour, double strokeWidth, double rotation,
                      int count)
{
    QPen pen(colour, strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(size.width() / 2, size.height() / 2);
    const double radius = std::min(size.width() / 2, size.height() / 2);
    // The pen is centred on this circle, so half the stroke width falls outside it.
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    for (const PaintedArc& arc : connectRingArcs(rotation, count))
        strokeArc(painter, circle, arc);
}

void paintFourColourMark(QPainter& painter, const QSizeF& size)
{
    const double w = size.width();
    const double h = size.height();
    const QRectF square(0, h / 2 - w / 2, w, w);
    const double stroke = w / 4.5;
    // Green ends at 2.5 where amber starts, and amber ends at 3.5 where red starts. Blue ends at
    // 0.92, covering green's start at 0.9 because it is painted later.
    const std::pair<QRgb, PaintedArc> arcs[] = {
        {0xFFF44336, {3.5, 1.9}},
        {0xFFFFC107, {2.5, 1.0}},
        {0xFF4CAF50, {0.9, 1.6}},
        {0xFF2196F3, {-0.18, 1.1}},
    };
    painter.setBrush(Qt::NoBrush);
    for (const auto& [colour, arc] : arcs) {
        painter.setPen(QPen(QColor::fromRgba(colour), stroke));
        strokeArc(painter, square, arc);
    }
    const QPointF centre = square.center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xFF2196F3));
    // The 4 is in painter units and does not scale: at a width of 24 the bar ends at 24 + 2.67 - 4
    // = 22.67.
    painter.drawRect(QRectF(QPointF(centre.x(), centre.y() - stroke / 2),
                            QPointF(square.right() + stroke / 2 - 4, centre.y() + stroke / 2)));
}

}  // namespace app
