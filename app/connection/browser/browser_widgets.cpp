/*
 * Builds the widgets for web search and bookmarks, and the sections that place them by
 * configuration flag and theme. Typed text goes from the search field to `openSearchOrUrl`, and a
 * tapped tile's link goes to `openAddress`. The bookmark row keeps no copy of its data: it draws
 * from the shared store and is redrawn when the store signals `changed`, so adding and removing
 * write to the store and leave the widgets alone. Edit mode is one flag on the list that turns
 * opening and adding off and shows the delete badges.
 */
#include "connection/browser/browser_widgets.h"

#include "connection/browser/bookmark_store.h"
#include "connection/browser/browser_address.h"
#include "connection/browser/browser_services.h"
#include "connection/hive_arguments.h"
#include "backend/web_logo.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/value_helpers.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/icon_font.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace app {
namespace {

// The flags of the sections: a missing value counts as on.
bool sectionFlag(const ConfigValueSource& values, const char* key)
{
    const std::optional<Json> value = configValue(values, QString::fromLatin1(key));
    // A key that is present is parsed as it stands, so a stored 0 is not replaced; the 1 is used
    // just for an absent key.
    return parseFlag(value ? value : std::optional<Json>(Json(1)));
}

// The label has no parent yet; the layout it is added to hands it to a widget, which then owns it.
QLabel* plainLabel(const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    // Without this Qt guesses the format, and a bookmark title containing tags would be drawn as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The app root is preferred over the widget's own window. The result is null when there is neither
// a root nor a widget.
QWidget* dialogHost(QWidget* from)
{
    if (AppRoot* root = AppRoot::current())
        return root;
    return from ? from->window() : nullptr;
}

}  // namespace

// --- HomeSearchBar -----------------------------------------------------------

HomeSearchBar::HomeSearchBar(ContextPointer context, ConfigValueSource configValue, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), configValue_(std::move(configValue))
{
    setObjectName(QStringLiteral("home_search_bar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    field_ = new QLineEdit;
    field_->setObjectName(QStringLiteral("home_search_field"));
    field_->setPlaceholderText(translateFirstOf(AppModels::instance().locale(),
                                                {QStringLiteral("web_search_label"), QStringLiteral("search_label")}));
    const int radius = currentTheme().isBrask() ? 8 : 30;
    field_->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid gray; border-radius: %1px; padding: 6px 12px; }").arg(radius));
    row->addWidget(field_, 1);
    auto* search = new QPushButton;
    search->setObjectName(QStringLiteral("home_search_button"));
    search->setFlat(true);
    search->setText(iconGlyphText(0xE567));
    search->setStyleSheet(
        QStringLiteral("QPushButton { %1 border: none; }").arg(iconFontCss(30, currentTheme().colours().text)));
    row->addWidget(search);
    // Return and the button share this handler, which reads the field at the moment it runs, so
    // both open the text as it then stands.
    const auto submit = [this] { openSearchOrUrl(field_->text(), context_, configValue_); };
    connect(field_, &QLineEdit::returnPressed, this, submit);
    connect(search, &QPushButton::clicked, this, submit);
    // The filter sits on the application because a press on another widget would not pass through
    // a filter on the field alone. Qt drops the filter when this object is destroyed.
    if (qApp)
        qApp->installEventFilter(this);
}

// Sees the events of the whole application, so the cheap type test comes first. `isWidgetType`
// must precede the cast, since presses are also delivered to objects that are not widgets, such as
// windows.
bool HomeSearchBar::eventFilter(QObject* watched, QEvent* event)
{
    // A press anywhere outside the field takes the focus away from it.
    if (event->type() == QEvent::MouseButtonPress && field_->hasFocus() && watched != field_
        && !(watched->isWidgetType() && field_->isAncestorOf(static_cast<QWidget*>(watched))))
        field_->clearFocus();
    // The base class answers false, so the press goes on to its target: pressing the search button
    // drops the focus and still submits the text.
    return QWidget::eventFilter(watched, event);
}

// --- ShortcutTile ------------------------------------------------------------

QString ShortcutTile::buttonStyle(const ThemeBase& theme)
{
    // Both object names are listed because `BookmarkList::rebuild` renames the add tile after the
    // constructor has already set this sheet.
    return QStringLiteral("QPushButton#shortcut_tile, QPushButton#shortcut_add_tile { border-radius: 12px; "
                          "min-height: 42px; background: %1; border: none; }")
        .arg(theme.isBrask() ? QStringLiteral("white") : QStringLiteral("#303030"));
}

// Chooses one image in a fixed order: the busy bar while loading, then the logo if its text
// decodes, then the icon. The layout made here is also used by `BookmarkList::rebuild`, which
// inserts the delete badge at its top.
ShortcutTile::ShortcutTile(ShortcutTileOptions options, QWidget* parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("shortcut_tile"));
    setProperty("title", options.title);
    setProperty("loading", options.loading);
    setStyleSheet(buttonStyle(currentTheme()));
    setFixedHeight(60);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 4, 2, 4);
    column->setSpacing(3);
    const bool brask = currentTheme().isBrask();
    QString state = QStringLiteral("icon");
    if (options.loading) {
        auto* bar = new QProgressBar;
        // An empty range makes Qt show a busy indicator without a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        image_ = bar;
        state = QStringLiteral("loading");
    } else {
        // Text that does not decode gives a null image and so ends at the icon, just as a missing
        // logo does.
        const QImage logo = options.logo.isEmpty() ? QImage() : logoImageFromText(options.logo);
        if (!logo.isNull()) {
            auto* label = new QLabel;
            label->setObjectName(QStringLiteral("tile_logo"));
            // The longer side becomes 25 and the other follows: a 100 x 40 logo is drawn 25 x 10
            // inside the fixed square.
            label->setPixmap(QPixmap::fromImage(logo.scaled(25, 25, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            image_ = label;
            state = QStringLiteral("logo");
        } else {
            image_ = iconGlyph(options.icon.value_or(0xE366), 25, brask ? QColor(Qt::darkGray) : QColor(Qt::white),
                               QStringLiteral("tile_icon"));
        }
    }
    image_->setFixedSize(25, 25);
    image_->setProperty("state", state);
    column->addWidget(image_, 0, Qt::AlignHCenter);
    auto* title = plainLabel(QString(), "tile_title");
    title->setFixedWidth(50);
    title->setAlignment(Qt::AlignHCenter);
    title->setStyleSheet(QStringLiteral("font-size: 9pt;"));
    // The cut uses the same 50 as the label's fixed width, so a longer title ends in an ellipsis;
    // the full text stays in the `title` property.
    title->setText(title->fontMetrics().elidedText(options.title, Qt::ElideRight, 50));
    column->addWidget(title, 0, Qt::AlignHCenter);
    // The callback is moved out of `options`, which is fine here because it is the last use. A
    // tile without a callback ignores clicks.
    connect(this, &QPushButton::clicked, this, [tap = std::move(options.onTap)] {
        if (tap)
            tap();
    });
}

// --- BookmarkList ------------------------------------------------------------

BookmarkList::BookmarkList(BookmarkListServices services, QWidget* parent)
    : QWidget(parent), store_(std::move(services.store)), logEvent_(std::move(services.logEvent)),
      appContext_(std::move(services.appContext)), context_(std::move(services.context)),
      configValue_(std::move(services.configValue))
{
    setObjectName(QStringLiteral("bookmark_list"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    title_ = plainLabel(translated(QStringLiteral("bookmark_title")), "bookmark_title");
    title_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    header->addWidget(title_, 1);
    edit_ = new QPushButton;
    edit_->setObjectName(QStringLiteral("bookmark_edit"));
    edit_->setFlat(true);
    connect(edit_, &QPushButton::clicked, this, &BookmarkList::toggleEditing);
    header->addWidget(edit_);
    column->addLayout(header);
    auto* tiles = new QWidget;
    tiles->setObjectName(QStringLiteral("bookmark_tiles"));
    tiles_ = new QHBoxLayout(tiles);
    tiles_->setContentsMargins(0, 0, 0, 0);
    tiles_->setSpacing(8);
    column->addWidget(tiles);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("bookmark_divider"));
    column->addWidget(divider);
    if (store_) {
        // Connected before the logo request, so that changes it brings are not missed. The store
        // is shared and may outlive the list; with `this` as receiver the connection ends with the
        // list.
        connect(store_.get(), &BookmarkStore::changed, this, &BookmarkList::rebuild);
        store_->fetchMissingLogos();
    }
    // Needed without a store too: it gives the edit button its text and puts the add tile in the
    // first place.
    rebuild();
}

// Leaving edit mode through the button labelled "save" writes nothing, because a removal reaches
// the store as soon as its badge is clicked.
void BookmarkList::toggleEditing()
{
    editing_ = !editing_;
    rebuild();
}

// Does nothing in edit mode or for a position outside the store: with three bookmarks, 0 to 2 open
// and 3 is ignored.
void BookmarkList::open(int index)
{
    if (editing_ || !store_ || index < 0 || index >= store_->count())
        return;
    // Taken as a copy, so the title and link stay valid for the event below even if the store
    // changes while the address is opened.
    const Json bookmark = store_->bookmarks()[size_t(index)];
    const QString link = fieldText(bookmark, "link");
    openAddress(link, context_, configValue_);
    // The event is sent after the opening call, whatever came of it, and carries the title as
    // stored, not the translation shown on the tile.
    if (logEvent_)
        logEvent_(QStringLiteral("bookmark_tap"),
                  Json{{"title", fieldText(bookmark, "title").toStdString()}, {"link", link.toStdString()}});
}

// Redraws the whole row from the store instead of patching it. It runs on construction, on a
// change of mode and on the store's `changed`, and those calls keep the positions held by the
// tiles in step with the store.
void BookmarkList::rebuild()
{
    edit_->setText(QStringLiteral("\u270e ") + translated(editing_ ? QStringLiteral("save") : QStringLiteral("edit")));
    clearLayout(tiles_);
    const int count = store_ ? store_->count() : 0;
    // With two bookmarks, positions 0 and 1 become tiles, 2 the add tile and the rest stretches.
    // Once the count reaches `shownBookmarkCount` no position equals it, so the add tile
    // disappears; bookmarks beyond that stay in the store undrawn.
    for (int position = 0; position < shownBookmarkCount; ++position) {
        if (position < count) {
            const Json& bookmark = store_->bookmarks()[size_t(position)];
            ShortcutTileOptions options;
            options.title = translated(fieldText(bookmark, "title"));
            options.logo = fieldText(bookmark, "logo");
            options.loading = store_->isLoadingLogo(position);
            // Holds the position and not the bookmark, so `open` reads the store at the time of
            // the tap and checks the range again.
            options.onTap = [this, position] { open(position); };
            auto* tile = new ShortcutTile(std::move(options));
            if (editing_) {
                auto* badge = new QPushButton;
                badge->setObjectName(QStringLiteral("bookmark_delete_badge"));
                badge->setText(iconGlyphText(0xE516));
                badge->setStyleSheet(QStringLiteral("QPushButton { %1 background: red; border-radius: 8px; }")
                                         .arg(iconFontCss(12, Qt::white)));
                badge->setFixedSize(16, 16);
                // The cast relies on the `ShortcutTile` constructor having installed a
                // `QVBoxLayout`; index 0 puts the badge above the image.
                static_cast<QVBoxLayout*>(tile->layout())->insertWidget(0, badge, 0, Qt::AlignRight);
                // The store cannot be null here, since without one the count is 0 and this branch
                // is not reached.
                connect(badge, &QPushButton::clicked, this, [this, position] { store_->remove(position); });
            }
            tiles_->addWidget(tile, 1);
        } else if (position == count) {
            ShortcutTileOptions options;
            options.icon = 0xEE3F;
            options.title = translated(QStringLiteral("bookmark_popup_add"));
            options.onTap = [this] {
                // The add tile stays visible in edit mode, so the row keeps its shape, but a tap
                // on it then has no effect.
                if (!editing_)
                    runGuarded(showAddDialog());
            };
            auto* tile = new ShortcutTile(std::move(options));
            tile->setObjectName(QStringLiteral("shortcut_add_tile"));
            tiles_->addWidget(tile, 1);
        } else {
            // Has the same factor 1 as the tiles, so an unused place takes up its share and the
            // tiles do not widen to fill the row.
            tiles_->addStretch(1);
        }
    }
}

// Prepares the fields and the confirm button, waits for the dialog, then stores the result. The
// link and its missing flag live on the list, where the text handler and the confirm check share
// them; the name lives in its own shared string.
QCoro::Task<> BookmarkList::showAddDialog()
{
    // The list can be destroyed while the dialog is open, so the callbacks and the code after the
    // wait test this guard before touching a member.
    const auto list = guardPage(this);
    // Shared between this coroutine and the text handler, so the string lasts as long as either
    // needs it.
    auto typedName = std::make_shared<QString>();
    ConfirmOptions options;
    options.title = translated(QStringLiteral("bookmark_popup_title"));
    options.confirmLabel = translated(QStringLiteral("bookmark_popup_add"));
    // The guard is tested first because `urlMissing_` belongs to the list.
    options.onConfirm = [this, list] { return list && !urlMissing_; };
    options.content = {
        [typedName] {
            auto* box = new QWidget;
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(plainLabel(translated(QStringLiteral("bookmark_popup_name")), "bookmark_popup_name"));
            auto* name = new QLineEdit;
            name->setObjectName(QStringLiteral("bookmark_name_input"));
            name->setPlaceholderText(translated(QStringLiteral("placeholder_bookmark_name")));
            // An empty name is accepted; the link alone decides whether the dialog can be
            // confirmed.
            QObject::connect(name, &QLineEdit::textChanged,
                             [typedName](const QString& text) { *typedName = text.trimmed(); });
            column->addWidget(name);
            return box;
        },
        [this, list] {
            auto* box = new QWidget;
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            auto* label = new QHBoxLayout;
            label->addWidget(plainLabel(translated(QStringLiteral("bookmark_popup_url")), "bookmark_popup_url"));
            auto* required = plainLabel(translated(QStringLiteral("required")), "bookmark_url_required");
            required->setStyleSheet(QStringLiteral("color: red; font-size: 9pt;"));
            label->addWidget(required);
            label->addStretch();
            column->addLayout(label);
            auto* url = new QLineEdit;
            url->setObjectName(QStringLiteral("bookmark_url_input"));
            column->addWidget(url);
            // With `box` as receiver the handler ends with the dialog's content, and `required`
            // and `box` are not used after that.
            QObject::connect(url, &QLineEdit::textChanged, box, [this, list, required, box](const QString& text) {
                if (!list)
                    return;
                typedLink_ = text.trimmed();
                // Judged after trimming, so a link of spaces alone counts as missing.
                urlMissing_ = typedLink_.isEmpty();
                required->setVisible(urlMissing_);
                // The content is built without knowing its dialog, so the panel is looked for
                // among the parents at each edit, and the search stops at the nearest one.
                for (QWidget* up = box->parentWidget(); up; up = up->parentWidget())
                    if (auto* panel = qobject_cast<DialogPanel*>(up)) {
                        if (auto* confirm = panel->findChild<QPushButton*>(QStringLiteral("confirm_delete_button")))
                            confirm->setEnabled(!urlMissing_);
                        break;
                    }
            });
            return box;
        }};
    auto* dialog = new ConfirmDialog(std::move(options));
    if (appContext_->isLargeScreen())
        dialog->setMaximumSize(400, 400);
    // Both members keep their values between dialogs, so they are reset before this one is shown;
    // otherwise an earlier link could count as typed.
    urlMissing_ = true;
    typedLink_.clear();
    // Looks for the button on the next turn of the event loop, not straight after construction. If
    // the dialog is gone by then, Qt drops the call.
    QTimer::singleShot(0, dialog, [dialog] {
        if (auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirm_delete_button")))
            confirm->setEnabled(false);
    });
    const std::optional<bool> result = co_await showDialog(dialogHost(this), dialog);
    // Must come before any use of a member, because `this` may no longer exist after the wait.
    if (!list)
        co_return;
    urlMissing_ = true;
    // An empty result, as well as false, fails the comparison with true. Nothing is redrawn here;
    // the row follows the store's `changed` signal.
    if (result == true && store_ && !typedLink_.isEmpty())
        store_->add(*typedName, typedLink_);
}

// --- Sections ----------------------------------------------------------------

QWidget* searchAndBookmarksSection(const ContextPointer& context, const ConfigValueSource& values)
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("search_and_bookmarks_section"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    // The flags are read once, while the section is built; a later change of configuration needs a
    // new section.
    if (sectionFlag(values, "search_bar_status"))
        column->addWidget(new HomeSearchBar(context, values));
    if (sectionFlag(values, "bookmark_section_status"))
        column->addWidget(new BookmarkList(appBookmarkListServices(context)));
    return section;
}

// With the flag off it returns an empty named widget and not null, so a caller can place the
// result without a check.
QWidget* bookmarkSectionIfEnabled(const ContextPointer& context, const ConfigValueSource& values)
{
    if (sectionFlag(values, "bookmark_section_status"))
        return new BookmarkList(appBookmarkListServices(context));
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("bookmark_section_empty"));
    return empty;
}

QWidget* searchBarSection(const ContextPointer& context, const ConfigValueSource& values)
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("search_bar_section"));
    auto* column = new QVBoxLayout(section);
    // The gap of 10 below belongs to the section, so it remains when the search bar is switched
    // off.
    column->setContentsMargins(0, 0, 0, 10);
    if (sectionFlag(values, "search_bar_status"))
        column->addWidget(new HomeSearchBar(context, values));
    return section;
}

QWidget* topSitesHeader(const ContextPointer& context, const ConfigValueSource& values)
{
    // The theme is read at the call, so a header already built does not follow a later change. The
    // flag still applies in both branches, so the header may be empty.
    return currentTheme().isBrask() ? bookmarkSectionIfEnabled(context, values) : searchBarSection(context, values);
}

}  // namespace app
