/*
 * Shows the sites of the current language by category and runs the load, the dismiss countdown and
 * the header banner around them. The constructor makes the fixed widgets once, starts the load and
 * the link check, then reads the stored choices. Later changes follow one pattern: a method
 * updates a member, then calls redraw for the small parts and, where sites or categories are
 * affected, rebuildCatalogue, which clears and refills both lists. Waits and timer callbacks can
 * outlast the panel, so they check that it still exists. The functions at the end open the panel
 * as an overlay or register it as a page.
 */
#include "connection/browser/top_sites_panel.h"

#include "backend/remote_images.h"
#include "backend/widgets/html_body_view.h"
#include "connection/browser/browser_services.h"
#include "connection/browser/browser_widgets.h"
#include "connection/browser/top_sites.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/ui_timer.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/page_frame.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace app {
namespace {

using namespace std::chrono_literals;

// QLabel by default guesses from the content whether a text is rich text; fixing the format to
// plain shows any markup in a title literally.
QLabel* plainLabel(const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Gives the text when the site is an object holding a string under the key, and an empty string
// otherwise, which callers treat as absent. The tests run left to right, so the value is looked up
// once the key is known to exist.
QString siteText(const Json& site, const char* key)
{
    return site.is_object() && site.contains(key) && site[key].is_string() ? textOf(site[key]) : QString();
}

// The logo box of a site: its remote image, a spinner while it loads,
// nothing when it fails or there is none.
QWidget* siteLogo(const Json& site, int width, int height, RemoteImages* images)
{
    auto* box = new QLabel;
    box->setObjectName(QStringLiteral("top_site_logo"));
    box->setFixedSize(width, height);
    box->setAlignment(Qt::AlignCenter);
    const QString logo = siteText(site, "field_logo");
    // The box is returned at its full size even without a logo, so the titles next to it stay
    // aligned from tile to tile.
    if (logo.isEmpty() || !images)
        return box;
    auto* spinner = new QProgressBar(box);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    // The box has no layout, so the spinner is centred by hand: in a box of 50 by 40 its 20 by 8
    // rectangle starts at 15, 16.
    spinner->setGeometry(width / 2 - 10, height / 2 - 4, 20, 8);
    // The image can arrive after a rebuild has removed the tile. The callback therefore holds
    // QPointers, which become null when their widget is deleted, and tests each one before use.
    images->load(
        QUrl(logo), box, {},
        [box = QPointer<QLabel>(box), spinner = QPointer<QProgressBar>(spinner), width, height](const QImage& image) {
            // The spinner goes on failure too; a null image then leaves the box blank.
            if (spinner)
                spinner->deleteLater();
            // The logo is fitted inside the box without distortion: an image of 100 by 100 in a
            // box of 50 by 40 becomes 40 by 40 and is centred by the label's alignment.
            if (box && !image.isNull())
                box->setPixmap(
                    QPixmap::fromImage(image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        });
    return box;
}

void openSite(const Json& site, const ContextPointer& context)
{
    const QString link = siteText(site, "field_links");
    if (link.isEmpty())
        return;
    OpenLinkOptions options;
    options.eventName = QStringLiteral("launch_url_top_site");
    options.eventParams = Json{{"title", siteText(site, "title").toStdString()}};
    // The continuation drops the bool result, which leaves a task without a value for runGuarded.
    // The caller does not learn whether the link opened.
    runGuarded(openLink(link, context, std::move(options)).then([](bool) {}));
}

QPushButton* siteTile(const Json& site, RemoteImages* images, const ContextPointer& context)
{
    auto* tile = new QPushButton;
    tile->setObjectName(QStringLiteral("top_site_tile"));
    tile->setProperty("title", siteText(site, "title"));
    tile->setFlat(true);
    auto* row = new QHBoxLayout(tile);
    row->addWidget(siteLogo(site, 50, 40, images));
    auto* texts = new QVBoxLayout;
    auto* title = plainLabel(siteText(site, "title"), "top_site_title");
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt;"));
    texts->addWidget(title);
    texts->addWidget(new HtmlBodyView(siteText(site, "body"), images, context, {}, true));
    row->addLayout(texts, 1);
    // A site without a link still shows its logo and texts but cannot be clicked; openSite makes
    // the same test.
    tile->setEnabled(!siteText(site, "field_links").isEmpty());
    // The lambda copies the site because the reference points into the catalogue copy local to
    // rebuildCatalogue, which is gone by the time of a click.
    QObject::connect(tile, &QPushButton::clicked, tile, [site, context] { openSite(site, context); });
    return tile;
}

// Works like siteTile but stacks the logo over the title at a computed width. The width may be
// fractional: 93.6 gives a tile of 94 pixels by rounding and a logo box of 93 by truncation, while
// the property keeps 93.6.
QPushButton* featuredTile(const Json& site, double width, RemoteImages* images, const ContextPointer& context)
{
    auto* tile = new QPushButton;
    tile->setObjectName(QStringLiteral("top_site_featured_tile"));
    tile->setProperty("title", siteText(site, "title"));
    tile->setProperty("tileWidth", width);
    tile->setFlat(true);
    tile->setFixedWidth(int(std::lround(width)));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(siteLogo(site, int(width), 40, images));
    auto* title = plainLabel(siteText(site, "title"), "top_site_title");
    title->setAlignment(Qt::AlignHCenter);
    QFont font = title->font();
    // The title grows with the tile, so a width of 100 gives 18 points. The lower bound of 1 is
    // there because QFont needs a size above zero.
    font.setPointSizeF(std::max(1.0, 0.18 * width));
    title->setFont(font);
    column->addWidget(title);
    tile->setEnabled(!siteText(site, "field_links").isEmpty());
    QObject::connect(tile, &QPushButton::clicked, tile, [site, context] { openSite(site, context); });
    return tile;
}

}  // namespace

// The class declares services_ ahead of both timers, so it is initialised first and the timer
// factory can be taken from it after the parameter was moved away. The factory is called without a
// test and has to be set.
TopSitesPanel::TopSitesPanel(bool openedOnConnect, TopSitesPanelServices services, QWidget* parent)
    : AppPage(parent), openedOnConnect_(openedOnConnect), services_(std::move(services)),
      dismissTimer_(services_.timers()), adRetry_(services_.timers())
{
    setObjectName(QStringLiteral("top_sites_panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    title_ = plainLabel(QString(), "top_sites_title");
    title_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16pt;"));
    column->addWidget(title_);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("top_sites_progress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(3);
    column->addWidget(progress_);
    column->addWidget(topSitesHeader(services_.context, services_.configValue));

    empty_ = new QWidget;
    empty_->setObjectName(QStringLiteral("top_sites_empty"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addWidget(plainLabel(QString(), "empty_content"), 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(20);
    auto* reload = new QPushButton;
    reload->setObjectName(QStringLiteral("top_sites_refresh"));
    connect(reload, &QPushButton::clicked, this, [this] { runGuarded(refresh()); });
    emptyColumn->addWidget(reload, 0, Qt::AlignHCenter);
    column->addWidget(empty_);

    catalogue_ = new QWidget;
    auto* split = new QHBoxLayout(catalogue_);
    split->setContentsMargins(0, 0, 0, 0);
    auto* categoryBox = new QWidget;
    categoryBox->setObjectName(QStringLiteral("top_sites_categories"));
    categoryBox->setMinimumWidth(105);
    categories_ = new QVBoxLayout(categoryBox);
    categories_->setAlignment(Qt::AlignTop | Qt::AlignRight);
    split->addWidget(categoryBox);
    auto* divider = new QFrame;
    divider->setFixedWidth(2);
    divider->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 40%);"));
    split->addWidget(divider);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* siteBox = new QWidget;
    sites_ = new QVBoxLayout(siteBox);
    sites_->setAlignment(Qt::AlignTop);
    scroll->setWidget(siteBox);
    split->addWidget(scroll, 1);
    column->addWidget(catalogue_, 1);

    adSlot_ = new QVBoxLayout;
    column->addLayout(adSlot_);
    stayOpenBox_ = new QCheckBox;
    stayOpenBox_->setObjectName(QStringLiteral("top_sites_stay_open"));
    // The new state is derived from stayOpen_, not from the box; redraw then writes the member
    // back to the box, so the two agree after each click.
    connect(stayOpenBox_, &QCheckBox::clicked, this, [this] { setStayOpen(!stayOpen_); });
    column->addWidget(stayOpenBox_);
    countdown_ = plainLabel(QString(), "top_sites_countdown");
    column->addWidget(countdown_);
    showOnConnectBox_ = new QCheckBox;
    showOnConnectBox_->setObjectName(QStringLiteral("top_sites_show_on_connect"));
    // The box is ticked when showOnConnect_ is false, so the old value of the member equals the
    // new state of the box. With showOnConnect_ true the box is unticked; a click ticks it, passes
    // true, and setShowOnConnect stores false.
    connect(showOnConnectBox_, &QCheckBox::clicked, this, [this] { setShowOnConnect(showOnConnect_); });
    column->addWidget(showOnConnectBox_);
    more_ = new QPushButton;
    more_->setObjectName(QStringLiteral("top_sites_more"));
    // The link is looked up at each click, so a configuration value that arrived or changed after
    // construction is used. Context and value source are captured by copy, independent of the
    // panel's members.
    connect(more_, &QPushButton::clicked, this, [context = services_.context, values = services_.configValue] {
        if (const std::optional<QString> link = configText(values, QStringLiteral("top_sites"))) {
            OpenLinkOptions options;
            options.eventName = QStringLiteral("launch_url_top_site_more");
            runGuarded(openLink(*link, context, std::move(options)).then([](bool) {}));
        }
    });
    column->addWidget(more_);

    // The site lists and the translated category names both come from the locale model, so a
    // change there needs the full rebuild as well as the redraw.
    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, [this] {
        rebuildCatalogue();
        redraw();
    });

    // Start: the load, the "more" link check, the stored choices and, on connect, the countdown.
    runGuarded(runLoad(false));
    // Both coroutines run at once up to their first real wait, and runLoad calls redraw before
    // that. They must therefore stay below the creation of all widgets, whose pointers have no
    // initial value.
    runGuarded(checkMoreLink());
    const auto settings = services_.settings;
    // Without a settings store, or without a stored value, the panel counts as wanted on connect.
    showOnConnect_ = (settings ? settings->getBool(QStringLiteral("showSitesOnConnect")) : std::nullopt).value_or(true);
    if (openedOnConnect_) {
        // The stay-open choice matters to the overlay alone; as a page the panel leaves it false
        // and never starts the countdown here.
        stayOpen_ = (settings ? settings->getBool(QStringLiteral("sitesStayOpen")) : std::nullopt).value_or(false);
        dontShowLabelKey_ = QStringLiteral("not_show_sites_again");
        if (!stayOpen_)
            startDismissCountdown();
    }
    // The redraw inside runLoad came before the stored choices were read, so the calls here bring
    // them on screen.
    rebuildCatalogue();
    retranslate();
}

TopSitesPanel::~TopSitesPanel() = default;

bool TopSitesPanel::counting() const
{
    return dismissTimer_->isActive();
}

// Sets the texts that depend on the language alone; those that also depend on state are set in
// redraw, which is called last. The two children of the empty notice are found by object name and
// used without a null test, so their names must match those given in the constructor.
void TopSitesPanel::retranslate()
{
    title_->setText(translated(QStringLiteral("top_sites")));
    empty_->findChild<QLabel*>(QStringLiteral("empty_content"))->setText(translated(QStringLiteral("empty_content")));
    empty_->findChild<QPushButton*>(QStringLiteral("top_sites_refresh"))
        ->setText(translated(QStringLiteral("refresh")));
    stayOpenBox_->setText(translated(QStringLiteral("stay_open")));
    rebuildCatalogue();
    redraw();
}

// Marks the panel as loading, waits for the injected load or for loadTopSites, then shows the
// result. The sites do not come back as a value: rebuildCatalogue reads them from the locale
// model. With force true this is the refresh button's path.
QCoro::Task<> TopSitesPanel::runLoad(bool force)
{
    const auto panel = guardPage(this);
    loading_ = true;
    redraw();
    if (services_.load) {
        co_await services_.load(force);
    } else {
        // Named before the await: GCC 12 destroys a temporary inside a co_await twice.
        TopSitesAudience audience{services_.appContext->appId(), services_.appContext->channel()};
        ConfigValueSource values = services_.configValue;
        co_await loadTopSites(services_.client ? services_.client() : nullptr, AppModels::instance().locale(),
                              services_.session, services_.images ? services_.images() : nullptr, std::move(audience),
                              std::move(values), force);
    }
    // The panel may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!panel)
        co_return;
    // Must be cleared before the rebuild, which shows the empty notice only when no load is
    // running.
    loading_ = false;
    rebuildCatalogue();
    redraw();
}

QCoro::Task<> TopSitesPanel::refresh()
{
    return runLoad(true);
}

// Decides whether the "more" button may appear. The flag starts false, so the button stays hidden
// until the answer is in, and a missing or empty link never asks.
QCoro::Task<> TopSitesPanel::checkMoreLink()
{
    const auto panel = guardPage(this);
    const std::optional<QString> link = configText(services_.configValue, QStringLiteral("top_sites"));
    bool available = false;
    if (link && !link->isEmpty()) {
        QCoro::Task<bool> asking = canOpenLink(*link, services_.context);
        available = co_await std::move(asking);
    }
    if (!panel)
        co_return;
    moreLinkAvailable_ = available;
    redraw();
}

// Begins at 30 again on each call, so unticking "stay open" gives the full time and not the rest
// of an earlier countdown.
void TopSitesPanel::startDismissCountdown()
{
    secondsLeft_ = 30;
    dismissTimer_->start(1s, true, [self = QPointer<TopSitesPanel>(this)] {
        if (self)
            self->tick();
    });
}

void TopSitesPanel::tick()
{
    // A tick that is still delivered after the timer was stopped must neither count nor close the
    // panel.
    if (!dismissTimer_->isActive())
        return;
    // Zero is shown for one tick before closing: ticks 1 to 30 take the count from 30 to 0, and
    // tick 31 closes the overlay.
    if (secondsLeft_ > 0) {
        --secondsLeft_;
        redraw();
        return;
    }
    // Closing comes last because the panel goes with its overlay; nothing here touches a member
    // afterwards.
    dismissTimer_->stop();
    closeOwnOverlay();
}

// Walks up the parents to the nearest overlay, so a dialog lying above the panel, not being its
// ancestor, is left alone. As an ordinary page with no overlay around it, the panel finds nothing
// and stays. The walk ends right after close, without reading the parent chain again.
void TopSitesPanel::closeOwnOverlay()
{
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* overlay = qobject_cast<ModalOverlay*>(up)) {
            overlay->close(std::nullopt);
            return;
        }
}

void TopSitesPanel::setShowOnConnect(std::optional<bool> boxValue)
{
    // The box says "do not show", the member says "show", hence the inversion: ticked gives false,
    // unticked gives true, and no value gives true.
    showOnConnect_ = boxValue ? !*boxValue : true;
    redraw();
    if (services_.settings)
        services_.settings->setBool(QStringLiteral("showSitesOnConnect"), showOnConnect_);
    if (services_.logEvent)
        services_.logEvent(QStringLiteral("show_sites_on_connect"), Json{{"value", showOnConnect_}});
}

void TopSitesPanel::setStayOpen(std::optional<bool> value)
{
    stayOpen_ = value.value_or(false);
    if (stayOpen_)
        dismissTimer_->stop();
    else
        startDismissCountdown();
    // Comes after the timer was stopped or started, since redraw shows the countdown label only
    // while the timer is active.
    redraw();
    if (services_.settings)
        services_.settings->setBool(QStringLiteral("sitesStayOpen"), stayOpen_);
    if (services_.logEvent)
        services_.logEvent(QStringLiteral("sites_stay_open"), Json{{"value", stayOpen_}});
}

void TopSitesPanel::selectCategory(const QString& category)
{
    // Clicking the selected category again changes nothing and spares rebuilding its tiles and
    // requesting their logos again.
    if (category == selectedCategory_)
        return;
    selectedCategory_ = category;
    rebuildCatalogue();
    redraw();
}

// A new pick goes to the banner on screen; while the placement is on screen
// nothing is picked and the banner stays; with items due but nothing shown
// one single-shot retry asks again.
void TopSitesPanel::pickHeaderAd()
{
    const auto placements = services_.placements;
    if (!placements)
        return;
    const QString placement = QStringLiteral("top_sites_header");
    if (std::optional<ContentItem> item = placements->pickAdForPlacement(placement, false, false)) {
        headerAd_ = std::move(item);
        // The factory receives the present view and may return it again or supply another one. Its
        // callback leads back through redraw to a new pick. Without a factory the view is null and
        // the banner is removed below.
        QWidget* view = services_.adView ? services_.adView(adView_, placement, *headerAd_,
                                                            [self = QPointer<TopSitesPanel>(this)] {
                                                                if (self)
                                                                    self->redraw();
                                                            })
                                         : nullptr;
        // The same view returned means it was updated in place and must not be deleted or added to
        // the slot twice.
        if (view != adView_) {
            if (adView_)
                adView_->deleteLater();
            adView_ = view;
            if (view) {
                view->setObjectName(QStringLiteral("top_sites_ad"));
                adSlot_->addWidget(view);
            }
        }
    } else if (!placements->hasAdsForPlacement(placement)) {
        headerAd_.reset();
        if (adView_)
            adView_->deleteLater();
        // deleteLater acts only when control is back in the event loop, so the pointer is cleared
        // by hand; otherwise a redraw before that would take the outgoing banner for a live one.
        adView_ = nullptr;
    } else if (!adView_ && !adRetry_->isActive()) {
        // The active test above keeps repeated redraws, such as those of the countdown, from
        // starting further retries. The retry goes through redraw, so it can arm the next one if
        // there is still no pick.
        adRetry_->start(500ms, false, [self = QPointer<TopSitesPanel>(this)] {
            if (self)
                self->redraw();
        });
    }
}

// Brings the widgets in line with the members and may be called at any time after they are built.
// Setting a box here does not emit clicked, the signal the handlers listen to, so a redraw never
// writes settings or logs an event.
void TopSitesPanel::redraw()
{
    pickHeaderAd();
    progress_->setVisible(loading_);
    stayOpenBox_->setVisible(openedOnConnect_);
    stayOpenBox_->setChecked(stayOpen_);
    const bool counting = openedOnConnect_ && dismissTimer_->isActive();
    countdown_->setVisible(counting);
    if (counting)
        countdown_->setText(translateKey(
            AppModels::instance().locale(), QStringLiteral("seconds_till_dismiss"), std::nullopt, nullptr,
            Json{{"seconds", secondsLeft_}, {"second_unit", translated(QStringLiteral("second_unit")).toStdString()}}));
    showOnConnectBox_->setText(translated(dontShowLabelKey_));
    showOnConnectBox_->setChecked(!showOnConnect_);
    const QString moreText = translated(QStringLiteral("top_sites_more"));
    more_->setText(moreText);
    // The button needs both a link that can be opened and a label; with an empty translation it
    // stays hidden.
    more_->setVisible(moreLinkAvailable_ && !moreText.isEmpty());
}

// Clears both lists and fills them from the locale model's catalogue: one button per category,
// then the sites of the selected one. The widgets carry the selection, colours and sizes of this
// moment, so a change to any of these shows after another call.
void TopSitesPanel::rebuildCatalogue()
{
    const LocaleModel& locale = AppModels::instance().locale();
    const Json catalogue = locale.topSitesByLanguage().value(locale.language(), Json::object());
    const bool empty = !catalogue.is_object() || catalogue.empty();
    // During a load with no sites yet, neither the notice nor the catalogue is visible, just the
    // progress bar.
    empty_->setVisible(empty && !loading_);
    catalogue_->setVisible(!empty);
    // Clearing comes before the early return, so that sites of a previous language do not linger
    // when the new one has none.
    clearLayout(categories_);
    clearLayout(sites_);
    if (empty)
        return;
    const QColor accent = currentTheme().colours().primary;
    const QColor text = currentTheme().isBrask() ? QColor(Qt::black) : QColor(Qt::white);
    for (const auto& [name, list] : catalogue.items()) {
        const QString category = QString::fromStdString(name);
        const bool selected = category == selectedCategory_;
        auto* entry = new QPushButton(translateKey(locale, QStringLiteral("category_") + category, category));
        entry->setObjectName(QStringLiteral("top_sites_category"));
        entry->setProperty("category", category);
        entry->setProperty("selected", selected);
        entry->setFlat(true);
        entry->setStyleSheet(
            QStringLiteral("QPushButton { font-size: 12pt; color: %1; text-align: right; border: none; "
                           "border-right: 2px solid %2; padding: 4px 8px; }")
                .arg(colourCss(selected ? accent : text),
                     selected ? colourCss(accent) : QStringLiteral("transparent")));
        connect(entry, &QPushButton::clicked, this, [this, category] { selectCategory(category); });
        categories_->addWidget(entry);
    }
    const std::string selected = selectedCategory_.toStdString();
    // The selected category can be absent in this language. The category buttons then stand
    // without sites, and the selection is kept until the user picks another.
    if (!catalogue.contains(selected) || !catalogue[selected].is_array())
        return;
    const Json& sites = catalogue[selected];
    RemoteImages* images = services_.images ? services_.images() : nullptr;
    if (selectedCategory_ == QLatin1String(featuredCategory)) {
        // The 140 pixels leave room for what stands beside the tiles: a panel of 600 gives 460 to
        // the layout, while one of 400 gives 300, the lower bound, instead of 260.
        const double available = std::max(300, width() - 140);
        const FeaturedTileLayout layout = featuredTileLayout(available);
        QHBoxLayout* row = nullptr;
        for (size_t i = 0; i < sites.size(); ++i) {
            // Starts a new row at each multiple of perRow, which must be at least 1. With 10 sites
            // and 4 per row, rows begin at 0, 4 and 8 and hold 4, 4 and 2 tiles; index 0 always
            // begins one, so row is set before its first use.
            if (i % size_t(layout.perRow) == 0) {
                row = new QHBoxLayout;
                row->setSpacing(8);
                row->setAlignment(Qt::AlignLeft);
                sites_->addLayout(row);
                sites_->addSpacing(16);
            }
            row->addWidget(featuredTile(sites[i], layout.tileWidth, images, services_.context));
        }
        return;
    }
    for (const Json& site : sites) {
        sites_->addWidget(siteTile(site, images, services_.context));
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setContentsMargins(58, 0, 3, 0);
        sites_->addWidget(line);
    }
}

void openTopSitesDialog(QWidget* home, TopSitesPanelServices services)
{
    // The running app root is preferred as host, and the window of home serves when there is none.
    // With neither, no panel is made.
    QWidget* host = AppRoot::current() ? static_cast<QWidget*>(AppRoot::current()) : (home ? home->window() : nullptr);
    if (!host)
        return;
    auto* panel = new TopSitesPanel(true, std::move(services));
    // Keeps a margin inside small hosts: a host of 400 by 900 gives a minimum of 360 by 560, the
    // width limited by the host and the height by the fixed cap.
    panel->setMinimumSize(std::min(host->width() - 40, 380), std::min(host->height() - 60, 560));
    panel->setAutoFillBackground(true);
    // The overlay shows itself and goes with the panel once closed.
    new ModalOverlay(host, panel, true);
}

void registerTopSitesPage(AppRoot& root)
{
    // Each request builds a new panel with services made from the root's context at that moment.
    // The builder refers to the root by reference, so the root has to outlive it.
    root.setPageBuilder(QStringLiteral("topSites"), [&root](const PageRequest&) -> QWidget* {
        return new TopSitesPanel(false, appTopSitesPanelServices(root.context()));
    });
}

}  // namespace app
