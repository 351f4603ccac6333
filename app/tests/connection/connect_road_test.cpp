// The connect road against the real VPN controller over the fake host
// channel, on the fake clock: what each press sends, logs and shows.
#include "connection/connect_road.h"
#include "vpn_controller_test_peer.h"

#include "vpn_controller_fixture.h"

#include "foundation/settings_store.h"

#include <qcoro/qcorotimer.h>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// Stands in for the signed-in user. The defaults describe someone who may connect: a record, a
// sign-in, an hour of plan time and 2 GB. A test therefore changes just the one fact it is about.
// The fields are public and read at call time, so a change made after the road exists still
// counts.
class FakeConnectUser final : public ConnectUser {
public:
    bool hasRecord() const override { return record; }
    bool isSignedIn() const override { return signedIn; }
    std::chrono::seconds remainingPlanTime() const override { return planTime; }
    QString remainingDataText() const override { return dataText; }
    // The plan is only reported while there is a record; with `record` false the answer is nullopt
    // whatever `plan` holds.
    std::optional<QString> planType() const override { return record ? std::optional<QString>(plan) : std::nullopt; }
    QCoro::Task<> refreshBeforeConnect(QString node) override
    {
        QString seen = node;
        // An empty argument is written as "(none)", so a refresh without a node stays easy to tell
        // from no refresh at all, which leaves the list empty.
        if (seen.isEmpty())
            seen = QStringLiteral("(none)");
        // Recorded before the throw below, so a refresh that fails still counts as asked for.
        refreshes.append(seen);
        // Thrown inside a coroutine, the error is kept in the task and reaches the road where it
        // awaits the refresh, as a failing network call would.
        if (failRefresh)
            throw std::runtime_error("refresh failed");
        co_return;
    }

    bool record = true;
    bool signedIn = true;
    std::chrono::seconds planTime = 3600s;
    QString dataText = QStringLiteral("2 GB");
    QString plan = QStringLiteral("regular");
    bool failRefresh = false;
    QStringList refreshes;
};

// Records what the road asks of its page, one line each.
class RecordingPage final : public ConnectPage {
public:
    bool isShown() const override { return shown; }
    // Only counted, not added to `seen`, so the tests can compare the list of dialogs exactly
    // without caring how often the page is redrawn.
    void rebuild() override { ++rebuilds; }
    void showPlanExpiredDialog(bool signedIn) override
    {
        seen.append(signedIn ? QStringLiteral("plan expired: signed in") : QStringLiteral("plan expired: guest"));
    }
    void showNoLocationDialog(std::optional<QString> userType) override
    {
        seen.append(QStringLiteral("no location: ") + userType.value_or(QStringLiteral("(none)")));
    }
    // A missing code is written as "N/A", so "failed: N/A" in an expectation means that the dialog
    // came up without an error code.
    void showConnectionFailedDialog(std::optional<QString> code) override
    {
        seen.append(QStringLiteral("failed: ") + code.value_or(QStringLiteral("N/A")));
    }
    void openTopSitesPanel() override { seen.append(QStringLiteral("top sites")); }
    void offerGuestMode() override { seen.append(QStringLiteral("guest offer")); }
    void showAccountRequired() override { seen.append(QStringLiteral("account required")); }

    bool shown = true;
    int rebuilds = 0;
    QStringList seen;
};

class ConnectRoadTest : public VpnControllerFixture {
public:
    // What the table's arrangements reach.
    using VpnControllerFixture::channel_;
    using VpnControllerFixture::connectTunnel;
    using VpnControllerFixture::controller_;
    using VpnControllerFixture::settings_;
    using VpnControllerFixture::settle;

protected:
    void SetUp() override
    {
        // The base fixture is set up first; the node is then chosen on top of it, so every test
        // starts with a valid selection unless it resets it.
        VpnControllerFixture::SetUp();
        selectNode();
    }

    // Sets the fixture's node and the road's selection from the same JSON, so both describe one
    // node. Calling it again undoes whatever a test changed in `selection_`.
    void selectNode()
    {
        node_ = Json{{"id", "7"},          {"name", "sg-1"}, {"type", "free"},
                     {"ip", "198.18.0.1"}, {"port", "443"},  {"host", "hive.test"}};
        selection_ = NodeSelection{QStringLiteral("free"), QStringLiteral("SG"), NodeRecord::fromJson(*node_)};
    }

    // Ends once `done` holds, turning the loop (the settling clock runs on).
    static QCoro::Task<> until(std::function<bool()> done)
    {
        // The wait is bounded: after 5000 turns of at least a millisecond of real time it returns
        // even if `done` never held. Callers must therefore check the condition themselves
        // afterwards. `done` is taken by value because it has to live in the coroutine across the
        // sleeps.
        for (int turn = 0; turn < 5000 && !done(); ++turn)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }

    // The controller on the helper back end (no status reads), and the road
    // over it, past the gap after the page's creation.
    ConnectRoad& makeRoad(bool helperBackEnd = true)
    {
        VpnController& vpn = make(helperBackEnd);
        // The internet test is read from `config_` here, so testInternet() has to run before
        // makeRoad(), or the test must apply the configuration again.
        vpn.applyInternetTestConfig();
        ConnectRoadServices services;
        services.vpn = controller_;
        services.user = user;
        // The selection, like the host and menu facts below, is read through a callback each time
        // it is asked for, so a case can change it on a road that already exists.
        services.selection = [this] { return selection_; };
        services.hostAvailable = [this] { return hostAvailable; };
        services.recheckHosts = [this] { page->seen.append(QStringLiteral("recheck hosts")); };
        services.hasTopSitesMenu = [this] { return topSitesMenu; };
        services.settings = settings_;
        // The key is looked up with contains() first, since operator[] on a non-const Json object
        // would insert a null entry for an unknown key. An unknown switch is answered with
        // nullopt, not with null.
        services.remoteLogSwitch = [this](const QString& key) -> std::optional<Json> {
            return remoteSwitches.contains(key.toStdString()) ? std::optional<Json>(remoteSwitches[key.toStdString()])
                                                              : std::nullopt;
        };
        services.remoteLogEvent = [this](const Json& event) { remoteLog.append(fieldText(event, "message")); };
        // Joins the name with the "type" parameter when there is one: "connection_click" with type
        // "on" becomes "connection_click on", while an event without a type stays a bare name such
        // as "topSites".
        services.logEvent = [this](const QString& name, const Json& parameters) {
            const QString type = fieldText(parameters, "type");
            events.append(type.isEmpty() ? name : name + QLatin1Char(' ') + type);
        };
        services.prepareContent = [this](const QString& placement) { prepared.append(placement); };
        services.timer = timer_;
        // The road reads the same fake clock the tests compare with, so lastToggleEnd() and the
        // measured waits are on one time scale.
        services.now = [this] { return clock_->now(); };
        road_ = ConnectRoad::create(std::move(services), page);
        // Has to follow the creation, because the gap counts from there; a press made inside it
        // would not be a fair start for a test.
        timer_->advance(200);
        return *road_;
    }

    // Tunnel switches in the order they were sent.
    QStringList switches() const
    {
        // Picks the three switch methods out of everything sent to the channel and keeps their
        // order. The record covers the whole test, so an "on" sent while arranging a case appears
        // here too, ahead of those of the press.
        QStringList sent;
        for (const QString& method : channel_->methods())
            if (method == text("on") || method == text("off") || method == text("set_token"))
                sent.append(method);
        return sent;
    }

public:
    // Only writes the configuration, as a JSON string; the controller takes it up at
    // applyInternetTestConfig(). `action` is what should happen when the test fails: "disconnect"
    // takes the tunnel down, "mark" leaves it up.
    void testInternet(const char* action)
    {
        config_["internet_test_status"] =
            Json{{"status", "on"}, {"domains", {"http://203.0.113.1:8080/"}}, {"on_fail_action", action}}.dump();
    }

public:
    std::shared_ptr<FakeConnectUser> user = std::make_shared<FakeConnectUser>();
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    std::optional<NodeSelection> selection_;
    std::shared_ptr<ConnectRoad> road_;
    bool hostAvailable = true;
    bool topSitesMenu = true;
    Json remoteSwitches = Json::object();
    QStringList events;
    QStringList remoteLog;
    QStringList prepared;
};

// One row of the press table. `arrange` runs after the road is made and before the press; the
// three lists are then compared exactly, so an extra entry fails the case just as a missing one
// does.
struct PressCase {
    const char* name;
    std::function<void(ConnectRoadTest&)> arrange;
    QStringList switches;
    QStringList events;
    QStringList seen;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PressCase. It makes a failure show the case's name instead of the raw bytes of the struct.
void PrintTo(const PressCase& row, std::ostream* out)
{
    *out << row.name;
}

class ConnectRoadPressTest : public ConnectRoadTest, public ::testing::WithParamInterface<PressCase> {};

// Makes the road, arranges the case, presses once and compares all that left the road. Whatever
// the outcome, be it a connect, a disconnect or a refusal, the road must end not busy and must
// have asked for the "connect" content exactly once.
TEST_P(ConnectRoadPressTest, SendsLogsAndShowsWhatTheCaseCallsFor)
{
    const PressCase& row = GetParam();
    makeRoad();
    row.arrange(*this);
    settle(road_->press());
    EXPECT_EQ(switches(), row.switches);
    EXPECT_EQ(events, row.events);
    EXPECT_EQ(page->seen, row.seen);
    EXPECT_FALSE(road_->busy());
    EXPECT_EQ(prepared, QStringList{text("connect")});
}

// What a press sends for a new connection. The token goes first and comes from the press: an "on"
// that a case sends straight through the controller has no "set_token" before it.
const QStringList connectedSwitches = {text("set_token"), text("on")};

INSTANTIATE_TEST_SUITE_P(
    Presses, ConnectRoadPressTest,
    ::testing::Values(PressCase{"a plain connect opens the top sites",
                                [](ConnectRoadTest&) {},
                                connectedSwitches,
                                {text("connection_click on"), text("connection_on"), text("topSites")},
                                {text("top sites")}},
                      PressCase{"while tunnelled the press disconnects without any check",
                                [](ConnectRoadTest& t) {
                                    // No plan time would stop a connect, so reaching "off" shows
                                    // that the plan is not looked at on the way down. The "on" in
                                    // the expected switches comes from connectTunnel().
                                    t.user->planTime = 0s;
                                    t.connectTunnel();
                                },
                                {text("on"), text("off")},
                                {text("connection_click off"), text("connection_off")},
                                {}},
                      PressCase{"a plan run out with the hosts up stops before the channel",
                                [](ConnectRoadTest& t) { t.user->planTime = 0s; },
                                {},
                                {text("connection_click on"), text("connection_cancel plan expired")},
                                {text("plan expired: signed in")}},
                      PressCase{"a plan run out with no API host connects all the same",
                                [](ConnectRoadTest& t) {
                                    // The same empty plan as in the case before; only the missing
                                    // host differs. The road then asks for the hosts to be checked
                                    // again and connects instead of showing the expired dialog.
                                    t.user->planTime = 0s;
                                    t.hostAvailable = false;
                                },
                                connectedSwitches,
                                {text("connection_click on"), text("connection_on"), text("topSites")},
                                {text("recheck hosts"), text("top sites")}},
                      PressCase{"no traffic left stops like no time left",
                                [](ConnectRoadTest& t) { t.user->dataText = text("0 B"); },
                                {},
                                {text("connection_click on"), text("connection_cancel plan expired")},
                                {text("plan expired: signed in")}},
                      PressCase{"without a selection the nodes page is offered with the plan type",
                                [](ConnectRoadTest& t) { t.selection_.reset(); },
                                {},
                                {text("connection_click on"), text("connection_cancel invalid node")},
                                {text("no location: regular")}},
                      PressCase{
                          "\"1000\" without a proxy change is one \"on\" and its code",
                          [](ConnectRoadTest& t) { t.channel_->queueReply(text("on"), HostReply::success("1000")); },
                          connectedSwitches,
                          {text("connection_click on")},
                          {text("failed: 1000")}},
                      PressCase{"\"1000\" while the proxy mode came on is tried once more",
                                [](ConnectRoadTest& t) {
                                    // Two different codes are queued, one for each "on", so the
                                    // dialog tells which attempt it reports: the second, 2000. The
                                    // token is not sent again for the retry.
                                    t.channel_->queueReply(text("on"), HostReply::success("1000"));
                                    t.channel_->queueReply(text("on"), HostReply::success("2000"));
                                    // Switches the proxy preference on while the "on" call is
                                    // being made, so the change falls within the attempt and not
                                    // before the press.
                                    t.channel_->setCallObserver([&t](const FakeHostChannel::Call& call) {
                                        if (call.method == text("on"))
                                            t.controller_->setProxyPreferred(true);
                                    });
                                },
                                {text("set_token"), text("on"), text("on")},
                                {text("connection_click on")},
                                {text("failed: 2000")}},
                      PressCase{"\"showSitesOnConnect\" off keeps the top sites closed",
                                [](ConnectRoadTest& t) { t.settings_->setBool(text("showSitesOnConnect"), false); },
                                connectedSwitches,
                                {text("connection_click on"), text("connection_on")},
                                {}},
                      PressCase{"menus without top sites keep them closed",
                                [](ConnectRoadTest& t) { t.topSitesMenu = false; },
                                connectedSwitches,
                                {text("connection_click on"), text("connection_on")},
                                {}},
                      PressCase{"a page no longer shown opens no top sites",
                                [](ConnectRoadTest& t) { t.page->shown = false; },
                                connectedSwitches,
                                {text("connection_click on"), text("connection_on")},
                                {}},
                      PressCase{"a failed test that disconnects ends with the dialog and no older press's code",
                                [](ConnectRoadTest& t) {
                                    // makeRoad() has already applied the configuration by now, so
                                    // it must be applied once more for the test to take effect.
                                    t.testInternet("disconnect");
                                    t.controller_->applyInternetTestConfig();
                                    // Leaves the code 3000 behind in the controller from a turn-on
                                    // outside the press. The press's own "on" succeeds and the
                                    // internet test then fails, so the dialog must say N/A and not
                                    // 3000. "connection_on" is still logged, since the tunnel came
                                    // up before the verdict.
                                    t.channel_->queueReply(text("on"), HostReply::success("3000"));
                                    t.settle(t.controller_->turnOn());
                                    ASSERT_EQ(VpnControllerTestPeer(*t.controller_).lastErrorCode(),
                                              std::optional<QString>(text("3000")));
                                },
                                {text("on"), text("set_token"), text("on"), text("off")},
                                {text("connection_click on"), text("connection_on")},
                                {text("failed: N/A")}}),
    [](const ::testing::TestParamInfo<PressCase>& info) { return "Case" + std::to_string(info.index); });

// With the "disconnect" action a press is not over at "on": it waits until the internet test has
// decided. The probe here takes three seconds of fake time and succeeds, so the press must last at
// least as long.
TEST_F(ConnectRoadTest, WhileAFailedTestMustDisconnectThePressWaitsForItsVerdict)
{
    testInternet("disconnect");
    bool answered = false;
    // The coroutine reads its captures from the closure, not from its own frame, so the closure
    // and `answered` have to outlive the sleep.
    fetch_ = [this, &answered](QString, bool) -> QCoro::Task<Json> {
        co_await timer_->sleep(3s);
        answered = true;
        co_return Json("ok");
    };
    ConnectRoad& road = makeRoad();
    const QDateTime pressed = clock_->now();
    settle(road.press());
    // The press ended only once the test had verified the tunnel.
    EXPECT_TRUE(answered);
    EXPECT_GE(pressed.secsTo(clock_->now()), 3);
    // 1 means the test passed; the tests below show the other two values, 0 while undecided and -1
    // after a failure.
    EXPECT_EQ(controller_->internetState(), 1);
    EXPECT_EQ(page->seen, QStringList{text("top sites")});
    EXPECT_EQ(road.label(), text("connected"));
    EXPECT_EQ(remoteLog, QStringList{text("VPN Connected")});
}

// The probe would need 90 seconds, but the press gives up after 60 and reports a failure without a
// code. The tunnel is not taken down at that moment, so the label still reads "connecting".
TEST_F(ConnectRoadTest, ATestThatNeverDecidesIsGivenAMinuteThenThePressFails)
{
    testInternet("disconnect");
    fetch_ = [this](QString, bool) -> QCoro::Task<Json> {
        co_await timer_->sleep(90s);
        throw std::runtime_error("no answer");
    };
    ConnectRoad& road = makeRoad();
    const QDateTime pressed = clock_->now();
    settle(road.press());
    EXPECT_GE(pressed.secsTo(clock_->now()), 60);
    // The upper bound shows that the press ended by its own limit and not by the probe's error at
    // 90 seconds; two seconds are left for the clock moving while the loop settles.
    EXPECT_LT(pressed.secsTo(clock_->now()), 62);
    EXPECT_EQ(page->seen, QStringList{text("failed: N/A")});
    EXPECT_EQ(remoteLog, QStringList{text("VPN connection failed")});
    EXPECT_EQ(road.label(), text("connecting"));
    // The probe's late end still takes the tunnel down.
    settle(until([this] { return inFlight_ == 0 && !controller_->isTunneled(); }));
    EXPECT_FALSE(controller_->isTunneled());
}

// With "mark" nothing depends on the verdict, so the press ends in under two seconds although the
// probe takes five. "VPN Connected" is logged while the state is still 0; the later failure sets
// it to -1 and leaves the tunnel up.
TEST_F(ConnectRoadTest, WithoutTheDisconnectActionThePressEndsRightAfterOn)
{
    testInternet("mark");
    fetch_ = [this](QString, bool) -> QCoro::Task<Json> {
        co_await timer_->sleep(5s);
        throw std::runtime_error("no answer");
    };
    ConnectRoad& road = makeRoad();
    const QDateTime pressed = clock_->now();
    settle(road.press());
    EXPECT_LT(pressed.secsTo(clock_->now()), 2);
    EXPECT_EQ(controller_->internetState(), 0);
    EXPECT_EQ(remoteLog, QStringList{text("VPN Connected")});
    settle(until([this] { return inFlight_ == 0 && controller_->internetState() != 0; }));
    EXPECT_EQ(controller_->internetState(), -1);
    EXPECT_TRUE(controller_->isTunneled());
}

// Two ways a press is ignored: while a toggle is running, and too soon after one has ended.
TEST_F(ConnectRoadTest, PressesCloseTogetherAndDuringATogglePassUnheard)
{
    ConnectRoad& road = makeRoad();
    // A QCoro task starts at once and runs to its first suspension, so the road is already busy
    // here although nothing has awaited the press.
    QCoro::Task<> first = road.press();
    ASSERT_TRUE(road.busy());
    EXPECT_EQ(road.label(), text("connecting"));
    settle(road.toggleConnection());
    // The task can only be moved, not copied; settling it lets the first press finish. The single
    // "connection_click on" below shows that the toggle in between started nothing.
    settle(std::move(first));
    EXPECT_EQ(events.count(text("connection_click on")), 1);

    // 50 ms after the end nothing happens; 150 ms after, the press disconnects.
    const qint64 since = road.lastToggleEnd().msecsTo(clock_->now());
    // Settling may have moved the clock on since the toggle ended. If 10 ms have passed, the next
    // line advances by 40 to land on exactly 50; this check keeps that difference from going
    // negative.
    ASSERT_LE(since, 50);
    timer_->advance(50 - since);
    settle(road.press());
    EXPECT_FALSE(events.contains(text("connection_click off")));
    timer_->advance(100);
    settle(road.press());
    EXPECT_TRUE(events.contains(text("connection_click off")));
    EXPECT_FALSE(controller_->isTunneled());
}

// An exception from the refresh must not escape the press or leave the road stuck. The tunnel was
// never asked for, so there is no dialog, and the label returns to "disconnected".
TEST_F(ConnectRoadTest, AFailureInsideThePressLeavesTheBusyStateWithoutADialog)
{
    user->failRefresh = true;
    ConnectRoad& road = makeRoad();
    // Taken after makeRoad(), so rebuilds from the creation do not count towards the two expected
    // of the press.
    const int before = page->rebuilds;
    settle(road.press());
    EXPECT_FALSE(road.busy());
    EXPECT_EQ(road.label(), text("disconnected"));
    EXPECT_EQ(page->rebuilds, before + 2);
    EXPECT_TRUE(page->seen.isEmpty());
    EXPECT_FALSE(channel_->methods().contains(text("on")));
    // A failed press records its end too, just as a completed one does.
    EXPECT_EQ(road.lastToggleEnd(), clock_->now());
}

// The refresh is given the name and type joined by a bar, "sg-1|free". A node without a name keeps
// the bar, "|free"; no node at all gives an empty text, which the fake writes as "(none)". A
// signed-out user is not refreshed.
TEST_F(ConnectRoadTest, TheSignedInRefreshNamesTheSelectedNode)
{
    struct Row {
        std::function<void(ConnectRoadTest&)> arrange;
        QStringList refreshes;
    };
    const Row rows[] = {
        {[](ConnectRoadTest&) {}, {text("sg-1|free")}},
        {[](ConnectRoadTest& t) { t.selection_->selected->name.reset(); }, {text("|free")}},
        {[](ConnectRoadTest& t) { t.selection_->selected.reset(); }, {text("(none)")}},
        {[](ConnectRoadTest& t) { t.user->signedIn = false; }, {}},
    };
    makeRoad();
    for (const Row& row : rows) {
        user->refreshes.clear();
        // Restores the name or node the previous row removed. Nothing restores `signedIn`, so the
        // row that clears it has to stay last.
        selectNode();
        row.arrange(*this);
        settle(road_->toggleConnection());
        EXPECT_EQ(user->refreshes, row.refreshes);
        // A toggle while the tunnel is up would disconnect instead of connecting, so each row has
        // to start with the tunnel down.
        if (controller_->isTunneled())
            settle(controller_->turnOff());
    }
}

// For a signed-out user, no plan time leads to the guest offer, with or without a record; time
// left but no data leads to the account notice.
TEST_F(ConnectRoadTest, WhoMayNotConnectIsOfferedAGuestSessionOrAnAccount)
{
    struct Row {
        bool record;
        std::chrono::seconds planTime;
        const char* data;
        const char* seen;
    };
    const Row rows[] = {
        {false, 0s, "0 B", "guest offer"},
        {true, 0s, "2 GB", "guest offer"},
        {true, 3600s, "0 B", "account required"},
    };
    makeRoad();
    user->signedIn = false;
    for (const Row& row : rows) {
        page->seen.clear();
        user->record = row.record;
        user->planTime = row.planTime;
        user->dataText = text(row.data);
        settle(road_->press());
        EXPECT_EQ(page->seen, QStringList{text(row.seen)});
    }
    // Checked once after all rows: unlike the expired plan of a signed-in user, these refusals log
    // no click and no cancel, and nothing reaches the host channel.
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(channel_->calls().isEmpty());
}

struct LabelCase {
    ConnectLabelFacts facts;
    const char* label;
};

// Without a tunnel only the busy flag decides. With one, a busy road on the other back end reads
// "connecting" even when connected, while the helper back end follows `connected`. When not busy,
// a failed internet test (-1) still reads "connected"; only an undecided one (0) without a
// connection reads "connecting". Facts a row leaves out keep the defaults of ConnectLabelFacts.
TEST(ConnectLabelTest, FollowsTheTunnelTheBusyFlagAndTheInternetState)
{
    const LabelCase cases[] = {
        {{.tunneled = false, .busy = false}, "disconnected"},
        {{.tunneled = false, .busy = true}, "disconnecting"},
        {{.tunneled = true, .busy = true, .helperBackEnd = false, .connected = true, .internetState = 1}, "connecting"},
        {{.tunneled = true, .busy = true, .helperBackEnd = true, .connected = true, .internetState = 1}, "connected"},
        {{.tunneled = true, .busy = true, .helperBackEnd = true, .connected = false, .internetState = 0}, "connecting"},
        {{.tunneled = true, .busy = false, .connected = false, .internetState = 0}, "connecting"},
        {{.tunneled = true, .busy = false, .connected = false, .internetState = -1}, "connected"},
        {{.tunneled = true, .busy = false, .connected = true, .internetState = 0}, "connected"},
    };
    // The rows have no names, so the facts are printed on a failure to show which one it was.
    for (const LabelCase& row : cases)
        EXPECT_EQ(connectLabelOf(row.facts), QString::fromLatin1(row.label))
            << row.facts.tunneled << row.facts.busy << row.facts.helperBackEnd << row.facts.connected
            << row.facts.internetState;
}

// Case and underscores do not matter, so "top_sites" and "TopSites" both match "topSites". The
// whole route must match, so "topSitesMore" does not, and neither does a numeric route or a bare
// string outside a "route" field.
TEST(MenusContainRouteTest, FindsTheRouteAtAnyDepthByItsLettersAlone)
{
    // Json::array is spelled out because a brace list with a single Json element may be taken as a
    // copy of that element, which would lose a level of nesting. The match sits one level deeper
    // than the other route.
    const Json nested = Json::array(
        {Json::array({Json{{"route", "store"}}}), Json::array({Json::array({Json{{"route", "top_sites"}}})})});
    const std::pair<Json, bool> cases[] = {
        {nested, true},
        {Json::array({Json::array({Json{{"route", "TopSites"}}})}), true},
        {Json::array({Json{{"route", "topSites"}}}), true},
        {Json::array({Json::array({Json{{"route", "topSitesMore"}}, Json{{"route", 7}}, Json("topSites")})}), false},
        {Json::array(), false},
        {Json::object({{"route", "store"}}), false},
    };
    for (const auto& [groups, found] : cases)
        EXPECT_EQ(menusContainRoute(groups, QStringLiteral("topSites")), found) << groups.dump();
}

}  // namespace
}  // namespace app::testing
