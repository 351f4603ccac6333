#pragma once

#include "foundation/menu_lists.h"
#include "foundation/navigation_context.h"
#include "foundation/shell_navigation.h"

#include <QColor>
#include <QWidget>

class QStackedLayout;
class QVBoxLayout;

namespace app {

class ConfigChanges;
class Router;

// The navigation bar: one button per item ("nav_" + route), the selected one
// in the theme's navigation colour, the others grey; with fewer than two
// items an empty box. A tap opens the item's route with reset set, on
// `context`. objectName "shell_tabs".
class ShellTabs final : public QWidget {
    Q_OBJECT

public:
    ShellTabs(QList<NavigationItem> items, int selected, ContextPointer context, QWidget* parent = nullptr);
    // The index in force, clamped to the items.
    int selectedIndex() const { return selected_; }
    // Whether the bar shows `items` with `selected` chosen in the colours of
    // the current theme, as a bar made of them now would.
    bool shows(const QList<NavigationItem>& items, int selected) const;

private:
    QWidget* buttonFor(const NavigationItem& item, bool selected);

    QList<NavigationItem> items_;
    int selected_;
    QColor selectedColour_;
    ContextPointer context_;
};

// The shell of every page under "/": the pages of the shell stack, the
// current one shown, and, in the brask theme only, the navigation bar below
// them, rebuilt from the bottom bar list of `menus` whenever the router's
// location, the language or the configuration changes what it shows (a bar
// that would look the same stays, so a tap on it is never lost to a rebuild). It keeps its
// selected index across page changes; the bar opens its items on `context`.
// objectName "app_shell".
class AppShell final : public QWidget {
    Q_OBJECT

public:
    // The tabs are made again when `changes` tells of a new configuration.
    AppShell(Router& router, ContextPointer context, std::shared_ptr<MenuLists> menus,
             std::shared_ptr<ConfigChanges> changes, QWidget* parent = nullptr);

    // Shows `page` (taken over the first time) over the others; the pages
    // below stay as they are.
    void showPage(QWidget* page);
    // Takes `page` off the shell; it is deleted on a later turn of the loop.
    void removePage(QWidget* page);
    QWidget* currentPage() const;
    // The navigation bar in the current language.
    void retranslate() { rebuildTabs(); }
    int selectedIndex() const { return selected_; }
    // The bar shown now; null in the default theme.
    ShellTabs* tabs() const { return tabs_; }

private:
    void rebuildTabs();

    Router& router_;
    ContextPointer context_;
    std::shared_ptr<MenuLists> menus_;
    QVBoxLayout* layout_;
    QStackedLayout* pages_;
    ShellTabs* tabs_ = nullptr;
    int selected_ = initialNavigationIndex;
};

}  // namespace app
