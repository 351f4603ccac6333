#pragma once

#include <QColor>
#include <QList>
#include <QSizeF>

class QPainter;

namespace app {

// One open arc: start and sweep in radians, clockwise from three o'clock.
struct PaintedArc {
    double start;
    double sweep;
};

// The connect ring's arcs: `count` arcs evenly spaced from `rotation`, each
// sweeping pi / count - count / 100.
QList<PaintedArc> connectRingArcs(double rotation, int count);

// The connect ring: the arcs above on the largest circle centred in `size`,
// stroked with round caps.
void paintConnectRing(QPainter& painter, const QSizeF& size, const QColor& colour, double strokeWidth, double rotation,
                      int count);

// The four-colour mark (a 24 x 24 point mark): red, amber, green and blue arcs
// on the square of side w centred vertically, and the blue bar from the
// centre to the right edge.
void paintFourColourMark(QPainter& painter, const QSizeF& size);

}  // namespace app
