// What an icon label puts on screen: the installed font's own glyph image for
// the named icon, not an empty box, and nothing at all for an unknown code point.
#include "foundation/widgets/icon_glyph.h"

#include "foundation/icon_font.h"
#include "foundation/theme.h"

#include <QFont>
#include <QImage>
#include <QRawFont>
#include <gtest/gtest.h>

#include <memory>

namespace app {
namespace {

constexpr int glyphSize = 48;

// The smallest rectangle holding every pixel darker than mid-grey, as a
// black-on-white mask; an empty image when nothing is drawn.
QImage inkOf(const QImage& picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    QRect ink;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            if (qGray(grey.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
    return ink.isEmpty() ? QImage() : grey.copy(ink);
}

// A label with the icon in black on white, as it is painted.
QImage labelPicture(int codePoint)
{
    std::unique_ptr<QLabel> label(iconGlyph(codePoint, glyphSize, Qt::black, QStringLiteral("icon")));
    label->setStyleSheet(label->styleSheet() + QStringLiteral(" background: white;"));
    label->resize(glyphSize * 2, glyphSize * 2);
    return label->grab().toImage();
}

// The font's own image of the glyph for the installed code point, inverted
// to black on white like the label.
QImage fontPicture(char32_t installed)
{
    QFont font(iconFontFamily());
    font.setPixelSize(glyphSize);
    const QRawFont raw = QRawFont::fromFont(font);
    const QList<quint32> glyphs = raw.glyphIndexesForString(QString::fromUcs4(&installed, 1));
    const QImage alpha =
        raw.alphaMapForGlyph(glyphs.value(0), QRawFont::PixelAntialiasing).convertToFormat(QImage::Format_Alpha8);
    QImage picture(alpha.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x)
            picture.scanLine(y)[x] = uchar(255 - alpha.constScanLine(y)[x]);
    return picture;
}

// The share of pixels that agree on ink when two masks of about the same
// size are laid over each other at their top left corners.
double agreement(const QImage& left, const QImage& right)
{
    const int width = std::min(left.width(), right.width());
    const int height = std::min(left.height(), right.height());
    if (width == 0 || height == 0 || std::abs(left.width() - right.width()) > 2
        || std::abs(left.height() - right.height()) > 2)
        return 0;
    int same = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            same += (qGray(left.pixel(x, y)) < 128) == (qGray(right.pixel(x, y)) < 128);
    return double(same) / (width * height);
}

TEST(IconGlyphTest, LabelsShowTheFontsOwnGlyphOfTheNamedIcon)
{
    // Home and star: the app's 0xE318 and 0xE5F9, the font's 0xE88A and 0xE838.
    const QImage home = inkOf(labelPicture(0xE318));
    const QImage star = inkOf(labelPicture(0xE5F9));
    const QImage fontHome = inkOf(fontPicture(0xE88A));
    const QImage fontStar = inkOf(fontPicture(0xE838));
    ASSERT_FALSE(home.isNull());
    ASSERT_FALSE(star.isNull());
    EXPECT_GT(agreement(home, fontHome), 0.9);
    EXPECT_GT(agreement(star, fontStar), 0.9);
    // The comparison tells the icons apart, so a wrong glyph would fail it.
    EXPECT_LT(agreement(home, fontStar), 0.9);
}

TEST(IconGlyphTest, AnUnknownCodePointLeavesTheLabelBlank)
{
    std::unique_ptr<QLabel> label(iconGlyph(0xE000, glyphSize, Qt::black, QStringLiteral("icon")));
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_TRUE(inkOf(labelPicture(0xE000)).isNull());
    std::unique_ptr<QLabel> home(iconGlyph(0xE318, glyphSize, Qt::black, QStringLiteral("icon")));
    EXPECT_EQ(home->text(), iconGlyphText(0xE318));
}

}  // namespace
}  // namespace app
