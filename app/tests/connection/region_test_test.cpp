// The region test on the fake clock with scripted probes: which node a
// region's answers lead to, when, and what the tunnel, the overlay and the
// page see on the way. The store under it is loaded from testing/backend
// where the re-probe needs a real list.

#include "connection/region_test.h"

#include "harness/fake_navigation.h"
#include "harness/fake_platform.h"
#include "node_store_fixture.h"

#include "connection/public_address.h"
#include "connection/hive_arguments.h"
#include "connection/node_list_model.h"
#include "foundation/navigation_context.h"
#include "foundation/secure_settings.h"
#include "foundation/value_helpers.h"

#include <QCoreApplication>
#include <QTimer>

namespace app::testing {
namespace {

// Probes that answer as the test scripts them, by node name, on a later
// turn of the loop; "held" ones wait until released.
class ScriptedProber final : public NodeProber {
public:
    // The defaults matter: outcomes.value() gives a default Outcome for a name without an entry,
    // so a node that no test scripted answers at once and asks for no delay.
    struct Outcome {
        bool answers = true;
        int delay = 0;
        bool held = false;
        std::optional<QString> tlsMode;
    };

    // Records the call, waits on a completion, then plays the outcome. The outcome is copied
    // before the wait, so changing the script affects later probes only. Success and failure are
    // told twice, through the callback and through the returned bool.
    QCoro::Task<bool> probeNode(std::shared_ptr<NodeRecord> node, ProbeAnswer onAnswer, ProbeFailed onFailure,
                                bool allowStatusAddress) override
    {
        const QString name = node->name.value_or(QString());
        probed.append(name);
        statusAddressAllowed = allowStatusAddress;
        const Outcome outcome = outcomes.value(name);
        auto later = std::make_shared<Completion>();
        // The completion is shared between this coroutine and whoever releases it. An ordinary
        // probe is released by a timer of zero length, so its answer never arrives inside the call
        // that started it; a held one waits for the test to complete its entry.
        if (outcome.held)
            held.insert(name, later);
        else
            QTimer::singleShot(0, [later] { later->complete(); });
        co_await later->done();
        if (!outcome.answers) {
            if (onFailure)
                onFailure(QStringLiteral("connection refused"));
            co_return false;
        }
        // The node is filled in before onAnswer runs, because the callback reads the delay and the
        // mode from it. Without a scripted mode the node keeps the one it had.
        node->serverDelay = outcome.delay;
        if (outcome.tlsMode)
            node->tlsMode = outcome.tlsMode;
        if (onAnswer)
            onAnswer(node);
        co_return true;
    }

    QHash<QString, Outcome> outcomes;
    QHash<QString, std::shared_ptr<Completion>> held;
    QStringList probed;
    // Holds the argument of the latest probe only.
    bool statusAddressAllowed = false;
};

// Stands in for the overlay and the dialogs. The overlay stays open as a suspended coroutine until
// hideProgress() or cancel() completes it, while the dialogs are only noted down and count as
// closed at once.
class RecordingScreens final : public RegionTestScreens {
public:
    QCoro::Task<bool> showProgress(QString messageKey, QString cancelKey) override
    {
        shown.append(messageKey + QLatin1Char('/') + cancelKey);
        open = std::make_shared<Completion>();
        // The local copy keeps this overlay's completion alive and tied to this call, even if a
        // later showProgress() puts a new one into open.
        const std::shared_ptr<Completion> closing = open;
        co_await closing->done();
        // Read after the wait, so the result tells how the overlay closed: true after cancel(),
        // false after hideProgress(). Once set, the flag stays set for the rest of the test.
        co_return cancelled;
    }
    void hideProgress() override
    {
        ++hides;
        // No overlay may have been shown, as in a silent test, and then there is nothing to
        // complete.
        if (open)
            open->complete();
    }
    // Needs an overlay that has been shown, since open is null until then.
    void cancel()
    {
        cancelled = true;
        open->complete();
    }
    QCoro::Task<> showLocationNotAllowed(bool svip, QString userType) override
    {
        locationDialogs.append((svip ? QStringLiteral("svip ") : QStringLiteral("vip ")) + userType);
        co_return;
    }
    QCoro::Task<> showNoServer() override
    {
        ++noServerDialogs;
        co_return;
    }

    QStringList shown;
    std::shared_ptr<Completion> open;
    bool cancelled = false;
    int hides = 0;
    QStringList locationDialogs;
    int noServerDialogs = 0;
};

// The delay is not the time the probe takes. The answer arrives on the next turn of the loop and
// carries the delay in milliseconds as serverDelay; the region test then waits that long before it
// lets the node in.
ScriptedProber::Outcome answering(int delay = 0, std::optional<QString> tlsMode = std::nullopt)
{
    return {.answers = true, .delay = delay, .held = false, .tlsMode = std::move(tlsMode)};
}
ScriptedProber::Outcome refusing()
{
    return {.answers = false, .delay = 0, .held = false, .tlsMode = std::nullopt};
}
ScriptedProber::Outcome holding()
{
    return {.answers = true, .delay = 0, .held = true, .tlsMode = std::nullopt};
}

// A test of region "SG" that sets `ended` once it has returned.
QCoro::Task<> selectInSingapore(NodeRegionTest& test, NodeStore& store, QString type, QList<NodeRecord> candidates,
                                bool silent, bool& ended)
{
    co_await test.selectWithTest(store, std::move(type), QString::fromLatin1("SG"), std::move(candidates), silent);
    ended = true;
}

QCoro::Task<> selectRegionSingapore(NodeRegionTest& test, NodeStore& store, QList<NodeRecord> candidates, bool& ended)
{
    co_await test.selectRegion(store, QString::fromLatin1("free"), QString::fromLatin1("SG"), std::move(candidates));
    ended = true;
}

// The id equals the name, which is why the node "a" is later expected as "a|free". Without isps
// the record names no provider, so it counts as a mismatch when another candidate matches the
// keyword.
NodeRecord node(const QString& name, std::optional<QStringList> isps = std::nullopt)
{
    NodeRecord record;
    record.type = QStringLiteral("free");
    record.id = name;
    record.name = name;
    record.host = name + QStringLiteral(".hive.test");
    record.ip = QStringLiteral("127.0.0.1");
    record.port = QStringLiteral("443");
    record.region = QStringLiteral("SG");
    record.isps = std::move(isps);
    return record;
}

// Runs the region test without a network or real time. The prober plays scripted answers, the
// screens and the service lambdas write down what they are told, and advance() moves the clock and
// the event loop in turn. A test scripts its outcomes, calls makeStore(), starts a selection and
// reads the store and the records.
class RegionTestTest : public NodeStoreFixture {
protected:
    void SetUp() override
    {
        NodeStoreFixture::SetUp();
        // The timer has to exist before makeTest(), which copies the pointer into the services.
        // Both regionTest and nodeProber are set here, before a test calls makeStore().
        timer = std::make_shared<FakeDelayTimer>(*clock_);
        regionTest = makeTest();
        nodeProber = prober;
        // The nodes page lies on top of the start page, so a test can tell from the current path
        // whether the page was closed.
        navigation->paths = {QStringLiteral("/"), QStringLiteral("/nodes")};
    }

    void TearDown() override
    {
        // Let every run of the test end before the store goes.
        for (const auto& hold : prober->held)
            hold->complete();
        // Held probes are released first, then 40 seconds of fake time pass, so that waits still
        // pending run out while the store they refer to exists.
        for (int i = 0; i < 40; ++i)
            advance(1000);
        NodeStoreFixture::TearDown();
    }

    // The timer and the screens are copied in when the object is made. The lambdas read the
    // fixture each time they are called, so a test may change the tunnel flag, the keyword, the
    // config or the user afterwards and the region test sees it.
    std::shared_ptr<NodeRegionTest> makeTest()
    {
        RegionTestServices services;
        services.timer = timer;
        services.screens = screens;
        services.tunneled = [this] { return vpn->tunneled; };
        services.turnOff = [this]() -> QCoro::Task<> {
            tunnelLog.append(QString::fromLatin1("off"));
            vpn->tunneled = false;
            co_return;
        };
        services.turnOn = [this]() -> QCoro::Task<> {
            tunnelLog.append(QString::fromLatin1("on"));
            vpn->tunneled = true;
            co_return;
        };
        services.notifyListeners = [this] { tunnelLog.append(QStringLiteral("notify")); };
        services.refreshIpInfo = [this]() -> QCoro::Task<> {
            ++ipRefreshes;
            co_return;
        };
        services.ispKeyword = [this] { return ispKeyword; };
        // A key that is not in the config gives nullopt, not a null value, so the region test
        // falls back on its own default.
        services.configValue = [this](const QString& key) -> std::optional<Json> {
            const auto found = config.find(key.toStdString());
            return found == config.end() ? std::nullopt : std::optional<Json>(*found);
        };
        // Gives a null pointer when a test has taken the user away, which stands for nobody being
        // there.
        services.user = [this] { return user.get(); };
        services.refreshUserWithNode = [this](std::optional<QString> inUse) { refreshedWith.append(inUse); };
        services.rebuildTrayMenu = [this] { ++trayRebuilds; };
        services.remoteLogEvent = [this](const Json& event) { reports.push_back(event); };
        services.pageContextExists = [] { return true; };
        services.context = [this] { return navigation; };
        // Each draw gives 0, so a choice among equal nodes comes out the same on every run.
        services.random = [](quint32) { return 0u; };
        return std::make_shared<NodeRegionTest>(std::move(services));
    }

    // Moves the fake clock on in steps of 100 ms, letting every resumed
    // coroutine run after each step.
    void advance(qint64 milliseconds)
    {
        // Small steps matter because a resumed coroutine may start a new wait, which counts from
        // the time it sees. In one jump of 10 seconds that wait would begin only at the end. For
        // 250 ms the steps are 100, 100 and 50.
        for (qint64 done = 0; done < milliseconds; done += 100) {
            timer->advance(std::min<qint64>(100, milliseconds - done));
            drain();
        }
    }

    // One pass is not enough, since an event that resumes a coroutine may post the next one. The
    // number of passes is fixed, so a loop of events that feed each other cannot hang the test.
    static void drain()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    // Starts a test and moves the clock until it has returned: the
    // milliseconds that took.
    qint64 runTest(QList<NodeRecord> candidates, bool silent = false, const QString& type = QStringLiteral("free"))
    {
        bool ended = false;
        // The task is kept in a member so that it is still held after this method returns; the
        // next run replaces it.
        started = selectInSingapore(*test(), *store, type, std::move(candidates), silent, ended);
        drain();
        qint64 waited = 0;
        // After 60 seconds of fake time the loop gives up and the expectation below fails, so a
        // selection that never returns does not hang the test.
        while (!ended && waited < 60'000) {
            advance(100);
            waited += 100;
            // Notes the first step at which the store has a selection, so the value is rounded up
            // to full 100 ms. It is kept once set: a test that runs several cases has to reset it,
            // and the store must start without a selection.
            if (!selectedAt && store->selection())
                selectedAt = waited;
        }
        EXPECT_TRUE(ended);
        return waited;
    }

    // The base fixture holds the region test under a more general type. The cast is right because
    // SetUp put the result of makeTest() there.
    NodeRegionTest* test() { return static_cast<NodeRegionTest*>(regionTest.get()); }

    // Gives an empty string both without a selection and for a selection that has no node, so it
    // can be compared without a check beforehand.
    QString selectedName() const
    {
        return store->selection() && store->selection()->selected
            ? store->selection()->selected->name.value_or(QString())
            : QString();
    }

    std::shared_ptr<FakeDelayTimer> timer;
    std::shared_ptr<RecordingScreens> screens = std::make_shared<RecordingScreens>();
    std::shared_ptr<ScriptedProber> prober = std::make_shared<ScriptedProber>();
    std::shared_ptr<FakeNavigationContext> navigation = std::make_shared<FakeNavigationContext>();
    QString ispKeyword;
    QStringList tunnelLog;
    QList<std::optional<QString>> refreshedWith;
    std::vector<Json> reports;
    int ipRefreshes = 0;
    int trayRebuilds = 0;
    std::optional<qint64> selectedAt;
    QCoro::Task<> started;
};

TEST_F(RegionTestTest, TheBestGroupWinsWithTheMismatchDelayForOtherProviders)
{
    struct Case {
        const char* name;
        QString keyword;
        std::optional<int> mismatchDelay;
        std::vector<std::tuple<const char*, std::optional<QStringList>, int>> nodes;  // name, isps, delay
        const char* chosen;
        qint64 notBefore;
    };
    const QStringList fibre{QStringLiteral("fibre")};
    const QStringList mobile{QStringLiteral("mobile")};
    // With the keyword "fibre" and a candidate that matches it, other nodes have to wait out the
    // mismatch delay. In the third case the match enters at 500 ms, before that wait is over. In
    // the fourth the wait is 1500 ms and the match asks for 3000, so "other" enters first. Without
    // a keyword or without any match nobody waits, and the lowest delay wins.
    const Case cases[] = {
        {"a provider match without delay first",
         QStringLiteral("fibre"),
         std::nullopt,
         {{"plain", std::nullopt, 0}, {"matched", fibre, 0}},
         "matched",
         0},
        {"no keyword: no penalty, no match",
         QString(),
         std::nullopt,
         {{"matched", fibre, 500}, {"plain", std::nullopt, 0}},
         "plain",
         0},
        {"a delayed match before a mismatch still waiting",
         QStringLiteral("fibre"),
         std::nullopt,
         {{"plain", std::nullopt, 0}, {"matched", fibre, 500}},
         "matched",
         500},
        {"a mismatch after its delay when the match asks for longer",
         QStringLiteral("fibre"),
         1500,
         {{"other", mobile, 0}, {"matched", fibre, 3000}},
         "other",
         1500},
        {"no match among the candidates: no penalty",
         QStringLiteral("fibre"),
         std::nullopt,
         {{"other", mobile, 800}, {"plain", std::nullopt, 0}},
         "plain",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new store without a selection, since runTest() takes the first
        // selection it sees as the moment of choice.
        makeStore();
        ispKeyword = c.keyword;
        config = Json::object();
        // The delay goes in as text, "1500" and not the number. Cases without one leave the key
        // out and so run with the default.
        if (c.mismatchDelay)
            config["isp_mismatch_delay"] = std::to_string(*c.mismatchDelay);
        prober->outcomes.clear();
        QList<NodeRecord> candidates;
        for (const auto& [name, isps, delay] : c.nodes) {
            candidates.append(node(QString::fromLatin1(name), isps));
            prober->outcomes.insert(QString::fromLatin1(name), answering(delay));
        }
        selectedAt.reset();
        runTest(candidates);
        EXPECT_EQ(selectedName(), QString::fromLatin1(c.chosen));
        ASSERT_TRUE(selectedAt.has_value());
        EXPECT_GE(*selectedAt, c.notBefore);
        EXPECT_FALSE(store->testRunning());
        // The choice must also reach the secure settings, from which a later start restores it.
        EXPECT_EQ(fieldText(secure_->readJson(QStringLiteral("node")).value_or(Json::object()), "region"),
                  QStringLiteral("SG"));
    }
    EXPECT_TRUE(prober->statusAddressAllowed);
}

TEST_F(RegionTestTest, ADelayedAnswerHoldsTheNoServerFinishUntilItEnters)
{
    makeStore();
    prober->outcomes.insert(QStringLiteral("down"), refusing());
    prober->outcomes.insert(QStringLiteral("slow"), answering(3000));
    runTest({node(QStringLiteral("down")), node(QStringLiteral("slow"))});
    EXPECT_EQ(selectedName(), QStringLiteral("slow"));
    ASSERT_TRUE(selectedAt.has_value());
    // Both probes are over within the first turns of the loop. From then on only the 3000 ms that
    // "slow" asked for keep the run open, and it must not be closed as having no server.
    EXPECT_GE(*selectedAt, 3000);
    EXPECT_EQ(screens->noServerDialogs, 0);
}

TEST_F(RegionTestTest, NoAnswerEndsWithNoServerAndItsReport)
{
    struct Case {
        const char* name;
        QList<NodeRecord> candidates;
    };
    const Case cases[] = {
        {"no candidates", {}},
        {"every candidate refuses", {node(QStringLiteral("a")), node(QStringLiteral("b"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeStore();
        // An old choice in another region is put in first, so that the empty selection at the end
        // shows it was cleared and not merely never made.
        store->setSelection(NodeSelection{QStringLiteral("free"), QStringLiteral("JP"), node(QStringLiteral("old"))});
        prober->outcomes.insert(QStringLiteral("a"), refusing());
        prober->outcomes.insert(QStringLiteral("b"), refusing());
        reports.clear();
        screens->noServerDialogs = 0;
        runTest(c.candidates);
        EXPECT_FALSE(store->selection().has_value());
        EXPECT_FALSE(store->testRunning());
        EXPECT_EQ(screens->noServerDialogs, 1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(fieldText(reports[0], "message"), QStringLiteral("No server in the region: free - SG"));
        // The report lists the candidates by name: none in the first case, two in the second.
        EXPECT_EQ(reports[0]["node_name"].size(), size_t(c.candidates.size()));
    }
    EXPECT_EQ(screens->shown.front(), QStringLiteral("region_select/cancel_node_test"));
}

TEST_F(RegionTestTest, TheTunnelGoesOffForTheTestAndBackOnAfterASuccess)
{
    makeStore();
    vpn->tunneled = true;
    // The node has no scripted outcome, so it answers by default and the test succeeds.
    runTest({node(QStringLiteral("a"))});
    EXPECT_EQ(tunnelLog, (QStringList{QStringLiteral("off"), QStringLiteral("on")}));
    EXPECT_EQ(refreshedWith, (QList<std::optional<QString>>{QStringLiteral("a|free")}));
    EXPECT_EQ(trayRebuilds, 1);
    EXPECT_EQ(ipRefreshes, 1);
    // The overlay closed, and with it the nodes page.
    EXPECT_GE(screens->hides, 1);
    EXPECT_EQ(navigation->currentPath(), QStringLiteral("/"));
}

TEST_F(RegionTestTest, WithoutAServerTheTunnelStaysOffAndListenersHearOfIt)
{
    makeStore();
    vpn->tunneled = true;
    prober->outcomes.insert(QStringLiteral("a"), refusing());
    runTest({node(QStringLiteral("a"))});
    // There is no "on" after a failure. The listeners are told instead, and the nodes page stays
    // open so that another region can be chosen.
    EXPECT_EQ(tunnelLog, (QStringList{QStringLiteral("off"), QStringLiteral("notify")}));
    EXPECT_EQ(navigation->currentPath(), QStringLiteral("/nodes"));
}

TEST_F(RegionTestTest, CancellingLeavesTheTunnelOffTellsListenersAndSelectsNothing)
{
    makeStore();
    vpn->tunneled = true;
    prober->outcomes.insert(QStringLiteral("a"), holding());
    bool ended = false;
    started = selectInSingapore(*test(), *store, QStringLiteral("free"), {node(QStringLiteral("a"))}, false, ended);
    drain();
    // The run is now parked on the held probe with the tunnel already off, which is the state in
    // which the cancel has to work.
    ASSERT_TRUE(store->testRunning());
    screens->cancel();
    drain();
    EXPECT_FALSE(store->testRunning());
    EXPECT_EQ(tunnelLog, (QStringList{QStringLiteral("off"), QStringLiteral("notify")}));
    // The answer that comes after the cancel is not taken.
    prober->held.value(QStringLiteral("a"))->complete();
    // Time enough for the remaining waits to run out. The log still has two entries afterwards, so
    // neither the cancel nor the late answer turned the tunnel on again.
    advance(8000);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(store->selection().has_value());
    EXPECT_EQ(tunnelLog.size(), 2);
}

TEST_F(RegionTestTest, LocationsAboveThePlanShowTheirDialogAndProbeNothing)
{
    struct Case {
        const char* name;
        const char* type;
        const char* plan;
        bool admin;
        bool silent;
        QStringList dialogs;
        bool probes;
    };
    // The dialog text joins the level the location asks for with the user's plan: a vip location
    // on a regular plan gives "svip regular". The admin role lets even a free plan through, and a
    // silent refusal still probes nothing but shows no dialog.
    const Case cases[] = {
        {"regular for a free plan", "regular", "free", false, false, {QStringLiteral("vip free")}, false},
        {"vip for a regular plan", "vip", "regular", false, false, {QStringLiteral("svip regular")}, false},
        {"silently: no dialog", "vip", "regular", false, true, {}, false},
        {"an admin goes anywhere", "vip", "free", true, false, {}, true},
        {"vip for vip", "vip", "vip", false, false, {}, true},
        {"free_signup for anyone", "free_signup", "free", false, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeStore();
        user->plan = QString::fromLatin1(c.plan);
        user->modelRoles = c.admin ? QStringList{QStringLiteral("admin")} : QStringList{};
        screens->locationDialogs.clear();
        prober->probed.clear();
        runTest({node(QStringLiteral("a"))}, c.silent, QString::fromLatin1(c.type));
        EXPECT_EQ(screens->locationDialogs, c.dialogs);
        EXPECT_EQ(!prober->probed.isEmpty(), c.probes);
    }
}

TEST_F(RegionTestTest, ASilentTestGivesWayToASelectionMadeMeanwhile)
{
    makeStore();
    // The 2500 ms leave a gap between the answer and its entry, in which the user's own choice is
    // made below.
    prober->outcomes.insert(QStringLiteral("a"), answering(2500));
    bool ended = false;
    started = selectInSingapore(*test(), *store, QStringLiteral("free"), {node(QStringLiteral("a"))}, true, ended);
    drain();
    EXPECT_TRUE(store->silentTestRunning());
    EXPECT_TRUE(screens->shown.isEmpty());
    // This choice lies in another region. When the delayed answer of "a" falls due, the silent
    // test must end without replacing it.
    run(store->applySelection(QStringLiteral("free"), QStringLiteral("JP"), node(QStringLiteral("mine"))));
    advance(10'000);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(store->silentTestRunning());
    EXPECT_EQ(selectedName(), QStringLiteral("mine"));
}

TEST_F(RegionTestTest, SelectRegionPutsThePreviousChoiceBackWhenNothingAnswers)
{
    makeStore();
    const NodeSelection previous{QStringLiteral("free"), QStringLiteral("SG"), node(QStringLiteral("old"))};
    store->setSelection(previous);
    prober->outcomes.insert(QStringLiteral("a"), refusing());
    bool ended = false;
    started = selectRegionSingapore(*test(), *store, {node(QStringLiteral("a"))}, ended);
    // Moves on in steps of 100 ms for at most 10 seconds and stops as soon as the selection has
    // returned.
    for (int i = 0; i < 100 && !ended; ++i)
        advance(100);
    EXPECT_TRUE(ended);
    EXPECT_EQ(selectedName(), QStringLiteral("old"));
    // No overlay was asked for, so selectRegion() runs its test silently, and the old node comes
    // back without the user seeing anything of it.
    EXPECT_TRUE(screens->shown.isEmpty());
}

TEST_F(RegionTestTest, TheReprobeTakesNewEngineValuesAndReplacesAFailingNode)
{
    makeStore();
    load();
    const QList<NodeRecord> singapore = enabledNodesOf(*store, QStringLiteral("free"), QStringLiteral("SG"));
    ASSERT_GE(singapore.size(), 2);
    const QString first = singapore[0].name.value_or(QString());
    ASSERT_TRUE(run(store->applySelection(QStringLiteral("free"), QStringLiteral("SG"), singapore[0])));
    // Applying the selection may have sent engine values already. The list is emptied so that the
    // counts below cover the probes alone.
    vpn->hives.clear();

    prober->outcomes.insert(first, answering(0, QStringLiteral("reality")));
    store->regionTest().reprobeSelection(*store);
    advance(500);
    EXPECT_EQ(selectedName(), first);
    EXPECT_EQ(store->selection()->selected->tlsMode, QStringLiteral("reality"));
    ASSERT_EQ(vpn->hives.size(), 1u);
    EXPECT_EQ(vpn->hives[0]["tls_mode"], "reality");

    // The same values again: nothing is sent.
    store->regionTest().reprobeSelection(*store);
    advance(500);
    EXPECT_EQ(vpn->hives.size(), 1u);

    // Only the first node refuses. The others have no script and answer by default, so the region
    // test that follows takes the next one in the list.
    prober->outcomes.insert(first, refusing());
    store->regionTest().reprobeSelection(*store);
    advance(10'000);
    EXPECT_EQ(selectedName(), singapore[1].name.value_or(QString()));
    EXPECT_TRUE(screens->shown.isEmpty());
}

TEST_F(RegionTestTest, AReprobeAnswerAskingForADelayMovesOnWithinTheRegionOnlyWhileTheTunnelIsDown)
{
    const struct {
        const char* name;
        bool tunneled;
        bool moves;
    } rows[] = {{"tunnel down", false, true}, {"tunnel up", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        settle();
        client->registry().clear();
        makeStore();
        load();
        const QList<NodeRecord> singapore = enabledNodesOf(*store, QStringLiteral("free"), QStringLiteral("SG"));
        ASSERT_GE(singapore.size(), 2);
        const QString first = singapore[0].name.value_or(QString());
        const QString second = singapore[1].name.value_or(QString());
        ASSERT_TRUE(run(store->applySelection(QStringLiteral("free"), QStringLiteral("SG"), singapore[0])));
        // The flag goes up only after the selection was applied, so it is the probe that meets the
        // open tunnel and not the selection.
        vpn->tunneled = row.tunneled;
        // The selected node still answers but asks for 1500 ms, while the second is free at once.
        // With the tunnel down that is reason enough to move; with it up the connection in use is
        // left alone.
        prober->outcomes.insert(first, answering(1500));
        prober->outcomes.insert(second, answering(0));
        store->regionTest().reprobeSelection(*store);
        advance(10'000);
        EXPECT_EQ(selectedName(), row.moves ? second : first);
        EXPECT_TRUE(screens->shown.isEmpty()) << "the move is a silent test";
        vpn->tunneled = false;
    }
}

TEST_F(RegionTestTest, ALoadProbesTheSelectionAgainOnlyForASignedInUser)
{
    const struct {
        const char* name;
        bool hasUser;
        bool signedIn;
        bool probed;
    } rows[] = {{"signed in", true, true, true}, {"signed out", true, false, false}, {"no user", false, false, false}};
    // Keeps the account while one row sets user to null. It is put back after the loop, so that
    // the steps after the test find a user again.
    const std::shared_ptr<FakeUserAccount> account = user;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        settle();
        client->registry().clear();
        account->signedIn = row.signedIn;
        user = row.hasUser ? account : nullptr;
        // The stored selection has to be there before makeStore() and restoreSelection(), which
        // take it up as a start of the program would.
        secure_->write(QStringLiteral("node"),
                       toQString(Json{{"type", "free"},
                                      {"region", "SG"},
                                      {"selected",
                                       {{"mode", "free"},
                                        {"id", "sg1"},
                                        {"name", "Singapore 1"},
                                        {"host", "sg1.hive.test"},
                                        {"ip", "127.0.0.1"},
                                        {"port", "443"}}}}
                                     .dump()));
        makeStore();
        run(store->restoreSelection());
        // Emptied after the restore, so that only probes set off by the load count.
        prober->probed.clear();
        load({.force = true, .reprobeSelection = true, .timeout = std::nullopt});
        advance(1000);
        EXPECT_EQ(prober->probed.contains(QStringLiteral("Singapore 1")), row.probed)
            << prober->probed.join(',').toStdString();
    }
    user = account;
}

TEST_F(RegionTestTest, ALoadChecksTheStoredSelectionAndReplacesAVanishedNode)
{
    // A store made over the stored selection, restored and loaded once.
    const auto restoreAndLoad = [this](const char* type, const char* region, const char* node) {
        settle();
        client->registry().clear();
        secure_->write(QStringLiteral("node"),
                       toQString(Json{{"type", type}, {"region", region}, {"selected", Json::parse(node)}}.dump()));
        makeStore();
        run(store->restoreSelection());
        load({.force = true, .reprobeSelection = true, .timeout = std::nullopt});
    };
    // An admin's node that became disabled stays, marked and sent again.
    user->modelRoles = {QStringLiteral("admin")};
    // The stored node says nothing about being disabled; the mark comes from the loaded list. An
    // admin keeps such a node, and its values are sent to the engine again.
    restoreAndLoad("regular", "FR", R"({"mode": "regular", "id": "fr1", "name": "Paris 1", "host": "fr1.hive.test",
                                        "ip": "127.0.0.1", "port": "443"})");
    ASSERT_TRUE(store->selection());
    EXPECT_TRUE(store->selection()->selected->disabled);
    ASSERT_FALSE(vpn->hives.empty());
    EXPECT_EQ(vpn->hives.back()["id"], "fr1");
    EXPECT_TRUE(prober->probed.isEmpty()) << "a disabled node is not probed again";

    // A signed-in user's node with a new address is gone; the region test
    // finds another in its region.
    user->modelRoles.clear();
    // The id and the name match the list but the address does not, and that alone makes the stored
    // node count as gone. The new address below shows that the node now selected comes from the
    // loaded list.
    restoreAndLoad("free", "SG", R"({"mode": "free", "id": "sg1", "name": "Singapore 1", "host": "sg1.hive.test",
                                   "ip": "10.1.1.1", "port": "443"})");
    advance(10'000);
    ASSERT_TRUE(store->selection());
    EXPECT_EQ(store->selection()->region, QStringLiteral("SG"));
    EXPECT_EQ(store->selection()->selected->ip, QStringLiteral("127.0.0.1"));
    // The first half of the test left this list empty, so the entries come from the search for a
    // replacement.
    EXPECT_FALSE(prober->probed.isEmpty());
}

}  // namespace
}  // namespace app::testing
