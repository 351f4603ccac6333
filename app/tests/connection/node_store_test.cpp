// The node store against testing/backend in-process over real HTTPS.

#include "node_store_fixture.h"

#include "foundation/secure_settings.h"

namespace app::testing {
namespace {

class NodeStoreTest : public NodeStoreFixture {};

TEST_F(NodeStoreTest, GroupsTheListByTypeAndRegionWithDroppedRecordsKeptInTheCache)
{
    makeStore();
    load();
    ASSERT_EQ(nodeRequests().size(), 1u);
    const Json params = nodeRequests().front();
    EXPECT_EQ(params["utype"], "vip");
    EXPECT_EQ(params["node_type"], "dnode");
    EXPECT_EQ(params["country_code"], "SG");

    EXPECT_EQ(typesOf(store->enabledNodes()), (QStringList{"free", "free_signup", "regular", "vip"}));
    EXPECT_EQ(regionsOf(store->enabledNodes(), "free"), (QStringList{"SG", "ZZ_lab"}));
    EXPECT_EQ(regionsOf(store->enabledNodes(), "regular"), (QStringList{"tw_taipei"}));
    EXPECT_EQ(regionsOf(store->disabledNodes(), "regular"), (QStringList{"FR"}));
    EXPECT_EQ(regionsOf(store->disabledNodes(), "vip"), (QStringList{"US"}));
    EXPECT_EQ(nodesOfRegion(*regionsOfType(store->enabledNodes(), "free"), "SG")->size(), 2);

    // The untyped node is in the answer and the cache, not in the groups.
    ASSERT_EQ(store->rawNodes().size(), 10u);
    const std::optional<Json> cached = secure_->readJson(QStringLiteral("nodes"));
    ASSERT_TRUE(cached);
    // The cache holds the answer as it came, not the groups, so a later store can group it anew.
    EXPECT_EQ(*cached, store->rawNodes());
    EXPECT_FALSE(cached->back().contains("_utypes")) << "the backend's tags stay on the backend";

    EXPECT_TRUE(askedFlags.contains(QStringLiteral("assets/images/flag/cn.png")));
    // ZZ_lab asks for zz.png: the part before the underscore, in lower case. The fixture reports
    // that file as absent, so zz is remembered as missing and flagAssetPath() returns another path
    // for the region.
    EXPECT_EQ(store->missingFlagRegions(), QSet<QString>{QStringLiteral("zz")});
    EXPECT_EQ(store->flagAssetPath(QStringLiteral("SG")), QStringLiteral("assets/images/flag/sg.png"));
    EXPECT_NE(store->flagAssetPath(QStringLiteral("ZZ_lab")), QStringLiteral("assets/images/flag/zz.png"));

    // The weights come from a load that may still be running when load() returns, so they are
    // waited for.
    ASSERT_TRUE(waitUntil([this] { return store->regionWeights().size() == 5; }));
    EXPECT_EQ(store->regionWeights().value("SG"), 10);
    EXPECT_EQ(store->regionWeights().value("JP"), 2);
    EXPECT_EQ(store->regionWeights().value("US_west"), 0) << "\"15.5\" is no integer";
    EXPECT_EQ(store->regionWeights().value("FR"), 0);
    EXPECT_TRUE(secure_->readJson(QStringLiteral("regionData")));
}

TEST_F(NodeStoreTest, TheOlderFormTakesTheListsOfTheNodeMap)
{
    config["api_version"] = "1";
    makeStore();
    load();
    ASSERT_EQ(nodeRequests("/light/dispatch/v2?cmd=nodev2").size(), 1u);
    EXPECT_TRUE(nodeRequests().empty());
    EXPECT_EQ(store->rawNodes().size(), 10u) << "the non-list entry is left out";
    EXPECT_EQ(regionsOf(store->enabledNodes(), "free"), (QStringList{"SG", "ZZ_lab"}));
}

TEST_F(NodeStoreTest, AFailedAnswerKeepsTheListsAndWithoutAHostTheCacheAnswers)
{
    // Three cases of failure in turn: a refusal in the answer's body, a server error without a
    // healthy host, and a server error with one.
    makeStore();
    load();
    const Json first = store->rawNodes();

    backend().server->pushOverride("/api/v3/node/get", [] {
        backend::Override refusal;
        refusal.data = R"({"status": "fail", "reason": "busy"})";
        return refusal;
    }());
    int changes = 0;
    QObject::connect(store.get(), &NodeStore::changed, [&changes] { ++changes; });
    // Forced, because the list was loaded a moment ago; the log then counts two requests, the
    // first load's and this one's.
    load({.force = true, .reprobeSelection = false, .timeout = std::nullopt});
    EXPECT_EQ(nodeRequests().size(), 2u);
    EXPECT_EQ(store->rawNodes(), first);
    EXPECT_GE(changes, 1) << "a failed load still tells its listeners";

    // A fresh store without a healthy host: the stored list stands in.
    hostUp = false;
    // The new store starts without lists but shares secure_ with the old one, so the list written
    // by the first load is still there.
    makeStore();
    refuseNodeRequests();
    load();
    EXPECT_EQ(store->rawNodes(), first);
    EXPECT_FALSE(store->enabledNodes().empty());

    // With a healthy host the error ends the load with empty lists.
    hostUp = true;
    makeStore();
    refuseNodeRequests();
    load();
    // The cache stands in only without a healthy host, so here the groups stay empty although a
    // list was stored earlier.
    EXPECT_TRUE(store->enabledNodes().empty());
}

TEST_F(NodeStoreTest, TheCountrySentFollowsTheCountryRule)
{
    // The first code is sent unless both settings hide it and the user is no admin; then the
    // second one is. With DE_SG, "US|de" and "DE" both hide DE, so SG goes out, while "ALL" with
    // "US" leaves DE visible in one place and DE goes out. ALL hides any code, case does not
    // matter, and | separates codes. Plain DE has no second code and is sent even when hidden.
    const struct {
        const char* stored;
        bool admin;
        Json settingHidden;
        Json iconHidden;
        const char* sent;
    } rows[] = {
        {"DE_SG", false, nullptr, nullptr, "DE"}, {"DE_SG", false, "ALL", "all", "SG"},
        {"DE_SG", false, "US|de", "DE", "SG"},    {"DE_SG", true, "ALL", "ALL", "DE"},
        {"DE_SG", false, "ALL", nullptr, "DE"},   {"DE_SG", false, "ALL", "US", "DE"},
        {"DE", false, "ALL", "ALL", "DE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        country = makeCountry(QString::fromLatin1(row.stored));
        config = Json::object();
        if (!row.settingHidden.is_null())
            config["country_setting_hidden"] = row.settingHidden;
        if (!row.iconHidden.is_null())
            config["country_icon_hidden"] = row.iconHidden;
        user->modelRoles = row.admin ? QStringList{"admin"} : QStringList{};
        // Built after country and config are set, since makeStore copies the country into the
        // store. The log is cleared afterwards, so it holds this row's request alone.
        makeStore();
        backend().server->clearRequestLog();
        run(store->fetchNodes(std::nullopt, QStringLiteral("t"),
                              row.admin ? QStringLiteral("vip-admin") : QStringLiteral("vip")));
        ASSERT_EQ(nodeRequests().size(), 1u);
        EXPECT_EQ(nodeRequests().front()["country_code"], row.sent);
    }
}

TEST_F(NodeStoreTest, WithoutAnyCountryTheRequestWaitsForTheDetection)
{
    // Nothing stands before _auto, so there is no code to send. The detection takes 50 ms, then
    // found sets SG, and the request goes out with it; the 5 s limit of the load is passed on to
    // the detection.
    country = makeCountry(QStringLiteral("_auto"));
    makeStore();
    load({.force = false, .reprobeSelection = false, .timeout = 5s});
    ASSERT_EQ(detection->runs, 1);
    EXPECT_EQ(detection->timeouts.front(), std::optional<std::chrono::milliseconds>(5s));
    ASSERT_EQ(nodeRequests().size(), 1u);
    EXPECT_EQ(nodeRequests().front()["country_code"], "SG") << "sent after the detection had ended";
    EXPECT_EQ(settings->getString(QStringLiteral("countryCode")), QStringLiteral("SG_auto"));
}

TEST_F(NodeStoreTest, ACountryChangeDuringALoadGivesOneForcedReload)
{
    makeStore();
    // The 150 ms delay and the wait for the log let the country change after SG has been sent and
    // before its answer arrives.
    backend().server->pushOverride("/api/v3/node/get", overrideWith(0, std::nullopt, 150));
    auto loading = store->loadNodeList();
    ASSERT_TRUE(waitUntil([] { return !backend().log().empty(); }));
    // Two calls change the selection, but the running load is followed by one reload, not two.
    country->setAutomatic(false);
    country->setManualCountry(QStringLiteral("DE"));
    run(std::move(loading));
    const std::vector<Json> sent = nodeRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["country_code"], "SG");
    EXPECT_EQ(sent[1]["country_code"], "DE");
    // DE among the free regions comes from the second answer; the answer for SG has just SG and
    // ZZ_lab.
    EXPECT_EQ(regionsOf(store->enabledNodes(), "free"), (QStringList{"SG", "ZZ_lab", "DE"}));
}

TEST_F(NodeStoreTest, ALoadAskedForDuringALoadRunsOnceAfterItWithTheNewUser)
{
    user->signedIn = false;  // a guest at first
    makeStore();
    backend().server->pushOverride("/api/v3/node/get", overrideWith(0, std::nullopt, 150));
    auto first = store->loadNodeList();
    ASSERT_TRUE(waitUntil([] { return !backend().log().empty(); }));
    // The sign-in lands while the guest's list is on its way; two callers ask.
    user->signedIn = true;
    // Both calls fall into the running load and are merged: three loads make two requests, and the
    // second request reads the user anew and sends vip.
    auto second = store->loadNodeList();
    auto third = store->loadNodeList({.force = true, .reprobeSelection = false, .timeout = std::nullopt});
    run(std::move(second));
    run(std::move(third));
    run(std::move(first));
    const std::vector<Json> sent = nodeRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["utype"], "guest");
    EXPECT_EQ(sent[1]["utype"], "vip");
    EXPECT_EQ(regionsOf(store->enabledNodes(), "vip"), (QStringList{"US_west"}));
}

TEST_F(NodeStoreTest, TheFirstRegionLoadFetchesBothLanguagesAndCachesThem)
{
    makeStore();
    // With no cached table there are no code sets to compare, so English and zh_hans are both
    // requested, in that order.
    run(store->loadRegions());
    const std::vector<Json> sent = backend().logOf("/api/v3/node/region");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["params"]["lang"], "en");
    EXPECT_EQ(sent[1]["params"]["lang"], "zh_hans");
    EXPECT_EQ(store->regionNames().value("en").value("ZZ_lab"), QStringLiteral("Lab"));
    EXPECT_EQ(store->regionNames().value("zh_hans").value("DE"), QString::fromUtf8("德国"));
    EXPECT_EQ(store->regionName(QStringLiteral("ZZ_lab"), QStringLiteral("zh_hans")), QStringLiteral("Lab"))
        << "a region named in English only";
    const std::optional<Json> cached = secure_->readJson(QStringLiteral("remoteRegions"));
    ASSERT_TRUE(cached && cached->is_object());
    EXPECT_EQ((*cached)["en"]["SG"], "Singapore");
    EXPECT_EQ((*cached)["zh_hans"]["SG"], "新加坡");
}

TEST_F(NodeStoreTest, OneRegionRequestWhenTheCachedCodeSetsAreEqual)
{
    // Just the codes matter for the comparison: the names are all x, yet one request is enough
    // because en and zh_hans list the same eight codes. The fetched names then replace the x
    // values of en.
    const Json same = {{"SG", "x"}, {"JP", "x"}, {"tw_taipei", "x"}, {"US_west", "x"},
                       {"US", "x"}, {"FR", "x"}, {"ZZ_lab", "x"},    {"DE", "x"}};
    secure_->write(QStringLiteral("remoteRegions"), toQString(Json{{"en", same}, {"zh_hans", same}}.dump()));
    makeStore();
    run(store->loadRegions());
    EXPECT_EQ(backend().logOf("/api/v3/node/region").size(), 1u);
    EXPECT_EQ((*secure_->readJson(QStringLiteral("remoteRegions")))["en"]["SG"], "Singapore");

    // Without a host and without a cache: an empty table, stored as such.
    secure_->remove(QStringLiteral("remoteRegions"));
    hostUp = false;
    settle();
    // Clears what the client remembers of earlier fetches, so the region load is not taken as
    // done. settle() comes first, because its wait relies on the loading flags held there.
    client->registry().clear();
    backend().server->pushOverride("/api/v3/node/region", overrideWith(500));
    makeStore();
    run(store->loadRegions());
    EXPECT_TRUE(store->regionNames().value("en").isEmpty());
    // The failed load stores the language asked for with an empty object, and no zh_hans entry.
    EXPECT_EQ(*secure_->readJson(QStringLiteral("remoteRegions")), (Json{{"en", Json::object()}}));
}

TEST_F(NodeStoreTest, TheStoredSelectionIsCheckedAgainstEveryFreshList)
{
    const auto selectionOf = [](const char* nodeJson) {
        return Json{{"type", "free"}, {"region", "SG"}, {"selected", Json::parse(nodeJson)}};
    };
    const struct {
        const char* name;
        bool signedIn;
        const char* node;
        bool kept;
    } rows[] = {
        {"the same node", true,
         R"({"mode": "free", "id": "sg1", "host": "sg1.hive.test", "ip": "127.0.0.1", "port": "443", "tls_mode": "old"})",
         true},
        {"a new address, signed in", true,
         R"({"mode": "free", "id": "sg1", "host": "sg1.hive.test", "ip": "10.1.1.1", "port": "443"})", false},
        {"a new address, signed out", false,
         R"({"mode": "free", "id": "sg1", "host": "sg1.hive.test", "ip": "10.1.1.1", "port": "443"})", true},
        {"a vanished node", true, R"({"mode": "free", "id": "gone", "host": "g", "ip": "1.1.1.1", "port": "1"})",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        user->signedIn = row.signedIn;
        secure_->write(QStringLiteral("node"), toQString(selectionOf(row.node).dump()));
        settle();
        client->registry().clear();
        makeStore();
        run(store->restoreSelection());
        ASSERT_TRUE(store->selection()) << "nothing to check against before a list";
        load();
        EXPECT_EQ(store->selection().has_value(), row.kept);
        // A dropped selection leaves the storage too, or the next restoreSelection() would bring
        // it back.
        EXPECT_EQ(secure_->readJson(QStringLiteral("node")).has_value(), row.kept);
        if (row.kept) {
            // Neither kept row stores tls, so the value can only have come from the loaded list.
            EXPECT_EQ(store->selection()->selected->tlsMode, QStringLiteral("tls")) << "the fresh engine values";
        }
    }
}

TEST_F(NodeStoreTest, AppliedSelectionsGoToTheEngineAndTheMaskedNamesAreRestored)
{
    // The vip entry is a number instead of a table of names; it is read as an empty table and does
    // not spoil the free entry.
    secure_->write(QStringLiteral("maskedNoded"), QStringLiteral(R"({"free": {"Singapore 1": "1"}, "vip": 3})"));
    makeStore();
    run(store->restoreSelection());
    EXPECT_EQ(store->maskedNodeNames().value("free").value("Singapore 1"), QStringLiteral("1"));
    EXPECT_TRUE(store->maskedNodeNames().value("vip").isEmpty());

    load();
    const NodeRecord node = nodesOfRegion(*regionsOfType(store->enabledNodes(), "free"), "SG")->front();
    EXPECT_TRUE(run(store->applySelection(QStringLiteral("free"), QStringLiteral("SG"), node)));
    ASSERT_EQ(vpn->hives.size(), 1u);
    EXPECT_EQ(vpn->hives.front()["host"], "sg1.hive.test");
    EXPECT_EQ((*secure_->readJson(QStringLiteral("node")))["selected"]["id"], "sg1");

    // Clearing undoes what applying did: the VPN is turned off, the stored entry is removed, and
    // the last change reported carries no selection.
    run(store->clearSelection());
    EXPECT_FALSE(store->selection());
    EXPECT_EQ(vpn->turnOffs, 1);
    EXPECT_FALSE(secure_->readJson(QStringLiteral("node")));
    ASSERT_GE(vpn->changes.size(), 2u);
    EXPECT_FALSE(vpn->changes.back());
}

}  // namespace
}  // namespace app::testing
