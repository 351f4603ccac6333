/*
 * Scrolls a configured notice text in an endless loop and opens a configured link on a click.
 * refresh() reads both values, hides the bar when there is no text and restarts the animation when
 * the text has changed. The animation moves offset_ from 0 to one cycle width, and paintEvent()
 * draws copies of the text shifted by it.
 */
#include "connection/widgets/home_notice_bar.h"

#include "foundation/config_values.h"
#include "foundation/route_opener.h"
#include "foundation/startup.h"
#include "foundation/value_helpers.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace app {

namespace {

// A missing value and one that is not a string both count as empty.
QString configText(const ConfigValueSource& values, const char* key)
{
    const std::optional<Json> value = configValue(values, QString::fromLatin1(key));
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

}  // namespace

HomeNoticeBar::HomeNoticeBar(ConfigValueSource configValue, ContextPointer context, QWidget* parent)
    : QWidget(parent), configValue_(std::move(configValue)), context_(std::move(context)),
      run_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("home_notice_bar"));
    setFixedHeight(42);
    setCursor(Qt::PointingHandCursor);
    run_->setStartValue(0.0);
    // A loop count of -1 repeats until stop() is called.
    run_->setLoopCount(-1);
    connect(run_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        offset_ = value.toDouble();
        update();
    });
    refresh();
}

// Measuring and painting both use this font; if they differed, the cycle would not fit the drawn
// text.
QFont HomeNoticeBar::textFont() const
{
    QFont font = this->font();
    font.setPointSize(16);
    return font;
}

int HomeNoticeBar::cycleWidth() const
{
    return QFontMetrics(textFont()).horizontalAdvance(text_) + gap;
}

int HomeNoticeBar::cycleMs() const
{
    // Multiplying first keeps the precision of the integer division. At 50 pixels per second, a
    // cycle of 600 pixels would take 12000 ms.
    return cycleWidth() * 1000 / pixelsPerSecond;
}

void HomeNoticeBar::refresh()
{
    const QString text = configText(configValue_, "home_notice_bar");
    // Read before the early return, so a new link takes effect even when the text is unchanged,
    // and the running scroll is not disturbed.
    link_ = configText(configValue_, "home_notice_bar_link");
    setVisible(!text.isEmpty());
    if (text == text_)
        return;
    text_ = text;
    run_->stop();
    offset_ = 0;
    if (text_.isEmpty())
        return;
    // The end value is exactly one cycle, the distance between two copies, so the jump back to 0
    // at each loop cannot be seen.
    run_->setEndValue(double(cycleWidth()));
    run_->setDuration(cycleMs());
    run_->start();
}

void HomeNoticeBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 255, 0x3D));
    const QRect inside = rect().adjusted(20, 10, -20, -10);
    painter.setClipRect(inside);
    painter.setFont(textFont());
    painter.setPen(palette().color(QPalette::WindowText));
    // Copies of the text one cycle apart, enough to fill the strip.
    const int cycle = cycleWidth();
    // With the strip from 20 to 700, a cycle of 300 and an offset of 100, copies start at -80, 220
    // and 520. The cycle must be above zero or the loop would not end.
    for (double x = inside.left() - offset_; x < inside.right(); x += cycle)
        painter.drawText(QRectF(x, inside.top(), cycle, inside.height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

void HomeNoticeBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing the button outside the bar cancels the click, and without a link a click does
    // nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || link_.isEmpty())
        return;
    OpenLinkOptions options;
    options.eventName = QStringLiteral("launch_url_home_notice_bar");
    // Link, context and options are passed as parameters so that they live in the coroutine frame
    // after this handler has returned.
    runGuarded([](QString link, ContextPointer context, OpenLinkOptions given) -> QCoro::Task<> {
        QCoro::Task<bool> opening = openLink(std::move(link), std::move(context), std::move(given));
        co_await std::move(opening);
    }(link_, context_, std::move(options)));
}

}  // namespace app
