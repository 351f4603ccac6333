#pragma once

// The home screen's connect button and its two animated pieces:
// - `ConnectRing`: the ring of arcs around the button (12 arcs while not
//   connected, 30 when connected), turning once every 3 s while a connection
//   is being made (clockwise) or taken down (counter-clockwise). A reversal
//   keeps the angle the ring stands at and turns on from there; a stop leaves
//   it where it is.
// - `ConnectGlow`: the glowing area around the button: a soft halo in the
//   glow colour, spread 10 beyond the button's circle plus the blur radius,
//   which moves linearly over 300 ms to the one asked for (20 while
//   connected, 0 otherwise). It holds the button, centred.
// - `ConnectButton` ("home_connect_button"): the round button holding the
//   ring with the connection picture inside; filled with the mode colour
//   while connected.
// UI thread only.

#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace app {

class AssetResolver;
class AsyncAssetImage;

class ConnectRing final : public QWidget {
    Q_OBJECT

public:
    static constexpr int turnMs = 3000;

    explicit ConnectRing(QWidget* parent = nullptr);

    // The drawing: colour, square side, stroke and arc count.
    void setLook(const QColor& colour, int size, double strokeWidth, int arcCount);
    // Starts, stops or reverses the turn; nothing when both are unchanged.
    void setMotion(bool spinning, bool reversed);

    // The angle of the first arc, radians clockwise from three o'clock, in [-pi, pi).
    double rotation() const;
    bool spinning() const { return spinning_; }
    bool reversed() const { return reversed_; }
    int arcCount() const { return arcCount_; }
    QColor colour() const { return colour_; }
    // Moves the turn to `progress` of its period (tests step the animation by hand).
    void setProgress(double progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startTurning();

    QColor colour_;
    double stroke_ = 10;
    int arcCount_ = 12;
    bool spinning_ = false;
    bool reversed_ = false;
    // The angle at the start of the current turn and the turn's progress.
    double origin_ = 0;
    double progress_ = 0;
    QVariantAnimation* turn_;
};

class ConnectGlow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int changeMs = 300;
    static constexpr int spread = 10;
    static constexpr int largestBlur = 20;

    // Takes `button` as its child, centred.
    explicit ConnectGlow(QWidget* button, QWidget* parent = nullptr);
    void setGlow(const QColor& colour, double blurRadius);
    double targetBlur() const { return target_; }
    double blur() const { return blur_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* button_;
    QColor colour_;
    double blur_ = 0;
    double target_ = 0;
    QVariantAnimation* change_;
};

// What the home screen gives the button on every change.
struct ConnectButtonLook {
    QColor modeColour;
    // The theme's circle colour, and the one while the button has the keyboard focus.
    QColor background;
    QColor focusBackground;
    int diameter = 150;
    int ringSize = 140;
    double stroke = 10;
    // The label state, from which the ring's motion, arcs and opacity follow.
    QString label;
    // The tunnel is up (a "connecting" ring then shows at full strength).
    bool tunneled = false;
    std::optional<QString> picture;
};

class ConnectButton final : public QPushButton {
    Q_OBJECT

public:
    // The picture's file is the one `assets` names.
    explicit ConnectButton(std::shared_ptr<const AssetResolver> assets, QWidget* parent = nullptr);

    void apply(const ConnectButtonLook& look);
    ConnectRing* ring() const { return ring_; }
    // The glowing area that holds the button; the page lays it out.
    ConnectGlow* glow() const { return glow_; }
    // Whether the circle is filled with the mode colour (only while connected).
    bool filled() const { return filled_; }
    // The opacity of the ring's colour and of the picture: 1 or 0.5.
    double strength() const { return strength_; }

Q_SIGNALS:
    void focusChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    ConnectRing* ring_;
    ConnectGlow* glow_;
    AsyncAssetImage* picture_ = nullptr;
    QGraphicsOpacityEffect* pictureOpacity_ = nullptr;
    std::optional<QString> shownPicture_;
    ConnectButtonLook look_;
    bool filled_ = false;
    double strength_ = 0.5;
};

}  // namespace app
