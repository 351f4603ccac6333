#pragma once

// The node list model every connection screen reads: the node list of the
// current user and country (the last answer kept in the secure setting
// "nodes" as the fallback without an API host), grouped by node type and
// region with enabled and disabled nodes apart, the region names of both
// languages and the region weights, the current selection and the regions
// whose flag image is missing.
//
// Loads never overlap: the in-flight flags "node_list" and "node_regions"
// of the API client's fetch registry guard them. A node-list load asked for
// while one runs is remembered (forced when any such caller asked for
// force) and run once after it, so a sign-in that lands mid-load still gets
// the list of its own token and user type. UI thread only; `changed` tells
// listeners.

#include "connection/node_probe.h"
#include "connection/node_record.h"
#include "foundation/json.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace app {

class ApiClient;
class Completion;
class CountrySelection;
class NodeStore;
class SecureSettings;
class UserAccount;

// Regions in first-appearance order, each with its nodes in list order.
using RegionNodes = std::vector<std::pair<QString, QList<NodeRecord>>>;
// Node types in first-appearance order, each with its regions.
using NodeGroups = std::vector<std::pair<QString, RegionNodes>>;

const RegionNodes* regionsOfType(const NodeGroups& groups, const QString& type);
const QList<NodeRecord>* nodesOfRegion(const RegionNodes& regions, const QString& region);

struct NodeSelection {
    QString type;
    QString region;
    std::optional<NodeRecord> selected;

    Json toJson() const;
};

// What the store asks of the VPN controller.
class NodeStoreVpn {
public:
    virtual ~NodeStoreVpn() = default;
    virtual bool isTunneled() const = 0;
    // Sends the node to the engine, turning the tunnel off and on around it
    // when it is up.
    virtual QCoro::Task<> setHive(Json node) = 0;
    virtual QCoro::Task<> turnOff() = 0;
    // After every selection change (the helper keeps the server of the selection).
    virtual void onNodeSelectionChanged(const std::optional<Json>& replaced, const std::optional<Json>& selected) = 0;
};

// The public-IP country detection the node list waits for.
class CountryDetection {
public:
    virtual ~CountryDetection() = default;
    // One detection at a time; nothing while the tunnel is up.
    virtual QCoro::Task<> detectCountryOnce(std::optional<std::chrono::milliseconds> timeout) = 0;
};

// The region test: probes a region's nodes and applies the best answer.
class RegionTest {
public:
    virtual ~RegionTest() = default;
    virtual QCoro::Task<> selectWithTest(NodeStore& store, QString type, QString region, QList<NodeRecord> candidates,
                                         bool silent) = 0;
    // A silent test among a region's enabled nodes that puts the previous
    // selection back when it ends without one.
    virtual QCoro::Task<> selectRegion(NodeStore& store, QString type, QString region,
                                       QList<NodeRecord> candidates) = 0;
    // Probes the selected node again after a load and replaces it within
    // its region when it fails or asks for a delay.
    virtual void reprobeSelection(NodeStore& store) = 0;
};

struct NodeStoreServices {
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<CountrySelection> country;
    std::shared_ptr<NodeStoreVpn> vpn;
    std::shared_ptr<CountryDetection> detection;
    std::shared_ptr<RegionTest> regionTest;
    std::shared_ptr<NodeProber> prober;
    std::function<bool()> hostAvailable;
    // Whether the app's root exists yet; before it, loads go without user.
    std::function<bool()> pageContextExists;
    std::function<UserAccount*()> user;
    // The current app language ("en", "zh_hans").
    std::function<QString()> language;
    std::function<std::optional<Json>(const QString&)> configValue;
    // Whether the app's own assets hold the path ("assets/images/flag/sg.png").
    std::function<bool(const QString& path)> assetExists;
    std::function<void(const Json&)> setAnalyticsDefaults;
    // The remote switch that hides region names and flags.
    std::function<bool()> regionMasking;
    // Where the node list, the region names and extras, the selection and
    // the masked names are kept for the next start and for loads without a
    // usable host; none: nothing is kept or read there.
    std::shared_ptr<SecureSettings> secure;
};

struct NodeListLoad {
    bool force = false;
    bool reprobeSelection = false;
    std::optional<std::chrono::milliseconds> timeout;
};

class NodeStore final : public QObject {
    Q_OBJECT

public:
    static inline const QStringList appLanguages{QStringLiteral("en"), QStringLiteral("zh_hans")};

    explicit NodeStore(NodeStoreServices services, QObject* parent = nullptr);
    ~NodeStore() override;

    // Read access for pages.
    const Json& rawNodes() const { return rawNodes_; }
    const NodeGroups& enabledNodes() const { return enabledNodes_; }
    const NodeGroups& disabledNodes() const { return disabledNodes_; }
    const QHash<QString, QHash<QString, QString>>& regionNames() const { return regionNames_; }
    const QHash<QString, int>& regionWeights() const { return regionWeights_; }
    const QSet<QString>& regionCodes() const { return regionCodes_; }
    const std::optional<NodeSelection>& selection() const { return selection_; }
    const QSet<QString>& missingFlagRegions() const { return missingFlagRegions_; }
    bool testRunning() const { return testRunning_; }
    bool silentTestRunning() const { return silentTestRunning_; }
    void setTestRunning(bool running) { testRunning_ = running; }
    void setSilentTestRunning(bool running) { silentTestRunning_ = running; }
    // Node type -> (node name -> masked name).
    const QHash<QString, QHash<QString, QString>>& maskedNodeNames() const { return maskedNodeNames_; }
    void setMaskedNodeNames(QHash<QString, QHash<QString, QString>> names);
    // The region's name in `language`, else in the other language, else the code.
    QString regionName(const QString& code, const QString& language) const;
    // The selected node as the engine reads it; nothing without a selection.
    std::optional<Json> selectedNode() const;
    RegionTest& regionTest() { return *services_.regionTest; }
    // Probes one node (`NodeProber::probeNode`); false without a prober.
    QCoro::Task<bool> probeNode(std::shared_ptr<NodeRecord> node, ProbeAnswer onAnswer, ProbeFailed onFailure,
                                bool allowStatusAddress);
    // The remote switch that replaces region names by numbers and flags by the generic one.
    bool regionMaskingOn() const { return services_.regionMasking && services_.regionMasking(); }

    // "assets/images/flag/<key>.png" ("tw" read as "cn"), or the generic
    // flag when the key is missing or region masking is on.
    QString flagAssetPath(const QString& code) const;
    void markFlagMissing(const QString& code);
    static QString flagKeyOf(const QString& code);

    QCoro::Task<> loadNodeList(NodeListLoad load = {});
    QCoro::Task<Json> fetchNodes(std::optional<std::chrono::milliseconds> timeout, QString token, QString userType);
    QCoro::Task<> loadRegions(std::optional<QString> language = std::nullopt, bool force = false,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                              std::shared_ptr<Json> cache = nullptr);
    QCoro::Task<QHash<QString, QString>> fetchRegionNames(QString language,
                                                          std::optional<std::chrono::milliseconds> timeout);
    QCoro::Task<> loadRegionWeights();
    QCoro::Task<Json> fetchRegionExtras();

    // The selection.
    void setSelection(std::optional<NodeSelection> selection);
    QCoro::Task<bool> applySelection(QString type, QString region, NodeRecord node);
    QCoro::Task<> clearSelection();
    QCoro::Task<> revalidateSelection(bool reprobe, bool clearWhenEmpty = true);
    QCoro::Task<> restoreSelection();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> loadOnce(NodeListLoad load);
    void groupNodes();
    void checkNewFlags(const QSet<QString>& added);
    bool hostAvailable() const;
    // The JSON kept under `key` of the services' secure settings, and its
    // replacement; nothing, and no write, without them.
    std::optional<Json> storedJson(const QString& key) const;
    void storeJson(const QString& key, const Json& value) const;
    QString currentLanguage() const;
    std::optional<Json> configValue(const QString& key) const;
    QString apiPath(const char* olderPath, const char* currentPath) const;
    QString countryCodeFor(const QString& userType) const;

    NodeStoreServices services_;
    Json rawNodes_ = Json::array();
    NodeGroups enabledNodes_;
    NodeGroups disabledNodes_;
    QHash<QString, QHash<QString, QString>> regionNames_;
    QHash<QString, int> regionWeights_;
    QSet<QString> regionCodes_;
    std::optional<NodeSelection> selection_;
    QSet<QString> missingFlagRegions_;
    QHash<QString, QHash<QString, QString>> maskedNodeNames_;
    bool testRunning_ = false;
    bool silentTestRunning_ = false;
    // A load asked for while one ran, and what its callers wait on.
    std::optional<NodeListLoad> pendingLoad_;
    std::shared_ptr<Completion> pendingDone_;
};

}  // namespace app
