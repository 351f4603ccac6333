/*
 * Builds a page's title bar, scroll line and body once from its options, then paints the
 * background behind them. The host status is read while the title bar is built, so the status
 * buttons stay as they are until a new frame is made. Afterwards the body's scroll bar toggles the
 * line, an event filter on the body clears keyboard focus, and setTitle can replace the text. The
 * order in the constructor matters, since the title bar is built from the options already moved
 * into the frame.
 */
#include "foundation/widgets/page_frame.h"

#include "foundation/api_host_status.h"
#include "foundation/asset_paths.h"
#include "foundation/icon_font.h"
#include "foundation/logging.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int hostWarningIcon = 0xE5B5;
constexpr int testHubIcon = 0xE51B;
// The toolkit's "arrow_back_ios", the back arrow of its title bars.
constexpr int backIcon = 0xE093;
const QColor warningRed = QColor::fromRgba(0xFFF44336);

QPushButton* iconButton(int codePoint, const QColor& colour, const QString& name)
{
    auto* button = new QPushButton(iconGlyphText(codePoint));
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(40, 40);
    button->setStyleSheet(QStringLiteral("QPushButton { %1 background: transparent; border: none; min-height: 0; }")
                              .arg(iconFontCss(24, colour)));
    return button;
}

// The root is looked up at the click, not when the button is made. Without a root, or with nothing
// to pop, the click does nothing.
void goBack()
{
    if (AppRoot* root = AppRoot::current(); root && root->router().canPop())
        root->router().pop();
}

}  // namespace

void paintPageBackground(QPainter& painter, const QRect& area, const PageBackground& background)
{
    if (background.to) {
        QLinearGradient gradient(area.topLeft(), area.bottomLeft());
        gradient.setColorAt(0, background.from);
        gradient.setColorAt(1, *background.to);
        painter.fillRect(area, gradient);
    } else {
        painter.fillRect(area, background.from);
    }
}

void clearLayout(QLayout* layout)
{
    // Each takeAt(0) moves the remaining items up, so index 0 is the next one until null ends the
    // loop. Deleting an item does not delete its widget, hence deleteLater, which also lets a
    // widget's own signal trigger the clearing. Until the loop turns, those widgets are still
    // children of their parent and can be found by name.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        else if (QLayout* inner = item->layout())
            clearLayout(inner);
        // For a nested layout the item is the layout itself, so this deletes it. It has to be
        // emptied first, or its widgets would stay behind in the parent widget.
        delete item;
    }
}

namespace {

// Draws `image` of `assets` scaled to cover `area`; false without assets or
// when the image cannot be read.
bool paintCover(QPainter& painter, const QRect& area, const AssetResolver* assets, const QString& image)
{
    if (!assets)
        return false;
    const QPixmap pixmap(assets->assetFilePath(image));
    if (pixmap.isNull())
        return false;
    // The scaled image fills the area in both directions and the excess is cut equally from both
    // sides. For an area of 400 x 800, a 1000 x 1000 image becomes 800 x 800 and is drawn from x =
    // 200, y = 0.
    const QPixmap scaled = pixmap.scaled(area.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawPixmap(
        area.topLeft(), scaled,
        QRect((scaled.width() - area.width()) / 2, (scaled.height() - area.height()) / 2, area.width(), area.height()));
    return true;
}

}  // namespace

PageFrame::PageFrame(QWidget* body, PageFrameOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("page_frame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Without a title bar, line_ and title_ stay null, which is why setScrolled and setTitle test
    // them.
    if (!options_.hideTitleBar) {
        layout->addWidget(buildTitleBar());
        line_ = new QFrame;
        line_->setObjectName(QStringLiteral("title_bar_line"));
        line_->setFixedHeight(1);
        line_->setStyleSheet(QStringLiteral("background: #9E9E9E;"));
        line_->setVisible(false);
        layout->addWidget(line_);
    }
    // A name the page gave its body is kept; only an unnamed body gets the default.
    body->setObjectName(body->objectName().isEmpty() ? QStringLiteral("page_body") : body->objectName());
    body->installEventFilter(this);
    layout->addWidget(body, 1);
    followScrolling(body);
}

QWidget* PageFrame::buildTitleBar()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("title_bar"));
    bar->setFixedHeight(56);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 4, 0);
    QWidget* leading = options_.leading;
    if (!leading && options_.backButton) {
        auto* back = iconButton(backIcon, currentTheme().colours().primary, QStringLiteral("back_button"));
        connect(back, &QPushButton::clicked, this, &goBack);
        leading = back;
    }
    // This box keeps its width even when empty, and the action box has the same width as its
    // minimum, so the title between the two stretches stays centred. Wider actions push it left:
    // two 40 px buttons already need more than the default 56.
    auto* leadingBox = new QWidget;
    leadingBox->setFixedWidth(options_.leadingWidth);
    auto* leadingLayout = new QHBoxLayout(leadingBox);
    leadingLayout->setContentsMargins(0, 0, 0, 0);
    if (leading)
        leadingLayout->addWidget(leading);
    row->addWidget(leadingBox);
    row->addStretch();
    row->addWidget(titleView());
    row->addStretch();
    // This layout has no widget yet, so the buttons added to it get their parent only when
    // actionBox takes the layout over.
    auto* actions = new QHBoxLayout;
    addHostActions(actions);
    for (QWidget* action : options_.actions)
        actions->addWidget(action);
    auto* actionBox = new QWidget;
    actionBox->setObjectName(QStringLiteral("title_actions"));
    actionBox->setMinimumWidth(options_.leadingWidth);
    actionBox->setLayout(actions);
    actions->setContentsMargins(0, 0, 0, 0);
    row->addWidget(actionBox);
    return bar;
}

QWidget* PageFrame::titleView()
{
    // A given view wins over the text, and the text over the icon. Only the text case sets title_,
    // so in the other two a later setTitle stores the text without showing it.
    if (options_.titleView)
        return options_.titleView;
    if (!options_.title.isEmpty()) {
        title_ = new QLabel(options_.title);
        title_->setObjectName(QStringLiteral("page_title"));
        title_->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: %1;")
                                  .arg(colourCss(currentTheme().colours().primary)));
        return title_;
    }
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("title_icon"));
    if (!options_.assets)
        return icon;
    const QString path = options_.assets->resolveThemedAsset(QStringLiteral("assets/images/alias/{{source}}/icon.png"));
    const QPixmap pixmap(options_.assets->assetFilePath(path));
    if (!pixmap.isNull())
        icon->setPixmap(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return icon;
}

void PageFrame::addHostActions(QHBoxLayout* bar)
{
    const ApiHostActions& actions = options_.hostActions;
    if (!actions.status)
        return;
    const ApiHostStatus status = actions.status();
    // The callback is copied into the lambda, and the lambda into each button's connection, so a
    // click does not reach back into the options. An empty callback is logged instead of called,
    // which would throw.
    const auto recheck = [run = actions.recheck](bool reset) {
        if (!run) {
            appLog(QStringLiteral("api host re-check: host discovery is not installed"));
            return;
        }
        run(reset);
    };
    // The two tests are independent, so a named host that is neither chosen nor official gets both
    // buttons. The warning re-checks with reset false, the other button with true.
    if (!status.chosen && !status.currentHost.isEmpty()) {
        auto* warning = iconButton(hostWarningIcon, warningRed, QStringLiteral("host_warning"));
        connect(warning, &QPushButton::clicked, this, [recheck] { recheck(false); });
        bar->addWidget(warning);
    }
    if (!status.official) {
        auto* testHub = iconButton(testHubIcon, currentTheme().colours().primary, QStringLiteral("test_hub_sign"));
        connect(testHub, &QPushButton::clicked, this, [recheck] { recheck(true); });
        bar->addWidget(testHub);
    }
}

void PageFrame::setTitle(const QString& title)
{
    options_.title = title;
    if (title_)
        title_->setText(title);
}

// The body's vertical scrolling (its own or that of the first scroll area in
// it) decides the line; horizontal scrolling never does.
void PageFrame::followScrolling(QWidget* body)
{
    // The search runs once, at construction, so a scroll area put into the body later does not
    // move the line.
    auto* area = qobject_cast<QAbstractScrollArea*>(body);
    if (!area)
        area = body->findChild<QAbstractScrollArea*>();
    if (!area)
        return;
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int offset) { setScrolled(offset > 0); });
}

void PageFrame::setScrolled(bool scrolled)
{
    if (scrolled == scrolled_)
        return;
    // Tracked even without a title bar, so isScrolled() works for pages that hide it.
    scrolled_ = scrolled;
    if (line_)
        line_->setVisible(scrolled);
}

// A tap anywhere on the body takes the keyboard focus away.
bool PageFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Only focus held inside this frame is cleared, so a field elsewhere in the window keeps it.
    // The press is then passed on, and the body still handles it.
    if (event->type() == QEvent::MouseButtonPress)
        if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
            focused->clearFocus();
    return QWidget::eventFilter(watched, event);
}

void PageFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The first background that can be drawn wins: page image, page colour, theme image, theme
    // background. An unreadable image falls through to the next choice, and if none applies
    // nothing is painted here.
    if (options_.backgroundImage && paintCover(painter, rect(), options_.assets.get(), *options_.backgroundImage))
        return;
    if (options_.backgroundColour) {
        painter.fillRect(rect(), *options_.backgroundColour);
        return;
    }
    if (const std::optional<QString> image = currentTheme().backgroundImage();
        image && paintCover(painter, rect(), options_.assets.get(), *image))
        return;
    if (const std::optional<PageBackground> background = currentTheme().pageBackground())
        paintPageBackground(painter, rect(), *background);
}

}  // namespace app
