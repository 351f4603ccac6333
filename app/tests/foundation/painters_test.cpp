// The connect ring's arcs and both painters on a real image.
#include "foundation/painters.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <numbers>

namespace app {
namespace {

// Worked for i = 2: start is 2π·2/8 + 0.3, about 1.871, and sweep is π/8 - 0.08, about 0.313. The
// 0.08 is 0.01 for each of the eight arcs. Zero arcs give an empty list.
TEST(PaintersTest, EightArcsAreEvenlySpacedAndEachSweepsAnEighthOfPiLessAHundredthPerArc)
{
    const double rotation = 0.3;
    const QList<PaintedArc> arcs = connectRingArcs(rotation, 8);
    ASSERT_EQ(arcs.size(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_DOUBLE_EQ(arcs[i].start, 2 * std::numbers::pi * i / 8 + rotation);
        EXPECT_DOUBLE_EQ(arcs[i].sweep, std::numbers::pi / 8 - 0.08);
    }
    EXPECT_TRUE(connectRingArcs(0, 0).isEmpty());
}

TEST(PaintersTest, TheRingStaysOnItsCircleAndTheMarkShowsItsFourColours)
{
    QImage ring(100, 60, QImage::Format_ARGB32);
    ring.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image's pixels are read.
        QPainter painter(&ring);
        paintConnectRing(painter, ring.size(), Qt::red, 4, 0, 4);
    }
    // The first arc starts at three o'clock on the circle of radius 30.
    EXPECT_EQ(QColor(ring.pixel(79, 31)).red(), 255);
    // The radius is half the shorter side, 60 / 2 = 30, around (50, 30). The centre stays
    // transparent, so the ring is stroked and not filled.
    EXPECT_EQ(qAlpha(ring.pixel(50, 30)), 0);

    QImage mark(240, 240, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    {
        QPainter painter(&mark);
        paintFourColourMark(painter, mark.size());
    }
    // Every second pixel is sampled, and only opaque ones count, which leaves out half-covered
    // edge pixels.
    QSet<QRgb> colours;
    for (int y = 0; y < mark.height(); y += 2)
        for (int x = 0; x < mark.width(); x += 2)
            if (qAlpha(mark.pixel(x, y)) == 255)
                colours.insert(mark.pixel(x, y));
    for (const QRgb expected : {0xFFF44336u, 0xFFFFC107u, 0xFF4CAF50u, 0xFF2196F3u})
        EXPECT_TRUE(colours.contains(expected)) << std::hex << expected;
}

}  // namespace
}  // namespace app
