/*
 * Draws a guided tour over a host widget, one step at a time. showStep() is where the step
 * changes: it sets the buttons, asks for the step's image and has placeBlocks() position the
 * controls, while paintEvent() draws from index_ and image_. Clicks, and the keys that handleKey()
 * turns into clicks or a skip, lead to next(), previous() or skip(). The end goes through close(),
 * which sets closed_ so that later moves do nothing and leaves the deletion to the event loop.
 * AppRootTourOverlay creates the overlay and follows it through a QPointer.
 */
#include "backend/widgets/coach_mark_overlay.h"

#include "backend/remote_images.h"
#include "foundation/app_models.h"
#include "foundation/icon_font.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

namespace app {

namespace {

constexpr int closeIcon = 0xE16A;
constexpr int skipSide = 36;
constexpr int controlsHeight = 50;

// One edge of a block on one axis: from the side that is set, else from
// the start.
std::pair<int, int> span(std::optional<double> start, std::optional<double> end, int total, int natural, bool stretch)
{
    // With both sides set, the extent is what remains between them, at least 0: in a total of 400,
    // a start of 30 and an end of 50 give position 30 and extent 320.
    if (start && end)
        return {int(*start), std::max(0, total - int(*end) - int(*start))};
    if (start)
        return {int(*start), stretch ? std::max(0, total - int(*start)) : std::min(natural, total)};
    // With the end side alone the position is counted back from the far edge: a total of 400, an
    // end of 50 and a natural extent of 100 give position 250. Stretched, the block starts at 0
    // and is 350 long.
    if (end) {
        const int extent = stretch ? std::max(0, total - int(*end)) : std::min(natural, total);
        return {total - int(*end) - extent, extent};
    }
    return {0, stretch ? total : std::min(natural, total)};
}

QPushButton* tourButton(const QString& name)
{
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    // This gives 40 px, which with the 5 px margins above and below in the controls row adds up to
    // controlsHeight.
    button->setMinimumHeight(controlsHeight - 10);
    const QColor accent = currentTheme().colours().primary;
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid white;"
                                         " border-radius: 8px; font-size: 16px; font-weight: bold; }"
                                         " QPushButton:focus { border: 2px solid %1; color: %1; }")
                              .arg(colourCss(accent)));
    return button;
}

}  // namespace

QRect tourBlockRect(const TourPosition& position, const QSize& window, const QSize& natural, bool stretch)
{
    const auto [x, width] = span(position.left, position.right, window.width(), natural.width(), stretch);
    const auto [y, height] = span(position.top, position.bottom, window.height(), natural.height(), false);
    return {x, y, width, height};
}

QRectF tourImageRect(const QSizeF& image, const QRectF& area, const QString& fit)
{
    // This check also keeps the two divisions below from dividing by zero.
    if (image.isEmpty() || area.isEmpty())
        return {};
    const double byWidth = area.width() / image.width();
    const double byHeight = area.height() / image.height();
    // Cover is the starting value, so a name not listed below is treated as "cover" too. For an
    // image of 200 x 100 in an area of 400 x 400 the ratios are 2 and 4: cover takes 4 and draws
    // 800 x 400 from x = -200, contain takes 2 and draws 400 x 200 from y = 100.
    double scale = std::max(byWidth, byHeight);  // "cover"
    if (fit == QLatin1String("fill"))
        return area;
    if (fit == QLatin1String("contain"))
        scale = std::min(byWidth, byHeight);
    else if (fit == QLatin1String("fitWidth"))
        scale = byWidth;
    else if (fit == QLatin1String("fitHeight"))
        scale = byHeight;
    else if (fit == QLatin1String("none"))
        scale = 1;
    else if (fit == QLatin1String("scaleDown"))
        scale = std::min({byWidth, byHeight, 1.0});
    const QSizeF drawn = image * scale;
    return {area.center().x() - drawn.width() / 2, area.center().y() - drawn.height() / 2, drawn.width(),
            drawn.height()};
}

CoachMarkOverlay::CoachMarkOverlay(QWidget* host, TourOverlay::Tour tour, RemoteImages* images)
    : QWidget(host), tour_(std::move(tour)), images_(images)
{
    setObjectName(QStringLiteral("coach_mark_overlay"));
    // The overlay takes no focus itself; the focus belongs on its three buttons, whose key presses
    // the event filter handles.
    setFocusPolicy(Qt::NoFocus);

    skipRow_ = new QWidget(this);
    skipRow_->setObjectName(QStringLiteral("tour_skip_row"));
    auto* skipLayout = new QHBoxLayout(skipRow_);
    skipLayout->setContentsMargins(8, 8, 8, 8);
    skip_ = new QPushButton(iconGlyphText(closeIcon));
    skip_->setObjectName(QStringLiteral("tour_skip"));
    skip_->setCursor(Qt::PointingHandCursor);
    skip_->setFocusPolicy(Qt::StrongFocus);
    skip_->setFixedSize(skipSide, skipSide);
    skip_->setStyleSheet(QStringLiteral("QPushButton { %1 background: rgba(0, 0, 0, 90); border: 1px solid white;"
                                        " border-radius: %2px; } QPushButton:focus { border: 2px solid %3; }")
                             .arg(iconFontCss(22, Qt::white))
                             .arg(skipSide / 2)
                             .arg(colourCss(currentTheme().colours().primary)));
    skipLayout->addWidget(skip_);

    controls_ = new QWidget(this);
    controls_->setObjectName(QStringLiteral("tour_controls"));
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(16, 5, 16, 5);
    previous_ = tourButton(QStringLiteral("tour_previous"));
    next_ = tourButton(QStringLiteral("tour_next"));
    row->addWidget(previous_, 1);
    row->addWidget(next_, 1);

    connect(skip_, &QPushButton::clicked, this, &CoachMarkOverlay::skip);
    connect(previous_, &QPushButton::clicked, this, &CoachMarkOverlay::previous);
    connect(next_, &QPushButton::clicked, this, &CoachMarkOverlay::next);
    for (QPushButton* button : {skip_, previous_, next_})
        button->installEventFilter(this);

    // The size must be set before showStep(), which places the blocks by it. No layout holds the
    // overlay, so it doesn't follow the host's size by itself; the event filter on the host does
    // that.
    setGeometry(host->rect());
    host->installEventFilter(this);
    showStep(0);
    raise();
    show();
    next_->setFocus();
}

QRect CoachMarkOverlay::imageArea() const
{
    if (index_ >= stepCount())
        return {};
    const TourStep& step = tour_.steps[index_];
    QSize natural = image_.isNull() ? QSize(0, 0) : image_.size();
    // This first pass serves to learn the width of the stretched block. The height is then derived
    // from it for the second pass: an image of 800 x 400 in a block 400 wide gets a natural height
    // of 200.
    const QRect across = tourBlockRect(step.content, size(), natural, true);
    // Set on one vertical side only, the image keeps its proportions across the width.
    if (!(step.content.top && step.content.bottom) && !image_.isNull() && image_.width() > 0)
        natural.setHeight(image_.height() * across.width() / image_.width());
    return tourBlockRect(step.content, size(), natural, true);
}

void CoachMarkOverlay::showStep(int index)
{
    // The inner max keeps the clamp's range valid for a tour without steps. index_ is then 0 and
    // equal to the count, which is why the methods that read a step compare the two first.
    index_ = std::clamp(index, 0, std::max(0, stepCount() - 1));
    const int count = stepCount();
    previous_->setVisible(index_ > 0);
    previous_->setText(translated(QStringLiteral("tours_prev")));
    const QString forward = tourForwardLabel(index_, count, !tour_.nextPage.isEmpty(), tour_.nextLabel);
    // The next-step label is the tour's own text; the others are keys.
    next_->setText(forward == tour_.nextLabel && !forward.isEmpty() ? forward : translated(forward));
    // Back on the first step the previous button is hidden, and the focus must not stay on it.
    if (!previous_->isVisible() && previous_->hasFocus())
        next_->setFocus();

    // The old image is cleared before the new one is asked for, so a step doesn't show its
    // predecessor's picture while its own is loading.
    image_ = QImage();
    imageUrl_ = index_ < count ? tour_.steps[index_].image : QString();
    if (images_ && !imageUrl_.isEmpty()) {
        const QString wanted = imageUrl_;
        // The callback holds the overlay weakly, so a load that ends after the deletion touches
        // nothing.
        QPointer<CoachMarkOverlay> self(this);
        images_->load(QUrl(wanted), this, {}, [self, wanted](const QImage& image) {
            // A failed image leaves the step empty; a late one of another step is dropped.
            if (!self || self->imageUrl_ != wanted || image.isNull())
                return;
            self->image_ = image;
            self->update();
        });
    }
    placeBlocks();
    update();
}

void CoachMarkOverlay::placeBlocks()
{
    if (index_ >= stepCount())
        return;
    const TourStep& step = tour_.steps[index_];
    // The row is 52 px high by nature: the 36 px button with the layout's 8 px margins above and
    // below.
    const QRect skipArea = tourBlockRect(step.skip, size(), QSize(width(), skipSide + 16), true);
    skipRow_->setGeometry(skipArea);
    auto* skipLayout = static_cast<QHBoxLayout*>(skipRow_->layout());
    // A negative value puts the button left, 0 in the centre and a positive one right, which is
    // also the place when the step sets none.
    const int align = step.skip.align.value_or(1);
    skipLayout->setAlignment(skip_, align < 0 ? Qt::AlignLeft : align > 0 ? Qt::AlignRight : Qt::AlignHCenter);
    controls_->setGeometry(tourBlockRect(step.controls, size(), QSize(width(), controlsHeight + 10), true));
}

void CoachMarkOverlay::next()
{
    if (closed_)
        return;
    if (index_ + 1 < stepCount()) {
        showStep(index_ + 1);
        return;
    }
    // The overlay is closed before the callback runs, so isShown() is already false and onFinish
    // can start another tour. tour_ can still be read here because deleteLater() waits for the
    // event loop.
    close();
    if (tour_.onFinish)
        tour_.onFinish();
}

void CoachMarkOverlay::previous()
{
    if (!closed_ && index_ > 0)
        showStep(index_ - 1);
}

void CoachMarkOverlay::skip()
{
    if (closed_)
        return;
    // Without an onSkip the tour simply closes. With one, its answer decides, and false leaves the
    // overlay on the same step.
    if (!tour_.onSkip || tour_.onSkip())
        close();
}

void CoachMarkOverlay::close()
{
    if (closed_)
        return;
    // The flag is set before the signal, so a slot that calls back into the overlay finds it
    // closed. The deletion is deferred because this call often comes from the click of a child
    // button, which must outlive its own signal.
    closed_ = true;
    hide();
    Q_EMIT closedNow();
    deleteLater();
}

// Gives whether the key is used up here. eventFilter() calls this for the three push buttons
// alone, which the cast below relies on.
bool CoachMarkOverlay::handleKey(QObject* button, int key)
{
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down;
    if (key == Qt::Key_Escape || key == Qt::Key_Back) {
        skip();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        static_cast<QPushButton*>(button)->click();
        return true;
    }
    if (button == next_) {
        // On the first step there is no previous button to go to: Left then moves nothing but is
        // still used up.
        if (key == Qt::Key_Left && previous_->isVisible())
            previous_->setFocus();
        else if (vertical)
            skip_->setFocus();
    } else if (button == previous_) {
        if (key == Qt::Key_Right)
            next_->setFocus();
        else if (vertical)
            skip_->setFocus();
    } else if (button == skip_ && vertical) {
        next_->setFocus();
    }
    // Every arrow stays here: passed on, Qt would move the focus out of the
    // overlay to the page below.
    return key == Qt::Key_Left || key == Qt::Key_Right || vertical || key == Qt::Key_Tab || key == Qt::Key_Backtab;
}

bool CoachMarkOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // The new geometry leads to resizeEvent() and so to placeBlocks(). False lets the host handle
    // its own resize as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        return false;
    }
    if (event->type() == QEvent::KeyPress && (watched == skip_ || watched == previous_ || watched == next_))
        return handleKey(watched, static_cast<QKeyEvent*>(event)->key());
    return QWidget::eventFilter(watched, event);
}

void CoachMarkOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeBlocks();
}

void CoachMarkOverlay::mousePressEvent(QMouseEvent* event)
{
    // The page below takes no taps while the tour is shown.
    event->accept();
}

void CoachMarkOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor shadow = index_ < stepCount() ? tour_.steps[index_].shadow : tour_.shadow;
    QColor fill = shadow;
    // This replaces any alpha the shadow colour has, so the tour's opacity alone decides how much
    // of the page shows through.
    fill.setAlphaF(float(std::clamp(tour_.opacity, 0.0, 1.0)));
    painter.fillRect(rect(), fill);
    if (image_.isNull() || index_ >= stepCount())
        return;
    // The area is worked out at each paint from the current size, so the image follows a resize
    // with no stored geometry. The clip matters for fits such as "cover", which can draw beyond
    // the area.
    const QRect area = imageArea();
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(tourImageRect(image_.size(), area, tour_.steps[index_].fit), image_);
}

bool AppRootTourOverlay::show(Tour tour)
{
    AppRoot* root = AppRoot::current();
    if (!root || tour.steps.isEmpty() || isShown())
        return false;
    // The root owns the overlay as its Qt parent. overlay_ only observes it and turns null once it
    // is deleted.
    overlay_ = new CoachMarkOverlay(root, std::move(tour), images_ ? images_() : nullptr);
    return true;
}

bool AppRootTourOverlay::isShown() const
{
    // Between close() and the deletion the pointer is still set, so the closed flag has to be
    // asked as well.
    return overlay_ && !overlay_->isClosed();
}

}  // namespace app
