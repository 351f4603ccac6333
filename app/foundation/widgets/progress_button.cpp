/*
 * Draws a rounded button that narrows and swaps its label for a turning arc as an outside
 * animation runs from 0 to 1. No progress is stored: drivingProgress reads the animation,
 * bodyWidth follows from it, and showsSpinner and bodyRect follow from the width, so painting and
 * hit testing agree. A timer turns the arc only while it shows. The two functions at the end make
 * such an animation and run it forward or back from wherever it stands.
 */
#include "foundation/widgets/progress_button.h"

#include "foundation/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace app {

namespace {

// The label gives way to the spinner at this body width.
constexpr double labelMinWidth = 75;
// The share of the driving animation over which the body shrinks.
constexpr double shrinkInterval = 0.15;
constexpr int pillRadius = 70;
constexpr int spinnerSize = 30;
constexpr int spinnerStepMs = 16;

QColor accentColour()
{
    return currentTheme().colours().primary;
}

void fillBody(QPainter& painter, const QRectF& body, const ProgressButtonLook& look)
{
    // The corner radius never exceeds half the height: a radius of 70 on a body 50 high becomes
    // 25.
    const double radius = look.radius ? std::min<double>(*look.radius, body.height() / 2) : body.height() / 2;
    QPainterPath path;
    // A stroke is centred on its path, so the path moves in by half the border width to keep the
    // border inside the body. A border of 1.7 gives 0.85.
    const double inset = look.border ? look.borderWidth / 2 : 0;
    path.addRoundedRect(body.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.fillPath(path, look.fill);
    if (look.border && look.borderWidth > 0) {
        QPen pen(*look.border, look.borderWidth);
        painter.strokePath(path, pen);
    }
}

}  // namespace

ProgressButton::ProgressButton(QString label, QVariantAnimation* driving, ProgressButtonOptions options,
                               QWidget* parent)
    : QAbstractButton(parent), driving_(driving), options_(std::move(options))
{
    setText(label);
    if (!options_.testKey.isEmpty())
        setObjectName(options_.testKey);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont labelFont = font();
    labelFont.setFamilies(textFontFamilies());
    labelFont.setWeight(QFont::Bold);
    // QFont needs a pixel size above zero, so a font size of 0.4, which rounds to 0, is raised to
    // 1.
    labelFont.setPixelSize(std::max(1, qRound(options_.fontSize)));
    setFont(labelFont);
    spinnerTick_.setInterval(spinnerStepMs);
    connect(&spinnerTick_, &QTimer::timeout, this, [this] {
        // At 8 degrees every 16 ms a full turn takes 45 ticks, about 720 ms.
        spinnerAngle_ = (spinnerAngle_ + 8) % 360;
        update();
    });
    if (driving_) {
        connect(driving_, &QVariantAnimation::valueChanged, this, [this] {
            updateSpinnerTimer();
            update();
        });
    }
    // The animation may already have advanced when the button is made, so the timer is set without
    // waiting for the next value. With no animation the progress stays 0.
    updateSpinnerTimer();
}

double ProgressButton::drivingProgress() const
{
    if (!driving_)
        return 0;
    QVariant value = driving_->currentValue();
    if (!value.isValid())
        value = driving_->startValue();
    return std::clamp(value.toDouble(), 0.0, 1.0);
}

double ProgressButton::bodyWidth() const
{
    // The body shrinks linearly over the first 15 % and then stays collapsed: progress 0.075 gives
    // half the shrink, 0.15 and above all of it.
    const double shrink = std::min(drivingProgress() / shrinkInterval, 1.0);
    return fullWidth - (fullWidth - collapsedWidth) * shrink;
}

bool ProgressButton::showsSpinner() const
{
    // This goes by the animated width, not the widget's, so a button squeezed by its layout keeps
    // its label.
    return bodyWidth() <= labelMinWidth;
}

ProgressButtonLook ProgressButton::currentLook() const
{
    // A look given in the options is used in every state, so focus and theme change nothing about
    // the body then.
    if (options_.look)
        return *options_.look;
    const ThemeBase& theme = currentTheme();
    const QColor accent = accentColour();
    if (hasFocus())
        return {.fill = QColor(Qt::white), .border = accent, .borderWidth = 1.7, .radius = theme.buttonRadius()};
    if (theme.isBrask())
        return {.fill = accent, .border = std::nullopt, .borderWidth = 0, .radius = theme.buttonRadius()};
    return {.fill = accent, .border = accent, .borderWidth = 1, .radius = std::nullopt};
}

QColor ProgressButton::labelColour() const
{
    // Focus outranks the given text colour, because the default focused body is white and a light
    // label would vanish on it.
    if (hasFocus())
        return QColor(Qt::black);
    if (options_.textColour)
        return *options_.textColour;
    return currentTheme().isBrask() ? QColor(Qt::black) : QColor(Qt::white);
}

QRectF ProgressButton::bodyRect() const
{
    const double width = std::min<double>(bodyWidth(), rect().width());
    // Here height is the body's own height, which hides QWidget::height(), so the widget's actual
    // height is taken from rect().
    const double top = (rect().height() - height) / 2.0;
    return QRectF((rect().width() - width) / 2.0, top, width, height);
}

QSize ProgressButton::sizeHint() const
{
    return {fullWidth, height};
}

QSize ProgressButton::minimumSizeHint() const
{
    return {collapsedWidth, height};
}

void ProgressButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = bodyRect();
    fillBody(painter, body, currentLook());
    if (hovered_ || isDown()) {
        QColor highlight = accentColour();
        highlight.setAlphaF(0.1);
        QPainterPath pill;
        const double radius = std::min<double>(pillRadius, body.height() / 2);
        pill.addRoundedRect(body, radius, radius);
        painter.fillPath(pill, highlight);
    }
    if (!showsSpinner()) {
        // The label is drawn at full size while the body narrows, so it is clipped to keep it from
        // spilling over the edges.
        painter.setClipRect(body);
        painter.setPen(labelColour());
        painter.setFont(font());
        const QString line = QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
        painter.drawText(body, Qt::AlignCenter | Qt::TextSingleLine, line);
        return;
    }
    const QRectF ring(body.center().x() - spinnerSize / 2.0, body.center().y() - spinnerSize / 2.0, spinnerSize,
                      spinnerSize);
    QPen pen(hasFocus() ? accentColour() : QColor(Qt::white), 1);
    painter.setPen(pen);
    // Qt counts arcs in sixteenths of a degree, anticlockwise. The negated start makes the arc
    // turn clockwise, and a span of 270 degrees leaves a quarter open.
    painter.drawArc(ring, -spinnerAngle_ * 16, 270 * 16);
}

void ProgressButton::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->text().isEmpty()) {
        click();
        // The page's own key handlers see the key too.
        event->ignore();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ProgressButton::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    // The look and the label colour depend on focus, so a focus change needs a repaint.
    update();
}

void ProgressButton::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

void ProgressButton::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    QAbstractButton::enterEvent(event);
    update();
}

void ProgressButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    QAbstractButton::leaveEvent(event);
    update();
}

bool ProgressButton::hitButton(const QPoint& pos) const
{
    // Clicks beside a collapsed body do not count, although they still land on the widget.
    return bodyRect().contains(pos);
}

void ProgressButton::updateSpinnerTimer()
{
    // Starting an active timer would restart its interval, and as this runs on each animation
    // step, the ticks could be put off again and again.
    if (showsSpinner() && !spinnerTick_.isActive())
        spinnerTick_.start();
    else if (!showsSpinner())
        spinnerTick_.stop();
}

QVariantAnimation* makeBusyAnimation(QObject* owner, int durationMs)
{
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs);
    return animation;
}

void driveBusyAnimation(QVariantAnimation* animation, bool busy)
{
    if (!animation)
        return;
    const auto direction = busy ? QAbstractAnimation::Forward : QAbstractAnimation::Backward;
    // A running animation turns round where it is, so a quick busy, not busy does not jump.
    if (animation->state() == QAbstractAnimation::Running) {
        animation->setDirection(direction);
        return;
    }
    // A stopped animation restarts from its far end when started, so it is
    // only started when it has somewhere to go from where it stands.
    const int at = animation->currentTime();
    if ((busy && at >= animation->duration()) || (!busy && at <= 0))
        return;
    // On a stopped animation both setDirection and start can move the current time to an end, so
    // the position was read before them and is put back afterwards. Stopped at 120 of 300 ms, it
    // goes on from 120 in either direction.
    animation->setDirection(direction);
    const int from = at;
    animation->start();
    animation->setCurrentTime(from);
}

}  // namespace app
