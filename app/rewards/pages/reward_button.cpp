#include "rewards/pages/reward_button.h"

#include "foundation/app_context.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/widgets/icon_glyph.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace app {

namespace {

constexpr int largeScreenWidth = 400;
const QString ellipsis = QStringLiteral("\u2026");

}  // namespace

RewardButton::RewardButton(const QString& name, Width width, bool largeScreen, const QString& style, QWidget* parent)
    : QPushButton(parent), width_(width), largeScreen_(largeScreen)
{
    setObjectName(name);
    setStyleSheet(
        QStringLiteral("QPushButton { color: %1; %2 }").arg(colourCss(currentTheme().colours().onPrimary), style));
    // Both shrink below the size hint, so that a narrow column narrows them.
    setSizePolicy(width_ == Width::spans ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
}

bool RewardButton::wideOnThisScreen() const
{
    return width_ != Width::natural && largeScreen_;
}

Qt::Alignment RewardButton::alignment() const
{
    return width_ == Width::spans && !wideOnThisScreen() ? Qt::Alignment() : Qt::AlignHCenter;
}

// A centred button gets this width, or the column's when that is narrower.
QSize RewardButton::sizeHint() const
{
    QSize natural = QPushButton::sizeHint();
    if (wideOnThisScreen())
        natural.setWidth(largeScreenWidth);
    return natural;
}

// As narrow as an ellipsis in the button's padding: the column decides the
// width, the label gives way.
QSize RewardButton::minimumSizeHint() const
{
    const QSize natural = QPushButton::sizeHint();
    const int label = fontMetrics().horizontalAdvance(text());
    return QSize(std::min(natural.width(), natural.width() - label + fontMetrics().horizontalAdvance(ellipsis)),
                 QPushButton::minimumSizeHint().height());
}

QString RewardButton::shownText() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    return fontMetrics().elidedText(text(), Qt::ElideRight, contents.width());
}

void RewardButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shownText();
    painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace app
