#pragma once

#include "foundation/menu_item.h"

#include <QColor>
#include <QFrame>

#include <functional>
#include <optional>

namespace app {

// One row of a menu: leading icon, title, and at its end the subtitle and the
// trailing icon; the tap action and enabled flag come from the row.
struct MenuRowOptions {
    QString key;
    QString title;
    QString subtitle;
    std::optional<QColor> colour;
    std::optional<double> fontSize;
    std::function<void()> onTap;
    bool enabled = true;
    std::optional<MenuIcon> leadingIcon;
    double scale = 1.0;
    std::optional<MenuIcon> trailingIcon;
};

// The row's objectName is its key; its parts are "menu_row_title",
// "menu_row_subtitle", "menu_row_icon" and "menu_row_trailing".
class MenuRow final : public QFrame {
    Q_OBJECT

public:
    explicit MenuRow(MenuRowOptions options, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MenuRowOptions options_;
};

// A card holding its rows in a column. objectName "menu_section".
class MenuSection final : public QFrame {
    Q_OBJECT

public:
    explicit MenuSection(const QList<MenuRow*>& rows, QWidget* parent = nullptr);
};

// The colour of a normalised entry's "color", when it has one.
std::optional<QColor> menuItemColour(const MenuItem& item);
std::optional<double> menuItemFontSize(const MenuItem& item);
std::optional<MenuIcon> menuItemIcon(const MenuItem& item, const char* key);

}  // namespace app
