/*
 * Encodes text as a QR code, paints it at the largest whole-pixel scale that fits, and hands the
 * picture to a centred label, which stays empty when the image is null.
 */
#include "foundation/widgets/qr_code.h"

#include <QPainter>
#include <QPixmap>
#include <qrencode.h>

#include <memory>

namespace app {

QImage qrCodeImage(const QString& text, int maxSide, QrCodeStyle style)
{
    const QByteArray bytes = text.toUtf8();
    const QRecLevel level = style.level == QrCodeStyle::Level::low ? QR_ECLEVEL_L : QR_ECLEVEL_M;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(bytes.constData(), 0, level, QR_MODE_8, 1),
                                                         &QRcode_free);
    if (!code || code->width <= 0)
        return {};
    const int modules = code->width;
    // Needs room for at least one pixel per module, which also keeps the scale below at 1 or more.
    if (modules + 2 * style.padding > maxSide)
        return {};
    // Integer division drops the remainder: 21 modules, maxSide 200 and padding 10 give 180 / 21 =
    // 8, so the side is 168 + 20 = 188 and not 200.
    const int scale = (maxSide - 2 * style.padding) / modules;
    const int side = modules * scale + 2 * style.padding;
    QImage image(side, side, style.transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(style.transparent ? Qt::transparent : Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1)
                painter.fillRect(style.padding + x * scale, style.padding + y * scale, scale, scale, Qt::black);
    return image;
}

QLabel* qrCodeLabel(const QString& text, int maxSide, QrCodeStyle style, const QString& objectName)
{
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    const QImage image = qrCodeImage(text, maxSide, style);
    if (!image.isNull())
        label->setPixmap(QPixmap::fromImage(image));
    return label;
}

}  // namespace app
