/*
 * Builds the FAQ, help and contact pages and registers their builders with the app root. FaqPage
 * keeps no entries of its own: it reads the JSON of the FAQ service for the current language, and
 * which rows are open is an "expanded" flag inside that JSON, set by markExpandedFaqEntries()
 * after a load and flipped by toggle(). A load, a language change and a tap on a question all end
 * in rebuild(), which swaps the whole scrolled body for a new one from content(). The page's
 * coroutines check a page guard after waiting, since the page may be gone by then.
 */
#include "backend/widgets/content_pages.h"

#include "backend/backend_services.h"
#include "backend/faq_service.h"
#include "backend/tours.h"
#include "backend/widgets/html_body_view.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/menu_lists.h"
#include "foundation/page_guard.h"
#include "foundation/route_names.h"
#include "foundation/route_opener.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/menu_pages.h"
#include "foundation/widgets/menu_row.h"
#include "foundation/widgets/page_frame.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

QString currentLanguage()
{
    return AppModels::instance().locale().language();
}

// A value that is no object, a missing key and a null all give an empty string, so callers can
// read entries of any shape. contains() has to come before the lookup, as indexing a const object
// needs the key to exist.
QString textAt(const Json& object, const char* key)
{
    return object.is_object() && object.contains(key) && !object[key].is_null() ? textOf(object[key]) : QString();
}

// The category title, plain text once prepared, in the body style centred,
// 20 px, in the primary colour.
HtmlBodyView* categoryTitle(const QString& title, RemoteImages* images, const ContextPointer& context)
{
    const HtmlStyleTable style = {{QStringLiteral("body"),
                                   {{QStringLiteral("text-align"), QStringLiteral("center")},
                                    {QStringLiteral("font-size"), QStringLiteral("20px")},
                                    {QStringLiteral("color"), cssColour(currentTheme().colours().primary)}}}};
    // The view reads HTML, so the plain title is escaped: the "<" in "Limits < 100" would
    // otherwise be taken for the start of a tag.
    auto* view = new HtmlBodyView(title.toHtmlEscaped(), images, context, style);
    view->setObjectName(QStringLiteral("faq_category"));
    return view;
}

HtmlBodyView* answerView(const QString& html, RemoteImages* images, const ContextPointer& context)
{
    const HtmlStyleTable style = {{QStringLiteral("body"),
                                   {{QStringLiteral("line-height"), QStringLiteral("1.38")},
                                    {QStringLiteral("font-size"), QStringLiteral("16px")},
                                    {QStringLiteral("padding-top"), QStringLiteral("25px")},
                                    {QStringLiteral("padding-bottom"), QStringLiteral("25px")},
                                    {QStringLiteral("margin"), QStringLiteral("0")}}}};
    // Unlike the category title, the answer goes in unescaped, because its markup is meant to be
    // rendered.
    auto* view = new HtmlBodyView(html, images, context, style);
    view->setObjectName(QStringLiteral("faq_answer"));
    return view;
}

QWidget* divider()
{
    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("faq_divider"));
    line->setFixedHeight(1);
    // The line takes the theme's text colour at 15 % opacity, so it follows the theme instead of
    // having a colour of its own.
    QColor colour = currentTheme().colours().text;
    colour.setAlphaF(0.15f);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(colourCss(colour)));
    return line;
}

// A full-width action of the page: the primary colour with its text colour.
QPushButton* actionButton(const QString& text, const QString& name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    const ThemeColours colours = currentTheme().colours();
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; font-size: 16px; font-weight: bold;"
                                         " min-height: 44px; border-radius: 8px; padding: 0 16px; }")
                              .arg(colourCss(colours.primary), colourCss(colours.onPrimary)));
    return button;
}

void openFaqLink(QString link, ContextPointer context, QString event)
{
    // The lambda captures nothing and takes its values as parameters on purpose. Parameters are
    // moved into the coroutine's frame and live until it ends, whereas captures would stay in the
    // lambda object, which is destroyed at the end of this statement while the link may still be
    // opening.
    runGuarded([](QString target, ContextPointer on, QString name) -> QCoro::Task<> {
        OpenLinkOptions options;
        options.eventName = std::move(name);
        QCoro::Task<bool> opening = openLink(std::move(target), std::move(on), std::move(options));
        co_await std::move(opening);
    }(std::move(link), std::move(context), std::move(event)));
}

}  // namespace

void markExpandedFaqEntries(Json& faq, const std::optional<QString>& title, bool contain)
{
    if (!faq.is_object())
        return;
    const QString wanted = title ? title->toLower() : QString();
    for (auto& [category, entries] : faq.items()) {
        if (!entries.is_array())
            continue;
        for (Json& entry : entries) {
            if (!entry.is_object())
                continue;
            const QString question = textAt(entry, "title").toLower();
            // The test for an empty title is needed because each string contains the empty one:
            // with contain set, every entry would open.
            const bool open =
                title && !wanted.isEmpty() && (question == wanted || (contain && question.contains(wanted)));
            // Entries that don't match lose the flag, so what was opened before in the same JSON
            // is closed again.
            if (open)
                entry["expanded"] = true;
            else
                entry.erase("expanded");
        }
    }
}

FaqPage::FaqPage(FaqPageServices services, std::optional<QString> title, bool contain, QWidget* parent)
    : AppPage(parent), services_(std::move(services)), title_(std::move(title)), contain_(contain)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    more_ = new QPushButton;
    more_->setObjectName(QStringLiteral("faq_more"));
    more_->setFlat(true);
    more_->setCursor(Qt::PointingHandCursor);
    more_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; font-size: 16px;"
                                        " min-height: 0; padding: 0 8px; border: none; }")
                             .arg(colourCss(currentTheme().colours().primary)));
    // The button stays hidden until updateMoreButton() finds that it has a label and a link that
    // opens.
    more_->hide();
    connect(more_, &QPushButton::clicked, this, [this] {
        // The link is read at the click, so a configuration value that has changed since the page
        // was built is the one that counts.
        openFaqLink(configText(services_.configValue, QStringLiteral("faq_link")).value_or(QString()),
                    services_.context, QStringLiteral("launch_url_faq_more"));
    });
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("faq_scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    PageFrameOptions options;
    options.title = translated(QStringLiteral("faq_title"));
    options.actions = {more_};
    options.hostActions = services_.hostActions;
    options.assets = assetsOf(services_.context);
    frame_ = new PageFrame(scroll_, options);
    layout->addWidget(frame_);
    // The categories appear, and change, as the language model announces loads.
    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, &FaqPage::rebuild);
    // load() calls rebuild() before its first wait, so scroll_, frame_ and more_ must all exist by
    // now. The two tasks run independently, and either may end first.
    runGuarded(load(false));
    runGuarded(checkMoreLink());
}

RemoteImages* FaqPage::images() const
{
    return services_.images ? services_.images() : nullptr;
}

std::shared_ptr<FaqService> FaqPage::faqService() const
{
    // The getter may be unset or give null, and both mean that there is no service. It is asked at
    // each use rather than once, so callers must check the result each time.
    return services_.faq ? services_.faq() : nullptr;
}

void FaqPage::retranslate()
{
    // The title belongs to the frame, which rebuild() doesn't replace, so it is set apart. The
    // rows and the "more" label are translated anew by rebuild().
    frame_->setTitle(translated(QStringLiteral("faq_title")));
    rebuild();
}

QCoro::Task<> FaqPage::load(bool force)
{
    const auto page = guardPage(this);
    loading_ = true;
    // This first rebuild shows the progress bar, as loading_ has just been set.
    rebuild();
    // The guard runs however the coroutine ends: after the load, on the early return without a
    // service, or when loadFaq() throws. So the progress bar can't stay behind. It also runs after
    // the entries have been marked, so the rebuilt rows show the right ones open.
    const auto finished = qScopeGuard([page] {
        if (page) {
            page->loading_ = false;
            page->rebuild();
        }
    });
    // The shared pointer keeps the service alive while the load is awaited, even if the page goes
    // away meanwhile.
    const std::shared_ptr<FaqService> faq = faqService();
    if (!faq)
        co_return;
    co_await faq->loadFaq(force);
    // The language is asked again after the wait, so the marks go to the entries of the language
    // that is current now. title_ and contain_ belong to the page and may be read only while the
    // guard holds.
    if (page)
        markExpandedFaqEntries(faq->faqOf(currentLanguage()), title_, contain_);
}

QCoro::Task<> FaqPage::checkMoreLink()
{
    const auto page = guardPage(this);
    const std::optional<QString> link = configText(services_.configValue, QStringLiteral("faq_link"));
    // Without a configured link nothing is asked and the button stays hidden.
    bool opens = false;
    if (link) {
        QCoro::Task<bool> asking = canOpenLink(*link, services_.context);
        opens = co_await std::move(asking);
    }
    // From here on members are used, so a page that was closed during the wait must stop the
    // coroutine.
    if (!page)
        co_return;
    moreLinkOpens_ = opens;
    updateMoreButton();
}

void FaqPage::updateMoreButton()
{
    const QString label = translated(QStringLiteral("faq_more"));
    more_->setText(label);
    // Both rebuild() and checkMoreLink() lead here, because the load and the link check can end in
    // either order; the button appears once both are done. An empty translation hides it too.
    more_->setVisible(!loading_ && moreLinkOpens_ && !label.isEmpty());
}

void FaqPage::rebuild()
{
    // The position is read before the body is taken out, since the bar's range depends on the
    // body.
    const int offset = scroll_->verticalScrollBar()->value();
    // takeWidget() hands the old body to this method; left in place, it would be deleted at once
    // by setWidget(). That matters for the refresh button, whose click runs load() and so this
    // method directly: the button must live until its signal has returned, hence deleteLater().
    QWidget* old = scroll_->takeWidget();
    scroll_->setWidget(content());
    if (old)
        old->deleteLater();
    updateMoreButton();
    if (offset > 0) {
        // The new rows have their heights once the layout has run.
        QTimer::singleShot(0, this, [scroll = QPointer<QScrollArea>(scroll_), offset] {
            if (scroll)
                scroll->verticalScrollBar()->setValue(offset);
        });
    }
}

QWidget* FaqPage::content()
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("faq_body"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    // The body has three forms: a progress bar while loading, a message with a refresh button when
    // the language has no entries, and otherwise the categories with their rows.
    if (loading_) {
        auto* progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("faq_progress"));
        // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedWidth(120);
        column->addWidget(progress, 0, Qt::AlignHCenter);
        column->addStretch();
        return body;
    }
    const std::shared_ptr<FaqService> faq = faqService();
    const QString language = currentLanguage();
    if (!faq || !faq->hasFaq(language)) {
        auto* empty = new QLabel(translated(QStringLiteral("empty_content")));
        empty->setObjectName(QStringLiteral("faq_empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        column->addWidget(empty);
        auto* refresh = actionButton(translated(QStringLiteral("refresh")), QStringLiteral("faq_refresh"));
        // Here the load is forced, unlike the one at the page's start.
        connect(refresh, &QPushButton::clicked, this, [this] { runGuarded(load(true)); });
        column->addWidget(refresh, 0, Qt::AlignHCenter);
        column->addStretch();
        return body;
    }
    const Json& categories = faq->faqOf(language);
    for (const auto& [category, entries] : categories.items()) {
        column->addWidget(categoryTitle(QString::fromStdString(category), images(), services_.context));
        // A category whose value is no array still shows its title, with no rows below it.
        if (entries.is_array())
            for (size_t i = 0; i < entries.size(); ++i) {
                column->addWidget(divider());
                // The row is known by its category and its place in the array, so every entry gets
                // a row, even one that is no object; skipping one must not shift the indices that
                // toggle() uses.
                column->addWidget(entryRow(category, i, entries[i]));
            }
        column->addSpacing(24);
    }
    column->addStretch();
    return body;
}

QWidget* FaqPage::entryRow(const std::string& category, size_t index, const Json& entry)
{
    // value() throws on anything but an object, so the type is tested first.
    const bool expanded = entry.is_object() && entry.value("expanded", false);
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("faq_entry"));
    row->setProperty("expanded", expanded);
    if (expanded) {
        QColor highlight = currentTheme().colours().primary;
        highlight.setAlphaF(0.08f);
        // The selector keeps the highlight on the row itself, since the views and buttons inside
        // would inherit a rule without one.
        row->setStyleSheet(
            QStringLiteral("QFrame#faq_entry { background: %1; border-radius: 6px; }").arg(colourCss(highlight)));
    }
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(8, 4, 8, 4);
    auto* question = new QPushButton(textAt(entry, "title"));
    question->setObjectName(QStringLiteral("faq_question"));
    question->setFlat(true);
    question->setCursor(Qt::PointingHandCursor);
    question->setStyleSheet(QStringLiteral("QPushButton { text-align: left; font-size: 16px; font-weight: bold;"
                                           " border: none; background: transparent; padding: 10px 0; }"));
    // The button remembers the entry's place instead of a reference to it, because a reload can
    // replace the JSON while the row is still on screen.
    connect(question, &QPushButton::clicked, this, [this, category, index] { toggle(category, index); });
    column->addWidget(question);
    // A closed row ends here, so the answer view, with any images it needs, is made for open
    // entries only.
    if (!expanded)
        return row;
    // "field_app_content" comes first; "body" is used when it is missing, null or empty.
    QString answer = textAt(entry, "field_app_content");
    if (answer.isEmpty())
        answer = textAt(entry, "body");
    column->addWidget(answerView(answer, images(), services_.context));
    // Only expanded entries get this far, and those are objects, as value() requires. Without
    // "field_links" the default is null, so the array test fails and no buttons are added.
    const Json links = entry.value("field_links", Json());
    if (links.is_array()) {
        for (const Json& link : links) {
            // A link needs a title that is a non-empty string, since its button would otherwise
            // have no text. Others are passed over without affecting the rest.
            if (!link.is_object() || !link.contains("title") || !link["title"].is_string()
                || link["title"].get<std::string>().empty())
                continue;
            auto* button = actionButton(textAt(link, "title"), QStringLiteral("faq_link"));
            // The address and the context are copied into the handler, so it doesn't depend on the
            // JSON staying unchanged.
            connect(button, &QPushButton::clicked, this, [uri = textAt(link, "uri"), context = services_.context] {
                openFaqLink(uri, context, QStringLiteral("launch_url_faq"));
            });
            column->addWidget(button);
        }
    }
    return row;
}

void FaqPage::toggle(const std::string& category, size_t index)
{
    const std::shared_ptr<FaqService> faq = faqService();
    if (!faq)
        return;
    Json& categories = faq->faqOf(currentLanguage());
    // The row may be older than the JSON: a reload or a language change can have removed the
    // category or shortened it. A tap on such a row does nothing.
    if (!categories.contains(category) || !categories[category].is_array() || index >= categories[category].size())
        return;
    Json& entry = categories[category][index];
    if (!entry.is_object())
        return;
    // Closed is stored as the absence of the flag, just as markExpandedFaqEntries() leaves it.
    // Other entries aren't touched, so several can be open at once.
    if (entry.value("expanded", false))
        entry.erase("expanded");
    else
        entry["expanded"] = true;
    // Rebuilt on the next turn: the tapped button belongs to the rows being replaced.
    QTimer::singleShot(0, this, &FaqPage::rebuild);
}

namespace {

QWidget* helpFrame(const ContextPointer& context, MenuLists& menus, const ApiHostActions& hostActions,
                   const ConfigValueSource& configValue)
{
    const double scale = readConfigDouble(configValue, QStringLiteral("menu_font_scale"), 1);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    // Tracks whether a section has been added yet, so the 16 px gap falls between sections that
    // are shown, not before the first or around a group that turned out empty.
    bool first = true;
    for (const Json& group : menus.list(MenuList::Help)) {
        QList<MenuRow*> rows;
        if (group.is_array())
            for (const Json& entry : group) {
                if (!entry.is_object() || isMenuItemExcluded(entry))
                    continue;
                const QString route = textAt(entry, "route");
                MenuRowOptions row;
                // The key is made from the route: an entry with the route "faq" gets "help_faq".
                row.key = QStringLiteral("help_") + route;
                row.title = menuTitleText(entry);
                row.colour = menuItemColour(entry);
                row.fontSize = menuItemFontSize(entry);
                row.leadingIcon = menuItemIcon(entry, "icon");
                row.trailingIcon = menuItemIcon(entry, "trailing_icon");
                row.scale = scale;
                row.enabled = isMenuItemEnabled(entry);
                // A disabled entry is still listed, but gets no tap handler.
                if (row.enabled)
                    row.onTap = [context, route] { openNamedRoute(context, route); };
                rows.append(new MenuRow(row));
            }
        // A group can end up without rows because it is no array or because all its entries were
        // excluded; it then gets neither a section nor a gap.
        if (rows.isEmpty())
            continue;
        if (!first)
            column->addSpacing(16);
        first = false;
        column->addWidget(new MenuSection(rows));
    }
    column->addStretch();
    PageFrameOptions frame;
    frame.title = translated(QStringLiteral("help_title"));
    frame.hostActions = hostActions;
    frame.assets = assetsOf(context);
    return new PageFrame(menuScrollArea(body), frame);
}

}  // namespace

QWidget* makeHelpPage(ContextPointer context, std::shared_ptr<MenuLists> menus, ApiHostActions hostActions,
                      std::shared_ptr<ConfigChanges> changes, ConfigValueSource configValue)
{
    // What is passed on is a builder, not a finished page. It holds its own context, actions and
    // configuration source and a shared pointer to the menus, so it can run after this function
    // has returned.
    return makeMenuListPage(
        [context = std::move(context), menus = std::move(menus), hostActions = std::move(hostActions),
         configValue = std::move(configValue)] { return helpFrame(context, *menus, hostActions, configValue); },
        std::move(changes));
}

QWidget* makeContactPageWithTour(ContextPointer context, std::shared_ptr<MenuLists> menus, ApiHostActions hostActions,
                                 std::shared_ptr<ConfigChanges> changes, ConfigValueSource configValue)
{
    QWidget* page = makeContactPage(std::move(context), std::move(menus), std::move(hostActions), std::move(changes),
                                    std::move(configValue));
    // The tour is started once the page has been made, but before the caller has received it and
    // put it in place.
    startTourOfPage(QStringLiteral("contact"));
    return page;
}

void registerContentPages(AppRoot& root)
{
    // The host actions are taken once, at registration, and copied into the three builders. The
    // context and the configuration source are asked from the root each time a page is built; as
    // the builders hold the root by reference, it must outlive them.
    const ApiHostActions hostActions = root.hostActions();
    root.setPageBuilder(QStringLiteral("faq"), [&root, hostActions](const PageRequest& request) -> QWidget* {
        const QVariant title = request.arguments.value(QStringLiteral("title"));
        std::optional<QString> text;
        // A missing or null "title" leaves the optional unset, so no entry is opened in advance.
        if (title.isValid() && !title.isNull())
            text = title.toString();
        // The services are given as functions, so the page looks them up whenever it needs them. A
        // missing "contain" converts to false, which asks for an exact title.
        return new FaqPage({.faq = &registeredFaqService,
                            .images = &registeredRemoteImages,
                            .hostActions = hostActions,
                            .context = root.context(),
                            .configValue = root.configValue()},
                           text, request.arguments.value(QStringLiteral("contain")).toBool());
    });
    // The menu lists are fetched at registration and shared by all help pages built later.
    root.setPageBuilder(QStringLiteral("helpMenu"), [&root, menus = root.menuLists(), hostActions](const PageRequest&) {
        return makeHelpPage(root.context(), menus, hostActions, root.configChanges(), root.configValue());
    });
    root.setPageBuilder(QStringLiteral("contact"), [&root, menus = root.menuLists(), hostActions](const PageRequest&) {
        return makeContactPageWithTour(root.context(), menus, hostActions, root.configChanges(), root.configValue());
    });
}

}  // namespace app
