/*
 * Keeps the node list, the region names and weights and the current selection, and stores each of
 * them for the next start. `loadNodeList` fetches the list, groups it by type and region, checks
 * the selection against it, then starts the names and the weights without waiting. The client's
 * fetch registry holds the loading flags, and the one for the list lets a second request queue
 * behind the running load. Selection changes pass through `setSelection`, which informs analytics
 * and the VPN side. Stored answers are read when a request fails and no API host is healthy.
 */
#include "connection/node_store.h"

#include "backend/api_client.h"
#include "backend/api_exception.h"
#include "backend/message_exception.h"
#include "connection/country_selection.h"
#include "connection/public_address.h"
#include "foundation/asset_paths.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/secure_settings.h"
#include "foundation/startup.h"
#include "foundation/user_account.h"
#include "foundation/value_helpers.h"

#include <QPointer>

namespace app {

namespace {

const QString nodeListKey = QStringLiteral("node_list");
const QString regionsKey = QStringLiteral("node_regions");
// Appended to `regionsKey` for the weights, giving "node_regions_misc", so names and weights have
// separate loading flags and stamps.
const QString extrasSuffix = QStringLiteral("_misc");
const QString genericFlag = QStringLiteral("assets/images/alias/{{source}}/flag.png");

// Groups are lists of pairs, searched from the front, which keeps the order in which keys first
// appeared. The pointer reaches into `groups` and may dangle once entries are added or cleared.
template <typename Groups>
auto* findEntry(Groups& groups, const QString& key)
{
    for (auto& entry : groups)
        if (entry.first == key)
            return &entry.second;
    // The cast gives null the same pointer type as the return above, which `auto*` deduction
    // requires.
    return static_cast<decltype(&groups.front().second)>(nullptr);
}

// Finds the entry or appends an empty one at the end, so a new key never moves the existing ones
// in the order.
template <typename Groups, typename Value>
auto& entryOf(Groups& groups, const QString& key)
{
    if (auto* found = findEntry(groups, key))
        return *found;
    groups.emplace_back(key, Value{});
    return groups.back().second;
}

QList<NodeRecord>& listOf(NodeGroups& groups, const QString& type, const QString& region)
{
    RegionNodes& regions = entryOf<NodeGroups, RegionNodes>(groups, type);
    return entryOf<RegionNodes, QList<NodeRecord>>(regions, region);
}

QHash<QString, QString> textTable(const Json& map)
{
    QHash<QString, QString> table;
    // Anything but an object gives an empty table, so a malformed answer or stored text reads as
    // "no names".
    if (!map.is_object())
        return table;
    for (const auto& [key, value] : map.items())
        table.insert(toQString(key), textOf(value));
    return table;
}

Json jsonTable(const QHash<QString, QString>& table)
{
    Json map = Json::object();
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        map[it.key().toStdString()] = it.value().toStdString();
    return map;
}

QSet<QString> keysOf(const Json& map)
{
    QSet<QString> keys;
    for (const auto& [key, value] : map.items())
        keys.insert(toQString(key));
    return keys;
}

}  // namespace

// Null when the type is absent. The pointer is good only until `groupNodes` rebuilds the groups,
// so copy what has to survive a `co_await`.
const RegionNodes* regionsOfType(const NodeGroups& groups, const QString& type)
{
    return findEntry(groups, type);
}

const QList<NodeRecord>* nodesOfRegion(const RegionNodes& regions, const QString& region)
{
    return findEntry(regions, region);
}

// `restoreSelection` reads these three keys back under the same names.
Json NodeSelection::toJson() const
{
    return Json{{"type", type.toStdString()},
                {"region", region.toStdString()},
                {"selected", selected ? selected->toJson() : Json()}};
}

NodeStore::NodeStore(NodeStoreServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

NodeStore::~NodeStore() = default;

QCoro::Task<bool> NodeStore::probeNode(std::shared_ptr<NodeRecord> node, ProbeAnswer onAnswer, ProbeFailed onFailure,
                                       bool allowStatusAddress)
{
    // Without a prober neither callback is called; the false result is the only sign.
    if (!services_.prober)
        co_return false;
    co_return co_await services_.prober->probeNode(std::move(node), std::move(onAnswer), std::move(onFailure),
                                                   allowStatusAddress);
}

void NodeStore::setMaskedNodeNames(QHash<QString, QHash<QString, QString>> names)
{
    maskedNodeNames_ = std::move(names);
}

QString NodeStore::regionName(const QString& code, const QString& language) const
{
    // Tries the asked language, then one other: the first app language falls back to the second,
    // and any other falls back to the first. A code with no name in either is shown as it is.
    for (const QString& lang : {language, language == appLanguages[0] ? appLanguages[1] : appLanguages[0]}) {
        const QString name = regionNames_.value(lang).value(code);
        if (!name.isEmpty())
            return name;
    }
    return code;
}

std::optional<Json> NodeStore::selectedNode() const
{
    if (!selection_ || !selection_->selected)
        return std::nullopt;
    return selection_->selected->toJson();
}

QString NodeStore::flagKeyOf(const QString& code)
{
    return regionKeyOf(code, true);
}

QString NodeStore::flagAssetPath(const QString& code) const
{
    const QString key = flagKeyOf(code);
    // Looked up by flag key, not by code, so codes that share a key also share the fallback
    // picture.
    if (regionMaskingOn() || missingFlagRegions_.contains(key))
        return resolveIconAsset(genericFlag);
    return QStringLiteral("assets/images/flag/") + key + QStringLiteral(".png");
}

void NodeStore::markFlagMissing(const QString& code)
{
    const QString key = flagKeyOf(code);
    // A repeated report ends here. Without this, a view that reports the missing flag each time it
    // handles `changed` would set off an endless round.
    if (missingFlagRegions_.contains(key))
        return;
    missingFlagRegions_.insert(key);
    Q_EMIT changed();
}

bool NodeStore::hostAvailable() const
{
    return services_.hostAvailable && services_.hostAvailable();
}

std::optional<Json> NodeStore::storedJson(const QString& key) const
{
    // Without secure settings nothing is read, and `storeJson` drops what it is given.
    return services_.secure ? services_.secure->readJson(key) : std::nullopt;
}

void NodeStore::storeJson(const QString& key, const Json& value) const
{
    if (services_.secure)
        services_.secure->write(key, toQString(value.dump()));
}

QString NodeStore::currentLanguage() const
{
    return services_.language ? services_.language() : appLanguages[0];
}

std::optional<Json> NodeStore::configValue(const QString& key) const
{
    return services_.configValue ? services_.configValue(key) : std::nullopt;
}

QString NodeStore::apiPath(const char* olderPath, const char* currentPath) const
{
    // A missing or null "api_version" goes in as an empty text, and when no path is selected the
    // current one is used.
    const std::optional<Json> mode = configValue(QStringLiteral("api_version"));
    return selectApiPath(QString::fromLatin1(olderPath), QString::fromLatin1(currentPath),
                         mode && !mode->is_null() ? textOf(*mode) : QString())
        .value_or(QString::fromLatin1(currentPath));
}

// --- The node list -------------------------------------------------------

QCoro::Task<> NodeStore::loadNodeList(NodeListLoad load)
{
    if (services_.client->registry().loading.value(nodeListKey, false)) {
        // The running load answers for an older token, type or country:
        // this request runs after it, once, merged with any others.
        if (pendingLoad_) {
            // Force sticks: if any merged request was forced, the joint load is too. The timeout
            // and the re-probe wish come from the latest request.
            load.force = load.force || pendingLoad_->force;
        }
        pendingLoad_ = load;
        if (!pendingDone_)
            pendingDone_ = std::make_shared<Completion>();
        // A local share is needed, because `loadOnce` moves `pendingDone_` away before it
        // completes it. All callers merged into this request wait on the same object.
        const std::shared_ptr<Completion> done = pendingDone_;
        co_await done->done();
        co_return;
    }
    co_await loadOnce(load);
}

// One load from start to end, to be entered only while no list load is running. It ends by running
// the queued request, or a repeat for a changed country, through itself.
QCoro::Task<> NodeStore::loadOnce(NodeListLoad load)
{
    RefreshQuery query;
    query.useServerStamp = !load.force;
    query.skipWithoutServerStamp = false;
    bool regionsChanged = false;
    if (!services_.client->needsRefresh(nodeListKey, query)) {
        // The list is fresh, but the user may have signed in or out since, so the selection is
        // still checked.
        co_await revalidateSelection(load.reprobeSelection);
    } else {
        FetchRegistry& registry = services_.client->registry();
        // Set before the first `co_await`, so a request that arrives during any of the waits below
        // is queued. Both the normal path and the catch must clear it, or later loads would wait
        // for good.
        registry.loading.insert(nodeListKey, true);
        std::optional<NodeListLoad> followUp;
        try {
            QString token;
            QString userType;
            UserAccount* user = services_.user ? services_.user() : nullptr;
            // Without a page context or a user, the request goes out with an empty token and type.
            if (user && services_.pageContextExists && services_.pageContextExists()) {
                token = user->token();
                userType = user->statusWord();
                // `countryCodeFor` looks for this ending, so the two texts must stay the same.
                if (user->hasRole(QStringLiteral("admin")))
                    userType += QStringLiteral("-admin");
            }
            CountrySelection& country = *services_.country;
            if (services_.detection) {
                // With an automatic country and none set yet, the request needs the detection's
                // result and waits for it. Otherwise a missing detected country is looked up on
                // the side and does not hold the list up.
                if (country.manualCountry().isEmpty() && country.countryAutomatic())
                    co_await services_.detection->detectCountryOnce(load.timeout);
                else if (country.detectedCountry().isEmpty())
                    runGuarded(services_.detection->detectCountryOnce(std::nullopt));
            }
            // Taken after the detection, which may itself change the country. The comparison
            // further down then sees only changes made while the request and the checks ran.
            const QString askedCountry = country.manualCountry();
            rawNodes_ = co_await fetchNodes(load.timeout, token, userType);
            storeJson(QStringLiteral("nodes"), rawNodes_);
            services_.client->markFetched(nodeListKey);
            const QSet<QString> oldCodes = regionCodes_;
            groupNodes();
            // The first load does not count as a change, since there were no codes before. Going
            // from {a, b} to {b, c} does: the names are then loaded with force, and only c has its
            // flag checked.
            regionsChanged = regionCodes_ != oldCodes && !oldCodes.isEmpty();
            checkNewFlags(regionCodes_ - oldCodes);
            co_await revalidateSelection(load.reprobeSelection);
            // Cleared only after the selection check, which can wait too; until then new requests
            // must still queue.
            registry.loading.insert(nodeListKey, false);
            if (country.manualCountry() != askedCountry && !country.manualCountry().isEmpty())
                followUp = NodeListLoad{true, load.reprobeSelection, load.timeout};
        } catch (const std::exception& error) {
            // Callers are not told of a failure: it is logged, and the queued request still runs
            // below.
            appLog(QStringLiteral("NodeStore error handle: ") + QString::fromUtf8(error.what()));
            registry.loading.insert(nodeListKey, false);
        }
        if (pendingLoad_) {
            NodeListLoad asked = *pendingLoad_;
            // The country changed during this load, so the queued request must fetch again even if
            // it was not forced; its own timeout and re-probe wish are kept.
            if (followUp)
                asked.force = true;
            followUp = asked;
        }
        if (followUp) {
            // Both members are emptied before the next load starts, so requests that arrive during
            // it form a new queue instead of joining a finished one.
            pendingLoad_.reset();
            const std::shared_ptr<Completion> done = std::move(pendingDone_);
            co_await loadOnce(*followUp);
            // Wakes the waiting callers only after the load made for them has ended.
            if (done)
                done->complete();
        } else {
            Q_EMIT changed();
        }
    }
    runGuarded(loadRegions(std::nullopt, regionsChanged, load.timeout));
    runGuarded(loadRegionWeights());
}

QString NodeStore::countryCodeFor(const QString& userType) const
{
    const CountrySelection& country = *services_.country;
    const QString& detected = country.detectedCountry();
    // The detected country replaces the chosen one only if it is known, differs, the user is no
    // admin and both settings are on for the country. In all other cases the chosen one is sent,
    // even if empty.
    if (!detected.isEmpty() && detected != country.manualCountry() && !userType.endsWith(QStringLiteral("-admin"))
        && country.isConfigOnForCountry(configValue(QStringLiteral("country_setting_hidden")))
        && country.isConfigOnForCountry(configValue(QStringLiteral("country_icon_hidden"))))
        return detected;
    return country.manualCountry();
}

QCoro::Task<Json> NodeStore::fetchNodes(std::optional<std::chrono::milliseconds> timeout, QString token,
                                        QString userType)
{
    const char* olderPath = "/light/dispatch/v2?cmd=nodev2";
    const QString path = apiPath(olderPath, "/api/v3/node/get");
    RequestOptions options;
    options.params = Json{{"token", token.toStdString()},
                          {"utype", userType.toStdString()},
                          {"node_type", "dnode"},
                          {"country_code", countryCodeFor(userType).toStdString()}};
    if (timeout)
        options.timeout = *timeout;
    const ApiResult result = co_await services_.client->request(path, options);
    if (result.ok()) {
        const Json& data = result.data();
        // A refusal inside a good HTTP answer is raised with its reason and does not lead to the
        // cached list.
        if (!data.is_object() || data.value("status", Json()) != "ok")
            throw MessageException(data.is_object() && data.contains("reason") ? textOf(data["reason"]) : QString());
        Json nodes = Json::array();
        // The older answer maps each type to a list, the newer one is a single list. {"x": [1, 2],
        // "y": [3]} becomes [1, 2, 3]; the type keys are dropped, so each node must carry its own
        // type.
        if (path == QLatin1String(olderPath)) {
            if (data.contains("node") && data["node"].is_object())
                for (const auto& [type, value] : data["node"].items())
                    if (value.is_array())
                        nodes.insert(nodes.end(), value.begin(), value.end());
        } else if (data.contains("node_list") && data["node_list"].is_array()) {
            nodes = data["node_list"];
        }
        co_return nodes;
    }
    // With a healthy host the failure is a real answer and is raised. Only without one does the
    // stored list stand in, and if there is none the error is raised as well.
    if (!hostAvailable()) {
        if (const std::optional<Json> cached = storedJson(QStringLiteral("nodes")); cached && cached->is_array())
            co_return *cached;
    }
    throw ApiException(result.error()->map, services_.client->requestLocale());
}

void NodeStore::groupNodes()
{
    enabledNodes_.clear();
    disabledNodes_.clear();
    QSet<QString> codes;
    for (const Json& element : rawNodes_) {
        if (!element.is_object())
            continue;
        NodeRecord node = NodeRecord::fromJson(element);
        // A node without a type or a region has no place in the groups and is left out.
        if (!node.type || !node.region)
            continue;
        // Disabled nodes count too, so a region whose nodes are all disabled still keeps its code.
        codes.insert(*node.region);
        listOf(node.disabled ? disabledNodes_ : enabledNodes_, *node.type, *node.region).append(std::move(node));
    }
    regionCodes_ = std::move(codes);
}

void NodeStore::checkNewFlags(const QSet<QString>& added)
{
    // Only adds to the set. Without an asset check nothing is marked here, and a missing picture
    // is learned through `markFlagMissing`.
    for (const QString& code : added) {
        const QString key = flagKeyOf(code);
        const QString path = QStringLiteral("assets/images/flag/") + key + QStringLiteral(".png");
        if (services_.assetExists && !services_.assetExists(path))
            missingFlagRegions_.insert(key);
    }
}

// --- Regions -------------------------------------------------------------

QCoro::Task<> NodeStore::loadRegions(std::optional<QString> language, bool force,
                                     std::optional<std::chrono::milliseconds> timeout, std::shared_ptr<Json> cache)
{
    // Loads the names of one language, then calls itself for the app languages whose stored names
    // cover other regions. The first call creates `cache` and the nested ones fill it, so storage
    // is written once at the end.
    const QString lang = language.value_or(currentLanguage());
    RefreshQuery query;
    query.group = lang;
    query.skipWithoutServerStamp = !force;
    if (!services_.client->needsRefresh(regionsKey, query))
        co_return;
    // Started without waiting: the store may be gone when the answer comes.
    const QPointer<NodeStore> self(this);
    // `registry` is a reference into the client. Holding the client keeps it valid when the store
    // is destroyed during a wait.
    const std::shared_ptr<ApiClient> client = services_.client;
    FetchRegistry& registry = client->registry();
    registry.loading.insert(regionsKey, true);
    try {
        const QHash<QString, QString> names = co_await fetchRegionNames(lang, timeout);
        if (!self) {
            // The registry outlives the store, so the flag is cleared even when nobody is left to
            // take the names.
            registry.loading.insert(regionsKey, false);
            co_return;
        }
        regionNames_.insert(lang, names);
        services_.client->markFetched(regionsKey, false, QString(), lang);
        // Cleared before the nested calls below, which use the same flag for their own requests.
        registry.loading.insert(regionsKey, false);
        Q_EMIT changed();

        const bool outermost = !cache;
        if (outermost)
            // Nothing stored yet is an empty cache; a stored text that is no
            // JSON object is not one.
            cache = std::make_shared<Json>(storedJson(QStringLiteral("remoteRegions")).value_or(Json::object()));
        if (cache->is_object()) {
            (*cache)[lang.toStdString()] = jsonTable(names);
            if (hostAvailable()) {
                const QSet<QString> fetched(names.keyBegin(), names.keyEnd());
                for (const QString& other : appLanguages) {
                    const Json entry = cache->value(other.toStdString(), Json());
                    // Only the region codes are compared. If the fetched names have {a, b} and the
                    // other language has {a}, that language is loaded again; differing texts alone
                    // cause no load.
                    if (entry.is_object() && keysOf(entry) == fetched)
                        continue;
                    // The nested call catches its own errors, so a language that fails keeps its
                    // old entry and the loop goes on.
                    co_await loadRegions(other, false, timeout, cache);
                    if (!self)
                        co_return;
                }
            }
        } else {
            // A stored value that is no object cannot be extended, so it is replaced by all the
            // names in memory.
            Json all = Json::object();
            for (auto it = regionNames_.cbegin(); it != regionNames_.cend(); ++it)
                all[it.key().toStdString()] = jsonTable(it.value());
            *cache = std::move(all);
        }
        if (outermost)
            storeJson(QStringLiteral("remoteRegions"), *cache);
    } catch (const std::exception& error) {
        appLog(QStringLiteral("NodeStore error handle: ") + QString::fromUtf8(error.what()));
        registry.loading.insert(regionsKey, false);
    }
}

QCoro::Task<QHash<QString, QString>> NodeStore::fetchRegionNames(QString language,
                                                                 std::optional<std::chrono::milliseconds> timeout)
{
    RequestOptions options;
    options.lang = language;
    if (timeout)
        options.timeout = *timeout;
    const ApiResult result =
        co_await services_.client->request(apiPath("/api/all/node_region", "/api/v3/node/region"), options);
    if (result.ok())
        co_return textTable(result.data());
    // Unlike the node list, a failure without a healthy host is not raised here: the stored names
    // of this language are used, or an empty table, and `regionName` then shows the codes.
    if (hostAvailable())
        throw ApiException(result.error()->map, services_.client->requestLocale());
    const std::optional<Json> cached = storedJson(QStringLiteral("remoteRegions"));
    if (cached && cached->is_object() && cached->value(language.toStdString(), Json()).is_object())
        co_return textTable((*cached)[language.toStdString()]);
    co_return QHash<QString, QString>{};
}

QCoro::Task<> NodeStore::loadRegionWeights()
{
    RefreshQuery query;
    query.suffix = extrasSuffix;
    if (!services_.client->needsRefresh(regionsKey, query))
        co_return;
    const QPointer<NodeStore> self(this);
    // Same protection as in `loadRegions`: the client is held for the registry, and the store is
    // checked after the wait.
    const std::shared_ptr<ApiClient> client = services_.client;
    FetchRegistry& registry = client->registry();
    const QString flag = regionsKey + extrasSuffix;
    registry.loading.insert(flag, true);
    try {
        const Json extras = co_await fetchRegionExtras();
        if (!self) {
            registry.loading.insert(flag, false);
            co_return;
        }
        storeJson(QStringLiteral("regionData"), extras);
        services_.client->markFetched(regionsKey, false, extrasSuffix);
        registry.loading.insert(flag, false);
        QHash<QString, int> weights;
        if (extras.is_object())
            for (const auto& [code, entry] : extras.items()) {
                // A region without a usable entry weighs 0, and so does a text that is no whole
                // number: "12" gives 12, "abc" gives 0.
                const Json weight = entry.is_object() ? entry.value("weight", Json("0")) : Json("0");
                weights.insert(toQString(code), textOf(weight).toInt());
            }
        // The table is replaced as a whole, so a region absent from the answer loses its old
        // weight.
        regionWeights_ = std::move(weights);
        Q_EMIT changed();
    } catch (const std::exception& error) {
        appLog(QStringLiteral("NodeStore error handle: ") + QString::fromUtf8(error.what()));
        registry.loading.insert(flag, false);
    }
}

QCoro::Task<Json> NodeStore::fetchRegionExtras()
{
    const ApiResult result = co_await services_.client->request(
        apiPath("/api/all/node_region/miscellaneous", "/api/v3/node/region/miscellaneous"));
    if (result.ok()) {
        const Json& data = result.data();
        co_return data.is_object() ? data : Json::object();
    }
    if (hostAvailable())
        throw ApiException(result.error()->map, services_.client->requestLocale());
    const std::optional<Json> cached = storedJson(QStringLiteral("regionData"));
    co_return cached && cached->is_object() ? *cached : Json::object();
}

// --- The selection -------------------------------------------------------

void NodeStore::setSelection(std::optional<NodeSelection> selection)
{
    // Has to be read before the assignment below, as the VPN side is given both the old and the
    // new node.
    const std::optional<Json> replaced = selectedNode();
    selection_ = std::move(selection);
    const std::optional<Json> selected = selectedNode();
    if (services_.setAnalyticsDefaults) {
        const NodeRecord* node = selection_ && selection_->selected ? &*selection_->selected : nullptr;
        // Null is sent for a missing name or type, so the values of the previous node do not
        // remain as defaults.
        services_.setAnalyticsDefaults(
            Json{{"node_name", node && node->name ? Json(node->name->toStdString()) : Json()},
                 {"node_type", node && node->type ? Json(node->type->toStdString()) : Json()}});
    }
    if (services_.vpn)
        services_.vpn->onNodeSelectionChanged(replaced, selected);
}

QCoro::Task<bool> NodeStore::applySelection(QString type, QString region, NodeRecord node)
{
    try {
        // Copied out first, because `node` is moved into the selection on the next line.
        const Json engineNode = node.toJson();
        setSelection(NodeSelection{type, region, std::move(node)});
        if (services_.vpn)
            co_await services_.vpn->setHive(engineNode);
        // The selection may have been cleared or replaced while the engine call was awaited. What
        // is stored is the one in force now, and a cleared one is not written back.
        if (selection_)
            storeJson(QStringLiteral("node"), selection_->toJson());
        Q_EMIT changed();
        co_return true;
    } catch (const std::exception& error) {
        appLog(QStringLiteral("NodeStore error handle: ") + QString::fromUtf8(error.what()));
        co_return false;
    }
}

QCoro::Task<> NodeStore::clearSelection()
{
    // Without a healthy API host the list may be stale: the selection stays.
    if (!hostAvailable())
        co_return;
    // Not waited for, so the selection is gone at once and not only when the tunnel is down.
    if (services_.vpn)
        runGuarded(services_.vpn->turnOff());
    setSelection(std::nullopt);
    if (services_.secure)
        services_.secure->remove(QStringLiteral("node"));
    Q_EMIT changed();
}

// Checks the selection against the current groups: it is kept and refreshed, cleared, or cleared
// with a new pick in the same region. `reprobe` permits a probe or a region test afterwards.
QCoro::Task<> NodeStore::revalidateSelection(bool reprobe, bool clearWhenEmpty)
{
    if (!selection_)
        co_return;
    const QString type = selection_->type;
    const RegionNodes* enabledOfType = regionsOfType(enabledNodes_, type);
    // A copy on purpose: the pointers taken below must survive the waits, during which the groups
    // can be rebuilt.
    const RegionNodes enabled = enabledOfType ? *enabledOfType : RegionNodes{};
    RegionNodes candidates = enabled;
    bool signedIn = false;
    UserAccount* user = services_.user ? services_.user() : nullptr;
    // With a page context, only a signed-in user's node is probed again;
    // no user counts as signed out.
    if (services_.pageContextExists && services_.pageContextExists()) {
        // Admins may keep a disabled node, so those join the candidates. `enabled` stays without
        // them, and the region test further down uses only that.
        if (user && user->hasRole(QStringLiteral("admin")))
            if (const RegionNodes* disabled = regionsOfType(disabledNodes_, type))
                for (const auto& [region, nodes] : *disabled)
                    entryOf<RegionNodes, QList<NodeRecord>>(candidates, region).append(nodes);
        signedIn = user && user->isSignedIn();
        reprobe = reprobe && signedIn;
    }
    if (candidates.empty()) {
        // `restoreSelection` passes false, because at startup an empty group may just mean that no
        // list has been loaded yet.
        if (clearWhenEmpty)
            co_await clearSelection();
        co_return;
    }
    const QString region = selection_->region;
    const QList<NodeRecord>* inRegion = nodesOfRegion(candidates, region);
    if (!inRegion || !selection_->selected) {
        co_await clearSelection();
        co_return;
    }
    const NodeRecord* found = nullptr;
    for (const NodeRecord& node : *inRegion)
        if (sameNode(node, *selection_->selected) || (!signedIn && node.id == selection_->selected->id)) {
            found = &node;
            break;
        }
    const QList<NodeRecord>* enabledInRegion = nodesOfRegion(enabled, region);
    if (!found) {
        co_await clearSelection();
        // Not waited for: the load ends while the region test runs.
        if (reprobe && !testRunning_ && enabledInRegion && !enabledInRegion->isEmpty() && services_.regionTest)
            runGuarded(services_.regionTest->selectRegion(*this, type, region, *enabledInRegion));
        co_return;
    }
    NodeRecord& selected = *selection_->selected;
    selected.takeEngineValues(*found);
    // When a node has been switched on or off, the fresh record is applied in full, which also
    // sends it to the engine and stores it.
    if (signedIn && found->disabled != selected.disabled) {
        selected.disabled = found->disabled;
        co_await applySelection(type, region, *found);
    }
    // `selection_` is examined again because `applySelection` waits, and the selection can be
    // cleared or replaced meanwhile. A disabled node is not probed.
    if (reprobe && !testRunning_ && selection_ && selection_->selected && !selection_->selected->disabled
        && services_.regionTest)
        services_.regionTest->reprobeSelection(*this);
}

QCoro::Task<> NodeStore::restoreSelection()
{
    try {
        const std::optional<Json> stored = storedJson(QStringLiteral("node"));
        if (stored && stored->is_object() && stored->contains("selected")) {
            NodeSelection selection;
            selection.type = stored->contains("type") ? textOf((*stored)["type"]) : QString();
            selection.region = stored->contains("region") ? textOf((*stored)["region"]) : QString();
            selection.selected = NodeRecord::fromJson((*stored)["selected"]);
            // Set before the check, since `revalidateSelection` works on the current selection and
            // returns at once without one.
            setSelection(std::move(selection));
            co_await revalidateSelection(true, false);
            Q_EMIT changed();
        }
    } catch (const std::exception& error) {
        appLog(QStringLiteral("NodeStore error handle: ") + QString::fromUtf8(error.what()));
    }
    // Outside the try block, so the masked names are read even when restoring the selection
    // failed.
    QHash<QString, QHash<QString, QString>> masked;
    const std::optional<QString> text =
        services_.secure ? services_.secure->read(QStringLiteral("maskedNoded")) : std::nullopt;
    if (text) {
        // With exceptions off, a broken text gives a discarded value that is no object, and the
        // table stays empty.
        const Json table = Json::parse(text->toStdString(), nullptr, false);
        if (table.is_object())
            for (const auto& [type, names] : table.items())
                masked.insert(toQString(type), textTable(names));
    }
    maskedNodeNames_ = std::move(masked);
}

}  // namespace app
