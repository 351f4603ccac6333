/*
 * Gives node store tests a store wired to fakes they can steer. SetUp signs in a vip user and puts
 * the country at SG, makeStore builds a store from the fixture's members, and load runs a list
 * load to its end. Tests then read the backend's request log, the recording VPN side or the
 * groups. Some services are lambdas that look at a member on each call and others are copied into
 * the store, so a replaced country needs a new makeStore. Loads and detections can outlive the
 * call that began them; settle waits for them before a store is dropped.
 */
#pragma once

// A node store over testing/backend in-process (real HTTPS), with a VPN
// side that records what the store asks of it and a country detection that
// ends on a later turn of the loop.

#include "connection/node_store.h"

#include "backend_fixture.h"
#include "harness/fake_user_account.h"

#include "connection/country_selection.h"

#include <qcoro/qcorotimer.h>

namespace app::testing {

using namespace std::chrono_literals;

class RecordingNodeVpn final : public NodeStoreVpn {
public:
    bool isTunneled() const override { return tunneled; }
    // Ends without suspending, so the node is recorded by the time the call returns.
    QCoro::Task<> setHive(Json node) override
    {
        hives.push_back(std::move(node));
        co_return;
    }
    QCoro::Task<> turnOff() override
    {
        ++turnOffs;
        co_return;
    }
    // Keeps the new selection alone; an empty entry in changes means that nothing is selected any
    // more.
    void onNodeSelectionChanged(const std::optional<Json>&, const std::optional<Json>& selected) override
    {
        changes.push_back(selected);
    }

    bool tunneled = false;
    std::vector<Json> hives;
    std::vector<std::optional<Json>> changes;
    int turnOffs = 0;
};

// A public-IP detection that ends on a later turn of the loop, after a
// short wait, and then reports its country.
class LateDetection final : public CountryDetection {
public:
    QCoro::Task<> detectCountryOnce(std::optional<std::chrono::milliseconds> timeout) override
    {
        ++runs;
        ++running;
        timeouts.push_back(timeout);
        co_await QCoro::sleepFor(50ms);
        // Set back in the same turn that calls found, so whoever polls running from the loop sees
        // zero only after the country has been reported.
        --running;
        if (found)
            found();
    }

    int running = 0;

    std::function<void()> found;
    int runs = 0;
    std::vector<std::optional<std::chrono::milliseconds>> timeouts;
};

// A region test that selects nothing and ends at once.
class IdleRegionTest final : public RegionTest {
public:
    QCoro::Task<> selectWithTest(NodeStore&, QString, QString, QList<NodeRecord>, bool) override { co_return; }
    QCoro::Task<> selectRegion(NodeStore&, QString, QString, QList<NodeRecord>) override { co_return; }
    void reprobeSelection(NodeStore&) override {}
};

class NodeStoreFixture : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        user->signedIn = true;
        user->plan = QStringLiteral("vip");
        user->userToken = QStringLiteral("token-1");
        country = makeCountry(QStringLiteral("SG_auto"));
        // Looks up country when it is called, so a test that replaces the selection gets the
        // detected SG in the new one.
        detection->found = [this] { country->setCountry(QStringLiteral("SG")); };
    }

    std::shared_ptr<CountrySelection> makeCountry(const QString& stored)
    {
        // Stored before the selection is built, so that it is there to be read from the start.
        settings->setString(QStringLiteral("countryCode"), stored);
        CountrySelectionServices services;
        services.settings = settings;
        services.dropNodeListStamps = [this] { client->markFetched(QStringLiteral("node_list"), true); };
        return std::make_shared<CountrySelection>(std::move(services));
    }

    void TearDown() override
    {
        // Needs client and detection, so it runs before the base class is torn down; the store
        // goes in between, once nothing writes to it.
        settle();
        store.reset();
        BackendFixture::TearDown();
    }

    // Waits for the loads a store started without awaiting them, so that
    // none outlives the store it writes to.
    void settle()
    {
        // A reference, so each poll sees the present flags; a key that is missing counts as not
        // loading.
        const QHash<QString, bool>& loading = client->registry().loading;
        waitUntil([&loading, this] {
            return detection->running == 0 && !loading.value(QStringLiteral("node_list"))
                && !loading.value(QStringLiteral("node_regions"))
                && !loading.value(QStringLiteral("node_regions_misc"));
        });
    }

    NodeStore& makeStore()
    {
        // The assignment below drops the previous store, whose loads must have ended by then.
        settle();
        NodeStoreServices services;
        services.client = client;
        // Copied now: a test that sets a new country must do so before makeStore, while hostUp,
        // masking, config and askedFlags are reached through this at call time.
        services.country = country;
        services.vpn = vpn;
        services.detection = detection;
        services.hostAvailable = [this] { return hostUp; };
        services.pageContextExists = [] { return true; };
        services.user = [this] { return user.get(); };
        services.language = [] { return QStringLiteral("en"); };
        services.configValue = [this](const QString& key) -> std::optional<Json> {
            const auto found = config.find(key.toStdString());
            return found == config.end() ? std::nullopt : std::optional<Json>(*found);
        };
        services.assetExists = [this](const QString& path) {
            askedFlags.append(path);
            // Each flag exists but the one for zz, which gives the tests one region without a
            // picture.
            return !path.endsWith(QStringLiteral("/zz.png"));
        };
        services.regionMasking = [this] { return masking; };
        services.regionTest = regionTest;
        services.prober = nodeProber;
        services.secure = secure_;
        store = std::make_shared<NodeStore>(std::move(services));
        return *store;
    }

    void load(NodeListLoad options = {}) { run(store->loadNodeList(options)); }

    // Server errors for the next node requests, retries included.
    static void refuseNodeRequests()
    {
        for (int i = 0; i < 4; ++i)
            backend().server->pushOverride("/api/v3/node/get", overrideWith(500));
    }

    // The node/get requests of the log, by their parameters.
    std::vector<Json> nodeRequests(const std::string& path = "/api/v3/node/get") const
    {
        std::vector<Json> params;
        for (const Json& line : backend().logOf(path))
            params.push_back(line["params"]);
        return params;
    }

    static QStringList regionsOf(const NodeGroups& groups, const QString& type)
    {
        QStringList codes;
        // A type that is not in the groups gives a null pointer here and so an empty list;
        // otherwise the codes keep the order of the groups.
        if (const RegionNodes* regions = regionsOfType(groups, type))
            for (const auto& [code, nodes] : *regions)
                codes.append(code);
        return codes;
    }

    static QStringList typesOf(const NodeGroups& groups)
    {
        QStringList types;
        for (const auto& [type, regions] : groups)
            types.append(type);
        return types;
    }

    std::shared_ptr<FakeUserAccount> user = std::make_shared<FakeUserAccount>();
    std::shared_ptr<RecordingNodeVpn> vpn = std::make_shared<RecordingNodeVpn>();
    std::shared_ptr<LateDetection> detection = std::make_shared<LateDetection>();
    std::shared_ptr<CountrySelection> country;
    std::shared_ptr<RegionTest> regionTest = std::make_shared<IdleRegionTest>();
    // Null unless a test sets it before makeStore.
    std::shared_ptr<NodeProber> nodeProber;
    std::shared_ptr<NodeStore> store;
    Json config = Json::object();
    QStringList askedFlags;
    bool hostUp = true;
    bool masking = false;
};

}  // namespace app::testing
