#pragma once

// The node pages: the nodes page (route "nodes": a tab per node type, each a
// `NodeListView`), the country setting page (route "country") and the
// region selector the home screen carries. Each is a thin view over the
// node store and the country selection and updates from their change
// signals; it is never rebuilt as a whole.

#include "foundation/api_host_status.h"
#include "foundation/config_values.h"
#include "connection/node_list_model.h"
#include "foundation/json.h"
#include "foundation/navigation_context.h"
#include "foundation/widgets/app_page.h"

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace app {

class ApiClient;
class AppRoot;
class ConfigService;
class CountrySelection;
class NodeStore;
class PageFrame;
class SecureSettings;
class SettingsStore;

using NodeEventLog = std::function<void(const QString& name, const Json& parameters)>;

// The flag of a region: its flag asset, or the generic one once the
// region's key is known to be missing. A flag that does not load is
// reported to the store, which then answers with the generic one.
QLabel* makeRegionFlag(NodeStore& store, const QString& region, int size);

// The regions of one node type, grouped by country key in weight order,
// and for admins a second section with every node of the type. A tap on a
// region starts the region test and logs "node_select". Objects:
// "node_list_<type>", "region_group" (property "key"), "region_tile"
// (property "region"), "admin_section", "admin_node_tile" (property "node").
class NodeListView final : public QWidget {
    Q_OBJECT

public:
    // `logEvent` takes the analytics events; nothing logs none. The masked
    // names of the regions are kept in `secure` (none: not kept).
    NodeListView(std::shared_ptr<NodeStore> store, QString type, NodeEventLog logEvent,
                 std::shared_ptr<SecureSettings> secure, QWidget* parent = nullptr);

    const QString& type() const { return type_; }
    void rebuild();

private:
    QWidget* regionTile(const QString& key, const QString& region, const QList<NodeRecord>& nodes,
                        const std::optional<NodeRecord>& single = std::nullopt);
    QString maskedOrName(const QString& code, const QString& key) const;
    void updateMaskedNames(const std::vector<CountryGroup>& groups);
    void select(const QString& region, const QList<NodeRecord>& nodes);

    std::shared_ptr<NodeStore> store_;
    QString type_;
    NodeEventLog logEvent_;
    std::shared_ptr<SecureSettings> secure_;
    QVBoxLayout* rows_;
    QHash<QString, QString> masked_;
    bool masking_ = false;
    // A store change came while a tile was held down: the rows are rebuilt
    // once it is released.
    bool rebuildAfterRelease_ = false;
};

// The home screen's region button: the selected region with its flag and
// type badge, or "not_selected"; a press opens the nodes page on the tab of
// the selection's type (else the user's). Objects: "region_selector",
// "region_selector_name", "region_selector_badge".
class RegionSelectorButton final : public QPushButton {
    Q_OBJECT

public:
    // A press opens the nodes page on `context`.
    RegionSelectorButton(std::shared_ptr<NodeStore> store, ContextPointer context, QWidget* parent = nullptr);
    void refresh();

private:
    std::shared_ptr<NodeStore> store_;
    ContextPointer context_;
    QLabel* flag_;
    QLabel* name_;
    QLabel* badge_;
};

// What the nodes page reaches, each asked when used; none of one leaves out what it serves.
struct NodesPageServices {
    // "isNewUser" (the tabs) and "nodeDiffPopupCount" (the pop-up's limit).
    std::function<std::shared_ptr<SettingsStore>()> settings;
    // The configuration refreshed when the page starts.
    std::function<std::shared_ptr<ConfigService>()> config;
    // The client whose registry tells that a node list is loading.
    std::function<std::shared_ptr<ApiClient>()> client;
    // The lists' analytics events.
    NodeEventLog logEvent;
    // Where the lists keep the masked names of the regions.
    std::shared_ptr<SecureSettings> secure;
    // The root's navigation context, where the country message's button
    // opens the country page; none opens nothing.
    ContextPointer context;
    // The configuration's values: the notice, the country icon's switch and
    // the pop-up's limit. The registration gives the root's.
    ConfigValueSource configValue;
};

// The nodes page (objectName "nodes" under the root). Objects: "node_tabs", "country_action",
// "nodes_notice_bar", "node_list_progress", "node_lists".
class NodesPage final : public AppPage {
    Q_OBJECT

public:
    NodesPage(std::shared_ptr<NodeStore> store, std::shared_ptr<CountrySelection> country, int initialTab,
              NodesPageServices services, ApiHostActions hostActions = {}, QWidget* parent = nullptr);

    void retranslate() override;
    QTabBar* tabs() const { return tabs_; }

    // The regular-versus-VIP pop-up when the third tab is tapped.
    QCoro::Task<> showRegularVsVipPopup(int index);
    // The country message with its settings button.
    QCoro::Task<> showCountryLocationDialog();

private:
    QCoro::Task<> start();
    void rebuildTabs();
    void updateProgress();
    void updateCountryAction();
    void onUserChanged();
    bool userIsNew() const;

    std::shared_ptr<NodeStore> store_;
    std::shared_ptr<CountrySelection> country_;
    NodesPageServices services_;
    PageFrame* frame_;
    QTabBar* tabs_;
    QStackedWidget* lists_;
    QProgressBar* progress_;
    QPushButton* countryAction_;
    QLabel* notice_;
    std::vector<NodeTab> shownTabs_;
    int popupCount_ = 0;
    bool notShowAgain_ = false;
    bool loading_ = false;
    std::optional<QString> seenCountry_;
};

// The country setting page (objectName "country" under the root). Objects:
// "country_set_automatically", "country_row", "country_name",
// "country_chevron", "country_picker", "country_search", "country_list".
struct CountryPageServices {
    // Whether the tunnel is up (automatic detection waits for it to be down).
    std::function<bool()> tunneled;
    // One public-IP country detection; its country goes to the selection.
    std::function<QCoro::Task<>()> detectCountry;
};

class CountryPage final : public AppPage {
    Q_OBJECT

public:
    CountryPage(std::shared_ptr<CountrySelection> country, CountryPageServices services,
                ApiHostActions hostActions = {}, QWidget* parent = nullptr);

    void retranslate() override;
    void openPicker();
    void onCountryPicked(const QString& code);
    QCoro::Task<> onAutomaticChanged(bool value);

private:
    void refresh();
    void filterPicker(const QString& text);

    std::shared_ptr<CountrySelection> country_;
    CountryPageServices services_;
    PageFrame* frame_;
    QCheckBox* automatic_;
    QPushButton* row_;
    QLabel* rowTitle_;
    QLabel* name_;
    QLabel* chevron_;
    QPointer<QWidget> picker_;
};

// The nodes page's services over the registered settings, configuration,
// API client and analytics.
NodesPageServices appNodesPageServices();

// Installs the builders of "nodes" and "country" on `root`, over the
// registered services and controller.
void registerNodePages(AppRoot& root);

}  // namespace app
