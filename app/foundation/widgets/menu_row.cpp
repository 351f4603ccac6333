/*
 * Reads display values out of menu entries and builds the tappable rows that show them, which a
 * section stacks as one card. A row resolves its empty options to theme colours, scaled sizes or a
 * default trailing icon once, in its constructor, so it keeps those choices for life. The tap
 * action stays in the stored options and runs on mouse release.
 */
#include "foundation/widgets/menu_row.h"

#include "foundation/theme.h"
#include "foundation/widgets/icon_glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int defaultTrailingIcon = 0xE15F;

}  // namespace

std::optional<QColor> menuItemColour(const MenuItem& item)
{
    const auto colour = item.find("color");
    if (colour == item.end() || !colour->is_number_integer())
        return std::nullopt;
    // The integer is read as 0xAARRGGBB through 64 bits, since an opaque colour such as 4294198070
    // (0xFFF44336) exceeds a signed 32-bit int. Alpha counts: 0x00F44336 would be fully
    // transparent.
    return QColor::fromRgba(QRgb(colour->get<qint64>()));
}

std::optional<double> menuItemFontSize(const MenuItem& item)
{
    const auto size = item.find("font_size");
    if (size == item.end() || !size->is_number())
        return std::nullopt;
    return size->get<double>();
}

std::optional<MenuIcon> menuItemIcon(const MenuItem& item, const char* key)
{
    const auto icon = item.find(key);
    if (icon == item.end() || !icon->is_number_integer())
        return std::nullopt;
    return MenuIcon{icon->get<int>(), false};
}

MenuRow::MenuRow(MenuRowOptions options, QWidget* parent) : QFrame(parent), options_(std::move(options))
{
    setObjectName(options_.key);
    setEnabled(options_.enabled);
    setCursor(options_.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const ThemeBase& theme = currentTheme();
    // One entry colour overrides both theme colours, which otherwise differ for icon and text.
    const QColor iconColour = options_.colour.value_or(theme.menuRowIconColour());
    const QColor textColour = options_.colour.value_or(theme.menuRowTextColour());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    if (options_.leadingIcon)
        row->addWidget(iconGlyph(options_.leadingIcon->codePoint, int(24 * options_.scale), iconColour,
                                 QStringLiteral("menu_row_icon")));
    auto* title = new QLabel(options_.title);
    title->setObjectName(QStringLiteral("menu_row_title"));
    // Only the default size follows the scale: at 1.5 it becomes 21 px, while a given size of 18
    // stays 18.
    title->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;")
                             .arg(options_.fontSize.value_or(14 * options_.scale))
                             .arg(colourCss(textColour)));
    row->addWidget(title, 1);
    if (!options_.subtitle.isEmpty()) {
        auto* subtitle = new QLabel(options_.subtitle);
        subtitle->setObjectName(QStringLiteral("menu_row_subtitle"));
        subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(iconColour)));
        row->addWidget(subtitle);
    }
    const MenuIcon trailing = options_.trailingIcon.value_or(MenuIcon{defaultTrailingIcon, true});
    row->addWidget(
        iconGlyph(trailing.codePoint, int(20 * options_.scale), iconColour, QStringLiteral("menu_row_trailing")));
}

void MenuRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A press dragged off the row and released outside is no tap. The last check matters because
    // calling an empty std::function throws.
    if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint())
        && options_.onTap)
        options_.onTap();
    QFrame::mouseReleaseEvent(event);
}

MenuSection::MenuSection(const QList<MenuRow*>& rows, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("menu_section"));
    setProperty("card", true);
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    // Adding a row to the column makes the section its parent, so the rows are deleted with the
    // card.
    for (MenuRow* row : rows)
        column->addWidget(row);
}

}  // namespace app
