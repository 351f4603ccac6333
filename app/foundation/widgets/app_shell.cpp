#include "foundation/widgets/app_shell.h"

#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/menu_lists.h"
#include "foundation/route_names.h"
#include "foundation/router.h"
#include "foundation/theme.h"
#include "foundation/widgets/icon_glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

const QColor unselectedGrey = QColor::fromRgba(0xFF9E9E9E);

int clampedIndex(int selected, const QList<NavigationItem>& items)
{
    return std::clamp(selected, 0, std::max(0, int(items.size()) - 1));
}

}  // namespace

ShellTabs::ShellTabs(QList<NavigationItem> items, int selected, ContextPointer context, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), selected_(clampedIndex(selected, items_)),
      selectedColour_(currentTheme().navigationSelected()), context_(std::move(context))
{
    setObjectName(QStringLiteral("shell_tabs"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    if (items_.size() < 2) {
        setFixedHeight(0);
        return;
    }
    for (int i = 0; i < items_.size(); ++i)
        row->addWidget(buttonFor(items_[i], i == selected_), 1);
}

bool ShellTabs::shows(const QList<NavigationItem>& items, int selected) const
{
    return items == items_ && clampedIndex(selected, items) == selected_
        && currentTheme().navigationSelected() == selectedColour_;
}

QWidget* ShellTabs::buttonFor(const NavigationItem& item, bool selected)
{
    const QColor colour = selected ? selectedColour_ : unselectedGrey;
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("nav_") + item.route);
    button->setCheckable(true);
    button->setChecked(selected);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; border: none; background: transparent; font-size: 11px; }")
            .arg(colourCss(colour)));
    if (item.asset) {
        button->setIcon(QIcon(QPixmap(assetsOf(context_)->assetFilePath(*item.asset))));
    } else if (item.icon) {
        // The icon font's glyph stands above the label as text of its own.
        auto* layout = new QVBoxLayout(button);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(0);
        auto* glyph = iconGlyph(item.icon->codePoint, 24, colour, QStringLiteral("nav_icon"));
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* label = new QLabel(item.label);
        label->setObjectName(QStringLiteral("nav_label"));
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(colourCss(colour)));
        layout->addWidget(glyph);
        layout->addWidget(label);
        button->setMinimumHeight(52);
        // Without text of its own the button's size hint is the icon's; the
        // label inside must keep its whole width.
        button->setMinimumWidth(std::max(glyph->sizeHint().width(), label->sizeHint().width()));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    if (!item.icon || item.asset)
        button->setText(item.label);
    const QString route = item.route;
    connect(button, &QToolButton::clicked, this, [this, route] {
        openNamedRoute(context_, route, RouteOpening{true, false});
    });
    return button;
}

AppShell::AppShell(Router& router, ContextPointer context, std::shared_ptr<MenuLists> menus,
                   std::shared_ptr<ConfigChanges> changes, QWidget* parent)
    : QWidget(parent), router_(router), context_(std::move(context)), menus_(std::move(menus))
{
    setObjectName(QStringLiteral("app_shell"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    pages_ = new QStackedLayout;
    layout_->addLayout(pages_, 1);
    connect(&router_, &Router::changed, this, &AppShell::rebuildTabs);
    if (changes)
        connect(changes.get(), &ConfigChanges::changed, this, &AppShell::rebuildTabs);
    rebuildTabs();
}

namespace {

// Takes `widget` off the screen now; it is deleted once the event loop is
// back, since the widget being removed may be the one whose tap led here.
void retire(QLayout* layout, QWidget* widget)
{
    layout->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

}  // namespace

void AppShell::showPage(QWidget* page)
{
    if (pages_->indexOf(page) < 0)
        pages_->addWidget(page);
    pages_->setCurrentWidget(page);
}

void AppShell::removePage(QWidget* page)
{
    if (pages_->indexOf(page) >= 0)
        retire(pages_, page);
}

QWidget* AppShell::currentPage() const
{
    return pages_->currentWidget();
}

void AppShell::rebuildTabs()
{
    // The bar belongs to the brask theme alone, whatever the configuration holds.
    if (!currentTheme().showsNavigationBar()) {
        if (tabs_)
            retire(layout_, tabs_);
        tabs_ = nullptr;
        return;
    }
    const QList<NavigationItem> items = navigationItems(menus_->list(MenuList::BottomBar), assetsOf(context_));
    selected_ = selectedNavigationIndex(items, router_.top().path, selected_);
    // A bar made again under the pointer loses a tap whose press and release
    // fall on either side of it (the configuration arriving just then, say).
    if (tabs_ && tabs_->shows(items, selected_))
        return;
    if (tabs_)
        retire(layout_, tabs_);
    tabs_ = new ShellTabs(items, selected_, context_);
    layout_->addWidget(tabs_);
}

}  // namespace app
