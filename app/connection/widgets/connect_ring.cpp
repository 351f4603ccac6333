/*
 * Draws the connect button as three nested widgets: the glow holds the button, the button holds
 * the ring, and the ring holds the picture. `ConnectButton::apply` is the single entry for a state
 * change; it derives strength, arc count, motion and halo from the label and passes them on. Ring
 * and glow each run their own animation, whose ticks store a value and ask for a repaint, so
 * painting only reads state. The button's size must be set before the glow is updated, because the
 * glow measures it.
 */
#include "connection/widgets/connect_ring.h"

#include "connection/connect_road.h"
#include "foundation/painters.h"
#include "foundation/widgets/async_asset_image.h"
#include "foundation/widgets/icon_glyph.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace app {

namespace {

constexpr double pi = std::numbers::pi;
// The power sign shown until the connection picture is there.
constexpr int powerGlyph = 0xE4E3;
constexpr int powerGlyphSize = 80;

// The angle in [-pi, pi).
double wrapped(double angle)
{
    // `fmod` keeps the sign of its first operand, hence the correction for negative results. For
    // -4 the remainder is about -0.86, which becomes 5.42 and, less pi, 2.28: the same direction
    // as -4.
    const double turned = std::fmod(angle + pi, 2 * pi);
    return (turned < 0 ? turned + 2 * pi : turned) - pi;
}

bool labelIs(const QString& label, const char* state)
{
    return label == QLatin1String(state);
}

}  // namespace

// --- ConnectRing --------------------------------------------------------------

ConnectRing::ConnectRing(QWidget* parent) : QWidget(parent), turn_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("connect_ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // One turn from the lower bound to the upper one, over and over.
    turn_->setStartValue(0.0);
    // Progress 1 is a full turn and wraps to the same angle as 0, so the ring does not jump when
    // the loop restarts.
    turn_->setEndValue(1.0);
    turn_->setDuration(turnMs);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
    // The first turn starts at the tween's lower bound, -pi.
    origin_ = -pi;
}

void ConnectRing::setLook(const QColor& colour, int size, double strokeWidth, int arcCount)
{
    colour_ = colour;
    stroke_ = strokeWidth;
    arcCount_ = arcCount;
    setFixedSize(size, size);
    update();
}

void ConnectRing::setMotion(bool spinning, bool reversed)
{
    if (spinning == spinning_ && reversed == reversed_)
        return;
    if (!spinning) {
        // The ring stays at the angle it reached.
        origin_ = rotation();
        progress_ = 0;
        spinning_ = false;
        reversed_ = reversed;
        turn_->stop();
        return;
    }
    // A new direction turns on from the angle the ring stands at.
    origin_ = rotation();
    progress_ = 0;
    spinning_ = true;
    reversed_ = reversed;
    startTurning();
}

void ConnectRing::startTurning()
{
    // `start()` does nothing on a running animation, so a reversal in mid-turn has to stop it
    // first.
    turn_->stop();
    turn_->setCurrentTime(0);
    turn_->start();
}

double ConnectRing::rotation() const
{
    const double sign = reversed_ ? -1.0 : 1.0;
    return wrapped(origin_ + sign * 2 * pi * progress_);
}

void ConnectRing::setProgress(double progress)
{
    // While the animation runs, its next tick overwrites this value.
    progress_ = progress;
    update();
}

void ConnectRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke lies on the circle of half the side; keep it inside the square.
    const double inset = stroke_ / 2;
    painter.translate(inset, inset);
    paintConnectRing(painter, QSizeF(width() - stroke_, height() - stroke_), colour_, stroke_, rotation(), arcCount_);
}

// --- ConnectGlow --------------------------------------------------------------

ConnectGlow::ConnectGlow(QWidget* button, QWidget* parent)
    : QWidget(parent), button_(button), change_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("connect_glow"));
    button_->setParent(this);
    change_->setDuration(changeMs);
    change_->setEasingCurve(QEasingCurve::Linear);
    connect(change_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        blur_ = value.toDouble();
        update();
    });
}

void ConnectGlow::setGlow(const QColor& colour, double blurRadius)
{
    // The colour changes at once; only the blur is animated.
    if (colour != colour_) {
        colour_ = colour;
        update();
    }
    // Room for the largest halo, whatever the blur now.
    const QSize room = button_->size() + QSize(2 * (spread + largestBlur), 2 * (spread + largestBlur));
    // A button of 150 needs 150 + 2 * (10 + 20) = 210. The size does not depend on the current
    // blur, so the layout around it stays still during the animation.
    if (size() != room)
        setFixedSize(room);
    // Compared with the target, not the current blur, so a repeated call does not restart a change
    // under way.
    if (blurRadius == target_)
        return;
    target_ = blurRadius;
    change_->stop();
    // Starting from the blur shown now keeps a change of target in mid-animation free of a jump.
    change_->setStartValue(blur_);
    change_->setEndValue(blurRadius);
    change_->start();
}

void ConnectGlow::resizeEvent(QResizeEvent*)
{
    button_->move((width() - button_->width()) / 2, (height() - button_->height()) / 2);
}

// The halo: the glow colour at the button's edge, fading out over the
// spread and the blur radius. No halo without a blur.
void ConnectGlow::paintEvent(QPaintEvent*)
{
    if (blur_ <= 0 || !colour_.isValid())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // For a button of 150 at full blur the inner radius is 75 and the outer one 105, which just
    // fills the 210 square. The edge colour then holds up to 75 / 105, about 0.71 of the gradient.
    const double inner = button_->width() / 2.0;
    const double outer = inner + spread + blur_;
    QRadialGradient halo(centre, outer);
    QColor edge = colour_;
    // Opacity grows with the blur: 0.3 at a blur of 10 and 0.6 at 20.
    edge.setAlphaF(0.6 * blur_ / largestBlur);
    QColor faded = colour_;
    faded.setAlphaF(0);
    halo.setColorAt(0, edge);
    halo.setColorAt(inner / outer, edge);
    halo.setColorAt(1, faded);
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    painter.drawEllipse(centre, outer, outer);
}

// --- ConnectButton ------------------------------------------------------------

ConnectButton::ConnectButton(std::shared_ptr<const AssetResolver> assets, QWidget* parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("home_connect_button"));
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ring_ = new ConnectRing;
    layout->addWidget(ring_, 0, Qt::AlignCenter);
    auto* inside = new QVBoxLayout(ring_);
    AsyncAssetImage::Options options;
    options.placeholder = iconGlyph(powerGlyph, powerGlyphSize, Qt::gray, QStringLiteral("connect_power_icon"));
    options.height = 90;
    options.width = 90;
    picture_ = new AsyncAssetImage(std::move(assets), options);
    picture_->setObjectName(QStringLiteral("connect_picture"));
    picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pictureOpacity_ = new QGraphicsOpacityEffect(picture_);
    picture_->setGraphicsEffect(pictureOpacity_);
    inside->addWidget(picture_, 0, Qt::AlignCenter);
    // The glow becomes the button's parent, replacing the one given to the constructor. Deleting
    // the glow deletes the button, and not the other way round.
    glow_ = new ConnectGlow(this);
}

void ConnectButton::apply(const ConnectButtonLook& look)
{
    look_ = look;
    setFixedSize(look.diameter, look.diameter);
    const bool connected = labelIs(look.label, connect_label::connected);
    // "Connecting" is at full strength only with the tunnel up; "disconnecting" is at half
    // strength either way.
    strength_ = connected || (look.tunneled && labelIs(look.label, connect_label::connecting)) ? 1.0 : 0.5;
    filled_ = connected;
    QColor ringColour = look.modeColour;
    ringColour.setAlphaF(strength_);
    ring_->setLook(ringColour, look.ringSize, look.stroke, connected ? 30 : 12);
    // The bottom margin lifts the centred picture by half the stroke, 5 for a stroke of 10.
    ring_->layout()->setContentsMargins(0, 0, 0, int(look.stroke));
    ring_->setMotion(labelIs(look.label, connect_label::connecting)
                         || labelIs(look.label, connect_label::disconnecting),
                     labelIs(look.label, connect_label::disconnecting));
    glow_->setGlow(look.modeColour, connected ? 20 : 0);
    pictureOpacity_->setOpacity(strength_);
    if (auto* power = picture_->findChild<QLabel*>(QStringLiteral("connect_power_icon")))
        power->setStyleSheet(iconFontCss(powerGlyphSize, look.modeColour));
    // `apply` runs on every change of the home screen, so the path is passed on only when it
    // differs from the last one.
    if (look.picture != shownPicture_) {
        shownPicture_ = look.picture;
        picture_->setResolvedPath(look.picture);
    }
    update();
}

void ConnectButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The mode colour takes precedence, so focus alters the circle only while it is not filled.
    painter.setBrush(filled_ ? look_.modeColour : (hasFocus() ? look_.focusBackground : look_.background));
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void ConnectButton::focusInEvent(QFocusEvent* event)
{
    // The repaint is needed because the circle's background depends on `hasFocus()`.
    QPushButton::focusInEvent(event);
    update();
    Q_EMIT focusChanged();
}

void ConnectButton::focusOutEvent(QFocusEvent* event)
{
    QPushButton::focusOutEvent(event);
    update();
    Q_EMIT focusChanged();
}

}  // namespace app
