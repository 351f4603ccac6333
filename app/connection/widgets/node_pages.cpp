/*
 * Shows the nodes and the country setting, and turns taps into changes of the shared node store or
 * country selection. A tap on a node tile starts a region test. The node widgets redraw when the
 * store signals a change, so they show the store's state and not the tap. The nodes page starts
 * its loading coroutine from the constructor and gives each tab a list view, which groups the
 * regions and keeps the masked names current. Coroutines check a page guard after a wait before
 * they touch members again. Rows and sheets go through deleteLater, because the signal that drops
 * them may come from a widget inside them.
 */
#include "connection/widgets/node_pages.h"

#include "backend/config_service.h"
#include "backend/tours.h"
#include "connection/country_selection.h"
#include "connection/node_services.h"
#include "connection/node_store.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/country_names.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/secure_settings.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/user_account.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/page_frame.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace app {

namespace {

const LocaleModel& appLocale()
{
    return AppModels::instance().locale();
}

// Without a signed-in account the answer is false, so the admin rows stay out.
bool userIsAdmin()
{
    const UserAccount* user = currentUserAccount();
    return user && user->hasRole(QStringLiteral("admin"));
}

// The format is fixed to plain text because many of these strings come from node data or
// configuration: a name such as "<b>A</b>" shows its tags instead of being rendered. The label has
// no parent until a layout takes it.
QLabel* plainLabel(const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Puts the masked name into the "index" placeholder of the translated pattern. A region with no
// entry in the table arrives here as an empty string, so the title is then the pattern with
// nothing filled in.
QString maskedTitle(const QString& masked)
{
    return translateKey(appLocale(), QStringLiteral("node_region_masking_name"), std::nullopt, nullptr,
                        Json{{"index", masked.toStdString()}});
}

// Turns the table into nested JSON objects: the outer key is the node type, the inner key the
// region code and the value its masked name. An empty table gives an empty object, not null.
Json maskedTable(const QHash<QString, QHash<QString, QString>>& table)
{
    Json json = Json::object();
    for (auto type = table.cbegin(); type != table.cend(); ++type) {
        Json names = Json::object();
        for (auto name = type->cbegin(); name != type->cend(); ++name)
            names[name.key().toStdString()] = name.value().toStdString();
        json[type.key().toStdString()] = std::move(names);
    }
    return json;
}

}  // namespace

QLabel* makeRegionFlag(NodeStore& store, const QString& region, int size)
{
    auto* flag = new QLabel;
    flag->setObjectName(QStringLiteral("region_flag"));
    // The box is 4:3 in whole numbers: a size of 40 gives 40 by 30, and 30 gives 30 by 22.
    flag->setFixedSize(size, size * 3 / 4);
    const QString path = store.flagAssetPath(region);
    flag->setProperty("asset", path);
    QPixmap image(assetFilePath(path));
    // Only a path in the country flag folder is reported, and the label is returned empty. The
    // report is queued because this runs while rows are being built, and a change signal sent at
    // once would start a second rebuild inside the first. The region is copied as the caller's
    // string may be gone by then; with the store as context, a pending report is dropped if the
    // store is destroyed.
    if (image.isNull()) {
        // The store answers with the generic flag from now on and tells its
        // listeners, which redraw.
        if (path.startsWith(QStringLiteral("assets/images/flag/")))
            QMetaObject::invokeMethod(
                &store, [&store, region] { store.markFlagMissing(region); }, Qt::QueuedConnection);
        return flag;
    }
    flag->setPixmap(image.scaled(flag->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return flag;
}

// --- NodeListView ----------------------------------------------------------

NodeListView::NodeListView(std::shared_ptr<NodeStore> store, QString type, NodeEventLog logEvent,
                           std::shared_ptr<SecureSettings> secure, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), type_(std::move(type)), logEvent_(std::move(logEvent)),
      secure_(std::move(secure))
{
    setObjectName(QStringLiteral("node_list_") + type_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    rows_ = new QVBoxLayout(body);
    rows_->setContentsMargins(16, 8, 16, 16);
    rows_->setSpacing(6);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    // The store is shared and can outlive this view; with the view as receiver, the connection
    // ends when the view is destroyed.
    connect(store_.get(), &NodeStore::changed, this, &NodeListView::rebuild);
    rebuild();
}

// Names a group header. Masking comes first, so a real name does not show while it is on.
QString NodeListView::maskedOrName(const QString& code, const QString& key) const
{
    if (masking_)
        return maskedTitle(masked_.value(code));
    // A group key is looked up among the store's names in the current language, first as written
    // and then in upper case: "us" tries "us", then "US". Only when both are empty does the
    // general display name serve.
    if (code == key) {
        const QString name = store_->regionNames().value(appLocale().language()).value(code);
        if (!name.isEmpty())
            return name;
        const QString upper = store_->regionNames().value(appLocale().language()).value(code.toUpper());
        return upper.isEmpty() ? regionDisplayName(*store_, appLocale(), code) : upper;
    }
    return regionDisplayName(*store_, appLocale(), code);
}

// Called from rebuild() before any tile is made, since the tiles read their titles from masked_.
void NodeListView::updateMaskedNames(const std::vector<CountryGroup>& groups)
{
    masked_ = maskedNamesOf(groups);
    // This is a copy of the whole table, so the entries of the other node types survive when this
    // type's entry is replaced and the table is stored. When the names are unchanged, nothing is
    // set or written, which keeps ordinary rebuilds from writing to the secure settings.
    QHash<QString, QHash<QString, QString>> table = store_->maskedNodeNames();
    if (table.value(type_) == masked_)
        return;
    table.insert(type_, masked_);
    store_->setMaskedNodeNames(table);
    if (secure_)
        secure_->write(QStringLiteral("maskedNoded"), toQString(maskedTable(table).dump()));
}

// Replaces all rows with new ones from the store. Masking and the masked names are settled first,
// then come the region tiles, and for admins a section with one tile per node.
void NodeListView::rebuild()
{
    // A tile held down would lose its click if it went now.
    for (QPushButton* tile : findChildren<QPushButton*>())
        if (tile->isDown()) {
            // The flag makes the release handler in regionTile() run the rebuild that is skipped
            // here. Several changes during one press still lead to a single rebuild.
            rebuildAfterRelease_ = true;
            return;
        }
    // A store change may come from inside a tile's own click: the old rows
    // go on a later turn of the loop.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // Taking an item from the layout leaves its widget a child of the view. Clearing the
        // parent takes the old row out of the next findChildren() search, and deleteLater keeps a
        // tile alive until its own click handler has returned. The stretch at the end has no
        // widget, so only its item is deleted.
        if (QWidget* row = item->widget()) {
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        delete item;
    }
    const bool admin = userIsAdmin();
    // Read once per rebuild and kept in a member, so the headers and tiles of one pass agree with
    // each other.
    masking_ = store_->regionMaskingOn();
    const std::vector<CountryGroup> groups = countryGroups(*store_, type_, admin);
    if (masking_)
        updateMaskedNames(groups);
    const std::optional<NodeSelection>& selection = store_->selection();
    for (const CountryGroup& group : groups) {
        // Regions without an enabled node are left out here, and a group left with none gets no
        // header either.
        QStringList shown;
        for (const QString& region : group.regions)
            if (!enabledNodesOf(*store_, type_, region).isEmpty())
                shown.append(region);
        if (shown.isEmpty())
            continue;
        // The test counts the regions of the group, not those shown. A group of three regions with
        // one enabled still gets its header above a single tile; a group that has just one region
        // gets the tile alone.
        if (group.regions.size() == 1) {
            rows_->addWidget(regionTile(group.key, shown.front(), enabledNodesOf(*store_, type_, shown.front())));
            continue;
        }
        auto* header = plainLabel(maskedOrName(group.key, group.key), "region_group");
        header->setProperty("key", group.key);
        QFont bold = header->font();
        bold.setBold(true);
        header->setFont(bold);
        rows_->addWidget(header);
        for (const QString& region : shown)
            rows_->addWidget(regionTile(group.key, region, enabledNodesOf(*store_, type_, region)));
    }
    if (admin && !groups.empty()) {
        auto* divider = plainLabel(QStringLiteral("admin"), "admin_section");
        rows_->addWidget(divider);
        for (const CountryGroup& group : groups)
            for (const QString& region : group.regions) {
                // Enabled nodes come first, then the disabled ones of the same region. The loop
                // runs over all regions of the group, so a region with only disabled nodes, absent
                // from the upper section, appears here.
                QList<NodeRecord> all = enabledNodesOf(*store_, type_, region);
                if (const RegionNodes* disabled = regionsOfType(store_->disabledNodes(), type_))
                    if (const QList<NodeRecord>* nodes = nodesOfRegion(*disabled, region))
                        all.append(*nodes);
                // The node is passed twice: as a list of one, so that a tap tests this node alone,
                // and as `single`, which gives the tile its node title and details.
                for (const NodeRecord& node : all)
                    rows_->addWidget(regionTile(group.key, region, {node}, node));
            }
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    rows_->addStretch();
    Q_UNUSED(selection);
}

// Builds a tile for a whole region, or for one node when `single` is given. The click handler
// copies the region and the nodes, so a tile works on the nodes known when it was made until the
// next rebuild replaces it.
QWidget* NodeListView::regionTile(const QString& key, const QString& region, const QList<NodeRecord>& nodes,
                                  const std::optional<NodeRecord>& single)
{
    auto* tile = new QPushButton;
    tile->setObjectName(single ? QStringLiteral("admin_node_tile") : QStringLiteral("region_tile"));
    tile->setProperty("region", region);
    tile->setCheckable(true);
    const std::optional<NodeSelection>& selection = store_->selection();
    // A region tile is checked when type and region match the selection. A node tile must also
    // match the selected node's id, so of two nodes in the selected region only the chosen one is
    // marked.
    bool selected = selection && selection->type == type_ && selection->region == region;
    if (single) {
        tile->setProperty("node", single->id.value_or(QString()));
        selected = selected && selection->selected && selection->selected->id == single->id;
    }
    tile->setChecked(selected);
    tile->setMinimumHeight(44);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 4, 12, 4);
    row->addWidget(makeRegionFlag(*store_, region, 30));
    auto* texts = new QVBoxLayout;
    QString title;
    // Masking wins over the node's own title, for admins too. Otherwise a node is titled by its
    // name, then its id, then its ip, with the provider in brackets: name "A" and provider "P"
    // give "A (P)".
    if (masking_) {
        title = maskedTitle(masked_.value(region));
    } else if (single) {
        title = single->name.value_or(single->id.value_or(single->ip.value_or(QString())));
        if (single->provider && !single->provider->isEmpty())
            title += QStringLiteral(" (") + *single->provider + QLatin1Char(')');
    } else {
        title = regionDisplayName(*store_, appLocale(), region);
    }
    texts->addWidget(plainLabel(title, "region_title"));
    if (single) {
        if (single->disabled)
            texts->addWidget(plainLabel(QStringLiteral("Disabled"), "node_disabled"));
        if (single->isps && !single->isps->isEmpty())
            texts->addWidget(
                plainLabel(QStringLiteral("isp: ") + single->isps->join(QStringLiteral(", ")), "node_isps"));
    }
    row->addLayout(texts, 1);
    // Qt sends released before clicked. A zero timer moves the rebuild to a later turn of the
    // event loop, when the click has already been handled; rebuilding right here would take the
    // tile away before its click.
    connect(tile, &QPushButton::released, this, [this] {
        // After the click this release brings.
        if (std::exchange(rebuildAfterRelease_, false))
            QTimer::singleShot(0, this, &NodeListView::rebuild);
    });
    // A checkable button has already flipped itself when clicked arrives, so flipping it again
    // restores the earlier state. The mark moves when the store's change signal rebuilds the rows.
    connect(tile, &QPushButton::clicked, this, [this, tile, region, nodes] {
        // The tile shows the store's selection, not the click.
        tile->setChecked(!tile->isChecked());
        select(region, nodes);
    });
    Q_UNUSED(key);
    return tile;
}

void NodeListView::select(const QString& region, const QList<NodeRecord>& nodes)
{
    // The test runs as a coroutine that is not awaited here, so the event below records the tap
    // and says nothing of how the test ended.
    runGuarded(store_->regionTest().selectWithTest(*store_, type_, region, nodes, false));
    if (logEvent_)
        logEvent_(QStringLiteral("node_select"), Json{{"type", type_.toStdString()}, {"region", region.toStdString()}});
}

// --- RegionSelectorButton ----------------------------------------------------

RegionSelectorButton::RegionSelectorButton(std::shared_ptr<NodeStore> store, ContextPointer context, QWidget* parent)
    : QPushButton(parent), store_(std::move(store)), context_(std::move(context))
{
    setObjectName(QStringLiteral("region_selector"));
    setMinimumWidth(230);
    setMinimumHeight(52);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    flag_ = new QLabel;
    flag_->setFixedSize(40, 30);
    row->addWidget(flag_);
    auto* texts = new QVBoxLayout;
    name_ = plainLabel(QString(), "region_selector_name");
    badge_ = plainLabel(QString(), "region_selector_badge");
    texts->addWidget(name_);
    texts->addWidget(badge_);
    row->addLayout(texts, 1);
    // Two sources feed refresh(): the store for the selection and the test state, and the locale
    // model for the language of the texts.
    connect(store_.get(), &NodeStore::changed, this, &RegionSelectorButton::refresh);
    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, &RegionSelectorButton::refresh);
    connect(this, &QPushButton::clicked, this, [this] {
        const std::optional<NodeSelection>& selection = store_->selection();
        // The type comes from the selection, then from the account's plan. With neither, an empty
        // string is passed on to the route.
        QString type = selection ? selection->type : QString();
        if (type.isEmpty())
            if (const UserAccount* user = currentUserAccount())
                type = user->planType();
        OpenRouteOptions options;
        options.extras = QVariantMap{{QStringLiteral("type"), type}};
        options.replace = true;
        runGuarded(openRoute(QStringLiteral("nodes"), context_, options));
    });
    refresh();
}

void RegionSelectorButton::refresh()
{
    const std::optional<NodeSelection>& selection = store_->selection();
    // With nothing selected, the flag and the badge left from an earlier selection have to be
    // cleared, since the same labels are reused. While a test runs, open or silent, the text is
    // "region_select" instead of "not_selected".
    if (!selection) {
        flag_->clear();
        const bool running = store_->testRunning() || store_->silentTestRunning();
        name_->setText(translated(running ? QStringLiteral("region_select") : QStringLiteral("not_selected")));
        badge_->clear();
        return;
    }
    const QPixmap image(assetFilePath(store_->flagAssetPath(selection->region)));
    flag_->setPixmap(image.scaled(flag_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    const QString key = regionKeyOf(selection->region);
    // The masked names are held per node type. They are read from the store's table, which the
    // list views fill, because the button works out none of its own.
    const QHash<QString, QString> masked = store_->maskedNodeNames().value(selection->type);
    name_->setText(store_->regionMaskingOn() ? maskedTitle(masked.value(selection->region))
                                             : regionDisplayName(*store_, appLocale(), selection->region));
    // The type and the key of its badge differ by one step: "vip" shows "node_svip" and "regular"
    // shows "node_vip". Any other type falls through to "node_free".
    const QString badgeKey = selection->type == QLatin1String("vip") ? QStringLiteral("node_svip")
        : selection->type == QLatin1String("regular")                ? QStringLiteral("node_vip")
                                                                     : QStringLiteral("node_free");
    badge_->setText(translated(badgeKey));
    Q_UNUSED(key);
}

// --- NodesPage ---------------------------------------------------------------

NodesPage::NodesPage(std::shared_ptr<NodeStore> store, std::shared_ptr<CountrySelection> country, int initialTab,
                     NodesPageServices services, ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent), store_(std::move(store)), country_(std::move(country)), services_(std::move(services))
{
    setObjectName(QStringLiteral("nodes_page"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Read once, while the page is built; retranslate() leaves this text alone because it comes
    // from the configuration and not from the translations.
    const std::optional<QString> notice = configText(services_.configValue, QStringLiteral("nodes_notice_bar"));
    notice_ = plainLabel(notice.value_or(QString()), "nodes_notice_bar");
    notice_->setVisible(notice && !notice->isEmpty());
    notice_->setMinimumHeight(42);
    column->addWidget(notice_);
    tabs_ = new QTabBar;
    tabs_->setObjectName(QStringLiteral("node_tabs"));
    tabs_->setExpanding(true);
    tabs_->setDrawBase(false);
    column->addWidget(tabs_);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("node_list_progress"));
    // An empty range makes Qt draw a moving busy bar, as the load has no known length.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(3);
    column->addWidget(progress_);
    lists_ = new QStackedWidget;
    lists_->setObjectName(QStringLiteral("node_lists"));
    column->addWidget(lists_, 1);

    countryAction_ = new QPushButton;
    countryAction_->setObjectName(QStringLiteral("country_action"));
    connect(countryAction_, &QPushButton::clicked, this, [this] { runGuarded(showCountryLocationDialog()); });
    PageFrameOptions options;
    options.title = translated(QStringLiteral("nodes_title"));
    options.actions = {countryAction_};
    options.hostActions = std::move(hostActions);
    frame_ = new PageFrame(body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);

    // The tabs must exist before the first index can be chosen. The index is limited to the tabs
    // there are: 5 with three tabs gives 2. The list is set by hand because the signal that keeps
    // it in step is connected only afterwards.
    rebuildTabs();
    tabs_->setCurrentIndex(std::clamp(initialTab, 0, tabs_->count() - 1));
    lists_->setCurrentIndex(tabs_->currentIndex());
    connect(tabs_, &QTabBar::currentChanged, lists_, &QStackedWidget::setCurrentIndex);
    // tabBarClicked also comes for a tap on the tab that is already open, unlike currentChanged,
    // so the pop-up counts taps and not changes of tab.
    connect(tabs_, &QTabBar::tabBarClicked, this, [this](int index) { runGuarded(showRegularVsVipPopup(index)); });
    connect(store_.get(), &NodeStore::changed, this, [this] {
        rebuildTabs();
        updateProgress();
    });
    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, &NodesPage::onUserChanged);
    updateCountryAction();
    retranslate();
    updateProgress();
    runGuarded(start());
}

// Renews the texts in place. shownTabs_ keeps the label keys of the tabs in the same order as the
// bar, so no list has to be built again for a new language.
void NodesPage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("nodes_title")));
    countryAction_->setText(
        translateFirstOf(appLocale(), {QStringLiteral("menu_country"), QStringLiteral("country_title")}));
    for (int i = 0; i < tabs_->count() && i < int(shownTabs_.size()); ++i)
        tabs_->setTabText(i, translateFirstOf(appLocale(), shownTabs_[i].labelKeys));
}

// Missing settings or a value that was not stored count as not new.
bool NodesPage::userIsNew() const
{
    const auto settings = services_.settings ? services_.settings() : nullptr;
    return settings && settings->getBool(QStringLiteral("isNewUser")).value_or(false);
}

void NodesPage::rebuildTabs()
{
    // Only the types and their order are compared. If they are the same, the method stops here, so
    // an ordinary store change keeps the list views and their scroll positions.
    const std::vector<NodeTab> tabs = nodeTabs(*store_, userIsNew(), userIsAdmin());
    bool same = tabs.size() == shownTabs_.size();
    for (size_t i = 0; same && i < tabs.size(); ++i)
        same = tabs[i].type == shownTabs_[i].type;
    if (same)
        return;
    // Taken before the tabs are removed, since removing them changes the current index.
    const int current = tabs_->currentIndex();
    shownTabs_ = tabs;
    // Without the blocker, each removed or added tab could send currentChanged and switch the
    // lists while they are half built. That is why both indexes are set by hand at the end.
    const QSignalBlocker blocker(tabs_);
    while (tabs_->count() > 0)
        tabs_->removeTab(0);
    while (QWidget* list = lists_->widget(0)) {
        // removeWidget only takes the list out of the stack and does not delete it. Deletion is
        // deferred because the store change that led here may have started in a click inside that
        // list.
        lists_->removeWidget(list);
        list->deleteLater();
    }
    for (const NodeTab& tab : tabs) {
        const int index = tabs_->addTab(translateFirstOf(appLocale(), tab.labelKeys));
        tabs_->setTabData(index, tab.type);
        lists_->addWidget(new NodeListView(store_, tab.type, services_.logEvent, services_.secure));
    }
    // Keeps the user's place where it still exists: index 2 becomes 1 when two tabs remain. On the
    // first build the bar had no current tab, so -1 becomes 0.
    const int index = std::clamp(current, 0, tabs_->count() - 1);
    tabs_->setCurrentIndex(index);
    lists_->setCurrentIndex(index);
}

void NodesPage::updateProgress()
{
    const auto client = services_.client ? services_.client() : nullptr;
    // The bar shows for the page's own first load or while the client's registry marks a node list
    // request as loading, so a reload begun elsewhere is shown too. Without a client only loading_
    // counts.
    const bool registryLoading = client && client->registry().loading.value(QStringLiteral("node_list"), false);
    progress_->setVisible(loading_ || registryLoading);
}

void NodesPage::updateCountryAction()
{
    const std::optional<Json> hidden = configValue(services_.configValue, QStringLiteral("country_icon_hidden"));
    bool iconHidden = false;
    if (hidden && !hidden->is_null()) {
        // The value is a list parted by "|" and raised to upper case: "us|de" hides the button
        // when the manual country is "US" or "DE", and "all" hides it for any country. The manual
        // country is compared as it stands, and an empty one matches only through "ALL".
        const QStringList parts = textOf(*hidden).toUpper().split(QLatin1Char('|'));
        iconHidden = parts.contains(QStringLiteral("ALL"))
            || (country_ && !country_->manualCountry().isEmpty() && parts.contains(country_->manualCountry()));
    }
    // Admins keep the button whatever the list says.
    countryAction_->setVisible(!iconHidden || userIsAdmin());
}

// Runs on the locale model's change signal, which may come for reasons other than the country. The
// list is therefore loaded only if the country differs from the one last seen; while seenCountry_
// holds no value, the first look merely records it.
void NodesPage::onUserChanged()
{
    updateCountryAction();
    // A country changed since the page last looked loads the list again.
    const QString current = country_ ? country_->manualCountry() : QString();
    if (seenCountry_ && *seenCountry_ != current)
        runGuarded(store_->loadNodeList());
    seenCountry_ = current;
}

QCoro::Task<> NodesPage::start()
{
    // The guard turns false once the page is gone. It has to be checked after every wait in this
    // coroutine, before a member is touched.
    const auto page = guardPage(this);
    if (const auto settings = services_.settings ? services_.settings() : nullptr)
        popupCount_ = int(settings->getInt(QStringLiteral("nodeDiffPopupCount")).value_or(0));
    // Recorded before the load below, so that a locale signal with the same country does not load
    // the list a second time.
    seenCountry_ = country_ ? country_->manualCountry() : QString();
    loading_ = true;
    updateProgress();
    // The configuration is refreshed before the nodes are loaded. The local pointer keeps the
    // service alive during the wait, and without a service the load starts right away.
    if (const auto config = services_.config ? services_.config() : nullptr) {
        RefreshConfigOptions options;
        options.minInterval = std::chrono::seconds(60);
        co_await config->refreshConfig(options);
        if (!page)
            co_return;
    }
    co_await store_->loadNodeList();
    if (!page)
        co_return;
    loading_ = false;
    updateProgress();
    // Looked at again because the refreshed configuration may have changed whether the button is
    // hidden.
    updateCountryAction();
    startTourOfPage(QStringLiteral("nodes"));
}

QCoro::Task<> NodesPage::showRegularVsVipPopup(int index)
{
    const auto page = guardPage(this);
    const std::optional<Json> limitValue = configValue(services_.configValue, QStringLiteral("popup_display_limit"));
    // A limit that is missing or not a whole number falls back to 3: "5" gives 5 and "abc" gives
    // 3. A limit of 0 is valid and stops the pop-up, since the count is then already at the limit.
    bool ok = false;
    const int limit = limitValue ? textOf(*limitValue).toInt(&ok) : 3;
    const int displayLimit = limitValue && ok ? limit : 3;
    if (index != 2 || popupCount_ >= displayLimit)
        co_return;
    AppDialogOptions options;
    options.title = translated(QStringLiteral("regular_vs_vip_title"));
    options.message = translated(QStringLiteral("regular_vs_vip_body"));
    options.dismissLabel = translated(QStringLiteral("popup_dismiss"));
    options.checkValue = notShowAgain_;
    options.checkLabel = translated(QStringLiteral("not_show_again"));
    // The dialog hangs on the root and can outlast the page, so the callback checks the guard
    // before it writes the member.
    options.onCheck = [this, page](bool value) {
        if (page)
            notShowAgain_ = value;
    };
    co_await showDialog(AppRoot::current() ? static_cast<QWidget*>(AppRoot::current()) : window(),
                        AppDialog::create(std::move(options)));
    if (!page)
        co_return;
    // A ticked box moves the count straight to the limit, which the test above then treats as used
    // up. Otherwise each closed pop-up adds one: with a limit of 3 it shows at counts 0, 1 and 2
    // and stops at 3.
    popupCount_ = notShowAgain_ ? displayLimit : popupCount_ + 1;
    if (const auto settings = services_.settings ? services_.settings() : nullptr)
        settings->setInt(QStringLiteral("nodeDiffPopupCount"), popupCount_);
}

QCoro::Task<> NodesPage::showCountryLocationDialog()
{
    const auto page = guardPage(this);
    const bool empty = !country_ || country_->manualCountry().isEmpty();
    // The keys are listed in order of preference: without a country the message for that case
    // stands first, with the general one behind it.
    QStringList keys;
    if (empty)
        keys.append(QStringLiteral("country_location_empty_msg"));
    keys.append(QStringLiteral("country_location_msg"));
    // The marker stays in the text, whatever the app's own "country" value.
    const QString message =
        translateFirstOf(appLocale(), keys, std::nullopt, nullptr, Json{{"country", "{{country}}"}});
    const QString name =
        country_ ? country_->countryDisplayName(appLocale()) : translated(QStringLiteral("not_applicable"));
    ConfirmOptions options;
    options.title = translated(QStringLiteral("country_title"));
    options.confirmLabel = translated(QStringLiteral("country_settings"));
    // Every piece of the message is text, escaped; only the name is bold.
    const QString html = countryMessageHtml(message, name);
    // The content is given as a function that makes the label when called. It holds its own copy
    // of the text, because the options are moved into the dialog.
    options.content = {[html] {
        auto* label = new QLabel(html);
        label->setObjectName(QStringLiteral("country_location_message"));
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        return label;
    }};
    const std::optional<bool> answer =
        co_await showDialog(AppRoot::current() ? static_cast<QWidget*>(AppRoot::current()) : window(),
                            new ConfirmDialog(std::move(options)));
    // Only a plain yes goes on. Closing the dialog without an answer leaves the optional empty,
    // which differs from true just as a no does.
    if (!page || answer != true)
        co_return;
    co_await openRoute(QStringLiteral("country"), services_.context);
}

// --- CountryPage -------------------------------------------------------------

CountryPage::CountryPage(std::shared_ptr<CountrySelection> country, CountryPageServices services,
                         ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent), country_(std::move(country)), services_(std::move(services))
{
    setObjectName(QStringLiteral("country_page"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    automatic_ = new QCheckBox;
    automatic_->setObjectName(QStringLiteral("country_set_automatically"));
    automatic_->setMinimumHeight(44);
    column->addWidget(automatic_);
    row_ = new QPushButton;
    row_->setObjectName(QStringLiteral("country_row"));
    row_->setMinimumHeight(56);
    auto* rowLayout = new QHBoxLayout(row_);
    auto* texts = new QVBoxLayout;
    rowTitle_ = plainLabel(QString(), "country_row_title");
    name_ = plainLabel(QString(), "country_name");
    texts->addWidget(rowTitle_);
    texts->addWidget(name_);
    rowLayout->addLayout(texts, 1);
    chevron_ = plainLabel(QStringLiteral("\u203a"), "country_chevron");
    rowLayout->addWidget(chevron_);
    column->addWidget(row_);
    column->addStretch();

    PageFrameOptions options;
    options.title = translated(QStringLiteral("country_title"));
    options.hostActions = std::move(hostActions);
    frame_ = new PageFrame(body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);

    // clicked, unlike toggled, is sent for the user's action only. refresh() can therefore set the
    // box from the selection without starting this handler again.
    connect(automatic_, &QCheckBox::clicked, this, [this](bool value) { runGuarded(onAutomaticChanged(value)); });
    connect(row_, &QPushButton::clicked, this, [this] {
        if (country_ && !country_->countryAutomatic())
            openPicker();
    });
    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, &CountryPage::refresh);
    // The labels were made empty; this call fills them and ends in refresh(), which sets the
    // country and the state of the row.
    retranslate();
}

void CountryPage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("country_title")));
    automatic_->setText(translated(QStringLiteral("country_set_automatically")));
    rowTitle_->setText(
        translateFirstOf(appLocale(), {QStringLiteral("setting_country"), QStringLiteral("menu_country")}));
    refresh();
}

void CountryPage::refresh()
{
    // Without a country selection the page counts as automatic, so the row is disabled and the
    // picker cannot be opened from it. The box follows the selection, so this call also undoes a
    // tick that was not accepted.
    const bool automatic = !country_ || country_->countryAutomatic();
    automatic_->setChecked(automatic);
    name_->setText(country_ ? country_->countryDisplayName(appLocale()) : translated(QStringLiteral("not_applicable")));
    chevron_->setVisible(!automatic);
    row_->setEnabled(!automatic);
}

QCoro::Task<> CountryPage::onAutomaticChanged(bool value)
{
    const auto page = guardPage(this);
    if (!country_)
        co_return;
    // Turning automatic off keeps the country as it is and only unlocks the row for a choice by
    // hand.
    if (!value) {
        country_->setAutomatic(false);
        refresh();
        co_return;
    }
    // Automatic mode is refused while the tunnel is up. refresh() comes before the dialog, so the
    // box has already returned to its stored state while the message is open.
    if (services_.tunneled && services_.tunneled()) {
        refresh();
        AppDialogOptions options;
        options.title = translated(QStringLiteral("country_fetch_failed"));
        options.message = translated(QStringLiteral("country_vpn_connected"));
        options.titleColour = QColor(QStringLiteral("orange"));
        co_await showDialog(AppRoot::current() ? static_cast<QWidget*>(AppRoot::current()) : window(),
                            AppDialog::create(std::move(options)));
        co_return;
    }
    // A country already detected is taken over at once. Only when there is none does a detection
    // run, and the wait for it is why the page is checked before the final refresh.
    country_->setAutomatic(true);
    if (!country_->detectedCountry().isEmpty())
        country_->setManualCountry(country_->detectedCountry());
    else if (services_.detectCountry)
        co_await services_.detectCountry();
    if (page)
        refresh();
}

void CountryPage::openPicker()
{
    // picker_ is a QPointer and becomes null when the sheet is deleted, so at most one sheet is
    // open and a new one can follow.
    if (picker_)
        return;
    auto* sheet = new QWidget(this);
    sheet->setObjectName(QStringLiteral("country_picker"));
    sheet->setAutoFillBackground(true);
    sheet->setStyleSheet(
        QStringLiteral("#country_picker { background: white; border-top-left-radius: 20px; "
                       "border-top-right-radius: 20px; }"
                       "#country_search { font-size: 18pt; border: 1px solid gray; border-radius: 4px; }"));
    auto* column = new QVBoxLayout(sheet);
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("country_search"));
    search->setPlaceholderText(translated(QStringLiteral("search_label")));
    column->addWidget(search);
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("country_list"));
    const QString language = appLocale().language();
    QList<QPair<QString, QString>> countries;
    // Codes without a name in the current language are left out. The rest are sorted by name under
    // the rules of the system's locale, not by code.
    for (const QString& code : CountryNames::codes()) {
        const QString name = CountryNames::displayName(code, language);
        if (!name.isEmpty())
            countries.append({name, code});
    }
    std::sort(countries.begin(), countries.end(),
              [](const auto& a, const auto& b) { return QString::localeAwareCompare(a.first, b.first) < 0; });
    for (const auto& [name, code] : countries) {
        auto* item = new QListWidgetItem(name, list);
        item->setData(Qt::UserRole, code);
        // The search also finds a country by its English name.
        item->setData(Qt::UserRole + 1, CountryNames::displayName(code, QStringLiteral("en")));
    }
    column->addWidget(list, 1);
    connect(search, &QLineEdit::textChanged, this, &CountryPage::filterPicker);
    // Return picks the first country that matches.
    connect(search, &QLineEdit::returnPressed, this, [this, list] {
        // The rows keep their sorted order while filtered, so the first one not hidden is the top
        // match on screen. If nothing matches, Return does nothing and the sheet stays open.
        for (int i = 0; i < list->count(); ++i)
            if (!list->item(i)->isHidden()) {
                onCountryPicked(list->item(i)->data(Qt::UserRole).toString());
                return;
            }
    });
    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { onCountryPicked(item->data(Qt::UserRole).toString()); });
    // The sheet covers the lower three quarters. Taking the same rounded quarter from the height
    // leaves no gap at the bottom: a height of 802 starts at 200 and is 602 high.
    sheet->setGeometry(0, height() / 4, width(), height() - height() / 4);
    sheet->show();
    sheet->raise();
    search->setFocus();
    picker_ = sheet;
}

void CountryPage::filterPicker(const QString& text)
{
    if (!picker_)
        return;
    auto* list = picker_->findChild<QListWidget*>(QStringLiteral("country_list"));
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        // A row stays if the text occurs, in any case, in its shown name, its English name or its
        // code. With English names, "de" keeps Germany through the code DE and Sweden through its
        // name. An empty text shows all rows.
        item->setHidden(!text.isEmpty() && !item->text().contains(text, Qt::CaseInsensitive)
                        && !item->data(Qt::UserRole + 1).toString().contains(text, Qt::CaseInsensitive)
                        && !item->data(Qt::UserRole).toString().contains(text, Qt::CaseInsensitive));
    }
}

void CountryPage::onCountryPicked(const QString& code)
{
    // The call usually comes from a signal of the list or search field inside the sheet, so the
    // sheet may not be deleted at once. Until the event loop removes it, picker_ is still set and
    // openPicker() does nothing.
    if (picker_)
        picker_->deleteLater();
    if (country_)
        country_->setManualCountry(code);
    refresh();
}

}  // namespace app
