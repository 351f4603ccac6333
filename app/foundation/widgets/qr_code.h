#pragma once

#include <QImage>
#include <QLabel>
#include <QString>

namespace app {

// How a QR code is drawn: its error-correction level and what lies behind
// the black square modules.
struct QrCodeStyle {
    enum class Level { low, medium };
    Level level = Level::medium;
    bool transparent = false;
    // The quiet margin around the modules, in pixels.
    int padding = 10;
};

// The QR code of `text` (automatic version, 8-bit mode), scaled by whole
// modules to at most `maxSide` pixels square; a null image when the code
// cannot be made or does not fit.
QImage qrCodeImage(const QString& text, int maxSide, QrCodeStyle style = {});

// A label showing the QR code of `text`, or nothing (an empty label) when
// the code cannot be made. Object name `objectName`.
QLabel* qrCodeLabel(const QString& text, int maxSide, QrCodeStyle style, const QString& objectName);

}  // namespace app
