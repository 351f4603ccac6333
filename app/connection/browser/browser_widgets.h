#pragma once

// The browser pieces the home screen and the top-sites panel carry: the
// search bar, the shortcut tile, the bookmark list over the app's one
// `BookmarkStore`, and the theme's sections that hold them. Every address
// they open goes to the system through `openAddress`.
//
// Objects: "home_search_bar", "home_search_field", "home_search_button";
// "shortcut_tile" (property "title", "loading") with its "tile_logo" or
// "tile_icon" and "tile_title", "shortcut_add_tile",
// "bookmark_delete_badge"; "bookmark_list", "bookmark_title",
// "bookmark_edit", "bookmark_tiles"; the add dialog's "bookmark_name_input",
// "bookmark_url_input", "bookmark_url_required".

#include "foundation/app_context.h"
#include "foundation/config_values.h"
#include "foundation/json.h"
#include "foundation/navigation_context.h"

#include <QPushButton>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace app {

class BookmarkStore;
class ThemeBase;

struct BookmarkListServices {
    std::shared_ptr<BookmarkStore> store;
    // The analytics event of a tap; nothing logs none.
    std::function<void(const QString& name, const Json& parameters)> logEvent;
    // The run's context; the add dialog is smaller on a large screen.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
    // The context a tapped bookmark opens on; none opens none.
    ContextPointer context;
    // The configuration's values whose address pattern a tapped link is
    // read by; empty: the default pattern.
    ConfigValueSource configValue;
};

class HomeSearchBar final : public QWidget {
    Q_OBJECT

public:
    // What is typed opens on `context`, read by the address pattern of
    // `configValue`.
    explicit HomeSearchBar(ContextPointer context, ConfigValueSource configValue = {}, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* field_;
    ContextPointer context_;
    const ConfigValueSource configValue_;
};

struct ShortcutTileOptions {
    std::optional<int> icon;
    QString title;
    QString logo;
    bool loading = false;
    std::function<void()> onTap;
};

// One tile: the logo (25 x 25), a spinner while it loads, else the tile's
// icon or the web icon; the title in one line below it.
class ShortcutTile final : public QPushButton {
    Q_OBJECT

public:
    explicit ShortcutTile(ShortcutTileOptions options, QWidget* parent = nullptr);
    static QString buttonStyle(const ThemeBase& theme);
    // The tile's image: "loading", "logo" or "icon" as its "state".
    QWidget* image() const { return image_; }

private:
    QWidget* image_;
};

class BookmarkList final : public QWidget {
    Q_OBJECT

public:
    explicit BookmarkList(BookmarkListServices services, QWidget* parent = nullptr);

    bool isEditing() const { return editing_; }
    void toggleEditing();
    void open(int index);
    // The add dialog; a confirmed one adds the bookmark.
    QCoro::Task<> showAddDialog();

private:
    void rebuild();

    std::shared_ptr<BookmarkStore> store_;
    std::function<void(const QString& name, const Json& parameters)> logEvent_;
    std::shared_ptr<const AppContext> appContext_;
    ContextPointer context_;
    const ConfigValueSource configValue_;
    QLabel* title_;
    QPushButton* edit_;
    QHBoxLayout* tiles_;
    bool editing_ = false;
    bool urlMissing_ = true;
    QString typedLink_;
};

// The sections the theme places: the brask theme's home header (search bar
// and bookmarks, each when its flag in `values` is on), the bookmark list
// alone, and the search bar with a gap below. Their bookmark lists are over
// `appBookmarkListServices`; what they open opens on `context`, and what is
// typed is read by the address pattern of `values`.
QWidget* searchAndBookmarksSection(const ContextPointer& context, const ConfigValueSource& values);
QWidget* bookmarkSectionIfEnabled(const ContextPointer& context, const ConfigValueSource& values);
QWidget* searchBarSection(const ContextPointer& context, const ConfigValueSource& values);
// The header of the top-sites panel for the theme in force: the bookmark
// list with the brask theme, the search bar with the default one.
QWidget* topSitesHeader(const ContextPointer& context, const ConfigValueSource& values);

}  // namespace app
