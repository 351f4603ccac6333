// The VPN controller's channel calls against the fake host channel on the
// fake clock: the order and exact arguments of each sequence, the status
// polling on both back ends, and the two locks keeping concurrent requests
// in request order.
#include "vpn_controller_fixture.h"
#include "vpn_controller_test_peer.h"

namespace app::testing {
namespace {

using std::chrono::milliseconds;

// Drives a VPN controller through scripted host replies and compares the logged channel calls with
// the expected sequence. Replies and stored settings are put in place first, then requests are
// started and settled, then the log, the connection flag and the notification count are checked.
// Tests that begin with a running tunnel note the log's length after connecting and look only at
// later calls. This shared node mixes numbers and strings on purpose: port 443 must be sent as
// "443", limit 2048 as "2048", and the string "2048.0" unchanged.
const Json node = {{"id", 7},
                   {"name", "Tokyo 1"},
                   {"host", "tk1.hive.test"},
                   {"ip", "203.0.113.7"},
                   {"port", 443},
                   {"tls_mode", "2"},
                   {"dns_protocol", "udp"},
                   {"ipv6_enable", true},
                   {"linkup_limit", 2048},
                   {"linkdown_limit", "2048.0"}};

// make(true) builds the controller on the helper back end, make(false) on the NetworkExtension
// one. A reply given with setReply() answers repeated calls of a method, while those given with
// queueReply() are used up one per call, in order.
class VpnControllerTest : public VpnControllerFixture {};

TEST_F(VpnControllerTest, ConnectSendsTokenHiveAndRoutingInRequestOrderThenOn)
{
    user_ = VpnUser{text("tok-1"), text("alice"), text("1001")};
    node_ = node;
    settings_->setBool(text("globalMode"), false);
    VpnController& vpn = make(false);
    // Answering true to the first status question ends the polling at once, which is why the
    // expected list holds a single "get_status".
    channel_->setReply(text("get_status"), HostReply::success(true));
    channel_->setReply(text("on"), HostReply::success("0"));

    // The connect road starts the three together, then "on".
    QCoro::Task<> token = vpn.pushToken();
    QCoro::Task<> hive = vpn.setHive();
    QCoro::Task<> routing = vpn.applyGlobalModeLocked();
    // A QCoro::Task starts running when it is created, so the order of the three declarations
    // decides the order on the channel. Settling only waits for work already requested.
    settle(std::move(token));
    settle(std::move(hive));
    settle(std::move(routing));
    EXPECT_EQ(settle(vpn.turnOn()), std::optional<QString>(text("0")));

    EXPECT_EQ(channel_->methods(),
              (QStringList{text("set_token"), text("set_hive"), text("set_force_routing"), text("set_rules"),
                           text("on"), text("get_status")}));
    const AppContext& context = *appContext();
    EXPECT_EQ(argumentsOf(text("set_token")),
              (Json{{"app", context.appId().toStdString()},
                    {"token", "tok-1"},
                    {"uid", "alice"},
                    {"device", context.deviceId().toStdString()},
                    {"version", context.version().toStdString()}}));
    // Split routing: IPv6 stays off although the node allows it.
    EXPECT_EQ(argumentsOf(text("set_hive")),
              (Json{{"ip", "203.0.113.7"},
                    {"port", "443"},
                    {"hive", "tk1.hive.test"},
                    {"dnsProtocol", "udp"},
                    {"ipv6Enable", "off"},
                    {"uploadSpeedLimit", "2048"},
                    {"downloadSpeedLimit", "2048.0"}}));
    EXPECT_EQ(argumentsOf(text("set_force_routing")), (Json{{"state", "off"}}));
    // The comparison covers the whole object: the TLS mode is the node's "2", and there is no
    // "useProxy" key, unlike split routing on the helper back end.
    EXPECT_EQ(argumentsOf(text("on")), (Json{{"tlsMode", "2"}, {"dnsMode", "hide"}}));
    EXPECT_EQ(argumentsOf(text("get_status")), Json::object());
    EXPECT_TRUE(vpn.isTunneled());
    EXPECT_EQ(VpnControllerTestPeer(vpn).currentServerKey(), text("203.0.113.7|tk1.hive.test|443"));
    // Without an internet test the tunnel counts as verified at once.
    EXPECT_EQ(vpn.internetState(), 1);
}

// Without a user or node the calls are still made, with empty text for identity and address and
// with the controller's own defaults for the rest.
TEST_F(VpnControllerTest, TokenAndHiveArgumentsWithoutUserOrNode)
{
    VpnController& vpn = make(true);
    settle(vpn.pushToken());
    settle(vpn.setHive());
    // Empty text is required here, not null: a null JSON value does not compare equal to "".
    EXPECT_EQ(argumentsOf(text("set_token"))["token"], "");
    EXPECT_EQ(argumentsOf(text("set_token"))["uid"], "");
    EXPECT_EQ(argumentsOf(text("set_hive")),
              (Json{{"ip", ""},
                    {"port", ""},
                    {"hive", ""},
                    {"dnsProtocol", "tls"},
                    {"ipv6Enable", "off"},
                    {"uploadSpeedLimit", "6400"},
                    {"downloadSpeedLimit", "0"}}));
    // An empty address must not be handed to the resolver.
    EXPECT_TRUE(lookedUp_.isEmpty());
    // The key joins ip, host and port with bars, so three empty parts leave just the two
    // separators.
    EXPECT_EQ(VpnControllerTestPeer(vpn).currentServerKey(), text("||"));
    EXPECT_EQ(VpnControllerTestPeer(vpn).tlsMode(), text("0"));
}

TEST_F(VpnControllerTest, AGivenNodeGoesFirstAndHostNamesAreResolved)
{
    // The selected node carries a host name in its "ip" field, so the address sent for it has to
    // come from the resolver's entry below.
    node_ = Json{{"ip", "sel.hive.test"}, {"port", "8443"}, {"host", "sel.hive.test"}};
    resolver_.insert(text("sel.hive.test"), {text("198.51.100.9"), text("2001:db8::9")});
    VpnController& vpn = make(true);
    Json given = node;
    given["ip"] = "unresolvable.test";
    settle(vpn.setHive(given));

    // This has to be an ASSERT, since the lines below index the first two calls and would read
    // past the end of a shorter log.
    ASSERT_EQ(channel_->methods(), (QStringList{text("set_hive"), text("set_hive")}));
    // A failed look-up keeps the text; the selected node is sent last.
    EXPECT_EQ(channel_->calls()[0].arguments["ip"], "unresolvable.test");
    // No split routing is stored in this test, so the node's "ipv6_enable" takes effect, whereas
    // the split routing connect above sends "off" for the same node.
    EXPECT_EQ(channel_->calls()[0].arguments["ipv6Enable"], "on");
    // The name resolves to an IPv4 and an IPv6 address; the IPv4 one, listed first, is sent.
    EXPECT_EQ(channel_->calls()[1].arguments["ip"], "198.51.100.9");
    EXPECT_EQ(VpnControllerTestPeer(vpn).hiveArgs()["ip"], "198.51.100.9");
}

TEST_F(VpnControllerTest, DisconnectPollsUntilTheTunnelIsDown)
{
    VpnController& vpn = make(false);
    connectTunnel();
    const qsizetype before = channel_->calls().size();
    // A disconnect polls for false: the two true answers each cost another round and the third
    // answer ends it.
    for (bool up : {true, true, false})
        channel_->queueReply(text("get_status"), HostReply::success(up));
    // Cleared after connecting, so that the count below covers the disconnect alone.
    notifications_ = 0;
    settle(vpn.turnOff());
    EXPECT_EQ(methodsFrom(before),
              (QStringList{text("off"), text("get_status"), text("get_status"), text("get_status")}));
    EXPECT_EQ(argumentsOf(text("off")), Json::object());
    // The status is asked before any wait, so three answers need only two waits.
    EXPECT_EQ(sleepsOf(milliseconds(500)), 2);
    EXPECT_FALSE(vpn.isTunneled());
    EXPECT_EQ(vpn.internetState(), 0);
    EXPECT_EQ(notifications_, 1);

    // Already down: nothing is sent and nobody is told.
    settle(vpn.turnOff());
    // The four calls are the "off" and the three status questions of the first disconnect; the
    // second adds none.
    EXPECT_EQ(channel_->calls().size(), before + 4);
    EXPECT_EQ(notifications_, 1);
}

TEST_F(VpnControllerTest, PollingOnTheNetworkExtensionGivesUpAfterThirtyRounds)
{
    VpnController& vpn = make(false);
    channel_->setReply(text("on"), HostReply::success("0"));
    channel_->setReply(text("get_status"), HostReply::success(false));
    // The result is the host's reply to "on", not proof of a tunnel: it is "0" here although the
    // tunnel never comes up. Callers have to look at isTunneled() for that.
    EXPECT_EQ(settle(vpn.turnOn()), std::optional<QString>(text("0")));
    // One question at once, then thirty rounds of waiting and asking again: 30 + 1 = 31 questions,
    // and 30 waits of 500 ms make 15 seconds on the fake clock.
    EXPECT_EQ(channel_->methods().count(text("get_status")), 31);
    EXPECT_EQ(sleepsOf(milliseconds(500)), 30);
    EXPECT_FALSE(vpn.isTunneled());
}

// With the helper, the replies to "on" and "off" alone move the connection flag, so neither a
// status question nor a wait on the timer may appear.
TEST_F(VpnControllerTest, TheHelperBackEndNeverAsksForTheStatus)
{
    VpnController& vpn = make(true);
    channel_->setReply(text("on"), HostReply::success("0"));
    settle(vpn.turnOn());
    EXPECT_TRUE(vpn.isTunneled());
    settle(vpn.turnOff());
    EXPECT_FALSE(vpn.isTunneled());
    EXPECT_EQ(channel_->methods(), (QStringList{text("on"), text("off")}));
    EXPECT_TRUE(timer_->requested().isEmpty());
}

TEST_F(VpnControllerTest, AFailureCodeIsKeptAndNeitherPollsNorTests)
{
    // The value is a JSON string that contains the settings as text, not a nested object. An
    // internet test has to be configured here, or the checks below that none ran would prove
    // nothing.
    config_[text("internet_test_status")] = Json(R"({"status": "on", "domains": ["https://probe.test/"]})");
    VpnController& vpn = make(false);
    vpn.applyInternetTestConfig();
    channel_->setReply(text("on"), HostReply::success("3000"));
    EXPECT_EQ(settle(vpn.turnOn()), std::optional<QString>(text("3000")));
    EXPECT_EQ(VpnControllerTestPeer(vpn).lastErrorCode(), std::optional<QString>(text("3000")));
    EXPECT_EQ(channel_->methods(), (QStringList{text("on")}));
    EXPECT_TRUE(timer_->requested().isEmpty());
    EXPECT_TRUE(fetched_.isEmpty());
    EXPECT_EQ(vpn.internetTestsRunning(), 0);

    // A later success keeps the code; "on" while up sends nothing.
    config_.erase(text("internet_test_status"));
    vpn.applyInternetTestConfig();
    channel_->setReply(text("on"), HostReply::success("0"));
    channel_->setReply(text("get_status"), HostReply::success(true));
    settle(vpn.turnOn());
    const qsizetype calls = channel_->calls().size();
    // An empty result means that no "on" was sent, which sets it apart from any code the host
    // returns.
    EXPECT_EQ(settle(vpn.turnOn()), std::nullopt);
    EXPECT_EQ(channel_->calls().size(), calls);
    EXPECT_EQ(VpnControllerTestPeer(vpn).lastErrorCode(), std::optional<QString>(text("3000")));
}

TEST_F(VpnControllerTest, NodeSwitchWhileUpIsOffHiveOn)
{
    node_ = node;
    VpnController& vpn = make(false);
    connectTunnel();
    const qsizetype before = channel_->calls().size();
    // The queued answers are used in order: false ends the wait after "off", true ends the wait
    // after "on". Swapped, the disconnect would go on polling.
    channel_->queueReply(text("get_status"), HostReply::success(false));
    channel_->queueReply(text("get_status"), HostReply::success(true));
    settle(vpn.setHive());
    EXPECT_EQ(methodsFrom(before),
              (QStringList{text("off"), text("get_status"), text("set_hive"), text("on"), text("get_status")}));
    // The reconnect carries the verified flag.
    EXPECT_TRUE(vpn.isTunneled());
    EXPECT_EQ(vpn.internetState(), 1);
}

TEST_F(VpnControllerTest, RoutingChangeWhileUpReconnectsWithTheNewRouting)
{
    VpnController& vpn = make(true);
    // Sends the starting routing once, so that the calls counted later come from the change of
    // mode and not from a first apply.
    settle(vpn.applyGlobalModeLocked());
    connectTunnel();
    const qsizetype before = channel_->calls().size();

    vpn.setGlobalMode(false);
    settle(vpn.applyGlobalModeLocked(true));
    // The tunnel goes down before the routing is touched and comes back only after the new rules
    // are in place. The indexes below rely on this order: before + 1 is the force routing call,
    // before + 3 the "on".
    EXPECT_EQ(methodsFrom(before),
              (QStringList{text("off"), text("set_force_routing"), text("set_rules"), text("on")}));
    EXPECT_EQ(channel_->calls()[before + 1].arguments, (Json{{"state", "off"}}));
    // Split routing on the helper runs through the local proxy.
    EXPECT_EQ(channel_->calls()[before + 3].arguments,
              (Json{{"tlsMode", "0"}, {"dnsMode", "hide"}, {"useProxy", "1"}}));
    EXPECT_EQ(vpn.routingModeKey(), text("split_proxy_domain_included"));
    EXPECT_EQ(settings_->getBool(text("globalMode")), std::optional<bool>(false));

    // The same state again sends no force routing and no unchanged rules.
    const qsizetype after = channel_->calls().size();
    settle(vpn.applyGlobalModeLocked());
    EXPECT_EQ(channel_->calls().size(), after);
}

TEST_F(VpnControllerTest, AModeChangedMidwayLeavesTheReconnectPending)
{
    VpnController& vpn = make(true);
    connectTunnel();
    const qsizetype before = channel_->calls().size();
    vpn.setGlobalMode(false);
    // The task has to be started before the mode is switched back and settled after it; otherwise
    // the apply would see only one mode and the case would not arise.
    QCoro::Task<> apply = vpn.applyGlobalModeLocked(true);
    // The user switches back before the apply reaches its reconnect.
    vpn.setGlobalMode(true);
    settle(std::move(apply));
    // The log is cut at the noted length because connecting the tunnel has already put an "on"
    // into it.
    EXPECT_FALSE(channel_->methods().mid(before).contains(text("on")));
    EXPECT_TRUE(VpnControllerTestPeer(vpn).reapplyPending());

    // Called without the argument, the apply still reconnects, because the pending flag from the
    // interrupted one is set; doing so clears the flag.
    settle(vpn.applyGlobalModeLocked());
    EXPECT_EQ(channel_->methods().last(), text("on"));
    EXPECT_FALSE(VpnControllerTestPeer(vpn).reapplyPending());
}

TEST_F(VpnControllerTest, ConcurrentRequestsRunInRequestOrder)
{
    VpnController& vpn = make(false);
    channel_->setReply(text("on"), HostReply::success("0"));
    // The first three answers serve the connect, which polls until true; the fourth ends the
    // disconnect's polling at its first question.
    for (bool up : {false, false, true, false})
        channel_->queueReply(text("get_status"), HostReply::success(up));

    // "on" is polling on the fake clock while the others are requested.
    QCoro::Task<std::optional<QString>> on = vpn.turnOn();
    QCoro::Task<> token = vpn.pushToken();
    QCoro::Task<> off = vpn.turnOff();
    QCoro::Task<> hive = vpn.setHive();
    // The connect holds the channel lock through its polling, so the token, the disconnect and the
    // node change all queue behind it.
    EXPECT_EQ(VpnControllerTestPeer(vpn).channelLock().waiting(), 3);
    settle(std::move(on));
    settle(std::move(token));
    settle(std::move(off));
    settle(std::move(hive));

    // The token waits for the connect's third status answer. When the node's turn comes the tunnel
    // is already down, so its "set_hive" goes out alone, without an "off" and "on" around it.
    EXPECT_EQ(channel_->methods(),
              (QStringList{text("on"), text("get_status"), text("get_status"), text("get_status"), text("set_token"),
                           text("off"), text("get_status"), text("set_hive")}));
    EXPECT_FALSE(vpn.isTunneled());
    EXPECT_FALSE(VpnControllerTestPeer(vpn).channelLock().isLocked());
    EXPECT_FALSE(VpnControllerTestPeer(vpn).routingLock().isLocked());
}

TEST_F(VpnControllerTest, TheRoutingLockHoldsTheNodeSwitchAgainstTheRoutingApply)
{
    VpnController& vpn = make(true);
    connectTunnel();
    const qsizetype before = channel_->calls().size();
    QCoro::Task<> hive = vpn.setHive();
    QCoro::Task<> routing = vpn.applyGlobalModeLocked(true);
    QCoro::Task<> token = vpn.pushToken();
    // Only the routing apply waits here: the node switch holds this lock, and the token request
    // does not take it.
    EXPECT_EQ(VpnControllerTestPeer(vpn).routingLock().waiting(), 1);
    settle(std::move(hive));
    settle(std::move(routing));
    settle(std::move(token));
    // The switch queued its "off" and its hive body at once, so the token
    // request comes after both, and the switch's "on" after the token; the
    // routing apply waited for the whole switch.
    EXPECT_EQ(methodsFrom(before),
              (QStringList{text("off"), text("set_hive"), text("set_token"), text("on"), text("off"),
                           text("set_force_routing"), text("on")}));
}

TEST_F(VpnControllerTest, ANewSelectionReachesTheHelperOnlyWhenItsServerChanged)
{
    VpnController& vpn = make(true);
    Json renamed = node;
    renamed["name"] = "Tokyo 2";
    Json moved = node;
    moved["port"] = 8443;
    // One change of selection: the node before, the node after, and whether one call is expected.
    // A new name alone sends nothing, while port 443 becoming 8443 does, as does going from or to
    // no node.
    struct Case {
        std::optional<Json> replaced;
        std::optional<Json> selected;
        bool sends;
    };
    const Case cases[] = {
        {node, renamed, false}, {node, moved, true}, {std::nullopt, node, true}, {node, std::nullopt, true}};
    for (const Case& c : cases) {
        const qsizetype before = channel_->calls().size();
        vpn.onNodeSelectionChanged(c.replaced, c.selected);
        // The call above is not awaited, so the test queues for the routing lock behind whatever
        // it started and counts the calls once its turn comes.
        settle(VpnControllerTestPeer(vpn).routingLock().lock());
        EXPECT_EQ(channel_->calls().size(), before + (c.sends ? 1 : 0));
    }
    // Not while the tunnel is up, and never on the NetworkExtension back end.
    vpn.setTunneledFlag(true);
    const qsizetype before = channel_->calls().size();
    vpn.onNodeSelectionChanged(node, moved);
    make(false).onNodeSelectionChanged(node, moved);
    EXPECT_EQ(channel_->calls().size(), before);
}

TEST_F(VpnControllerTest, StatusRefreshUsesTheFallbackOnlyWhenNoBooleanCame)
{
    VpnController& vpn = make(false);
    // The host call fails, so the fallback true decides and the flag goes up.
    channel_->queueReply(text("get_status"), HostReply::failure({text("x"), text("broken"), nullptr}));
    settle(vpn.refreshStatus(false, true, false));
    EXPECT_TRUE(vpn.isTunneled());
    // A reply that is not a boolean, with no fallback given, leaves the flag as it was.
    channel_->queueReply(text("get_status"), HostReply::success("yes"));
    settle(vpn.refreshStatus(false, std::nullopt, false));
    EXPECT_TRUE(vpn.isTunneled());
    // A successful but null reply takes the tunnel down here, although the fallback passed is
    // true.
    channel_->queueReply(text("get_status"), HostReply::success(nullptr));
    settle(vpn.refreshStatus(true, true, false));
    EXPECT_FALSE(vpn.isTunneled());
    // The flag changed twice, up in the first refresh and down in the last, but only one
    // notification was sent.
    EXPECT_EQ(notifications_, 1);
    EXPECT_FALSE(channel_->methods().contains(text("print")));
}

TEST_F(VpnControllerTest, HostMessagesSetTheConnectionFlag)
{
    VpnController& vpn = make(true);
    // Has to come before the host's calls below, as it makes the controller listen for them.
    vpn.listenToHost();
    connectTunnel();
    notifications_ = 0;
    EXPECT_TRUE(run(channel_->callFromHost(text("vpn_helper_unavailable"), nullptr)).isSuccess());
    EXPECT_FALSE(vpn.isTunneled());
    EXPECT_EQ(vpn.internetState(), 0);
    EXPECT_EQ(notifications_, 1);
    run(channel_->callFromHost(text("vpn_helper_tunnel_on"), nullptr));
    EXPECT_TRUE(vpn.isTunneled());
    EXPECT_EQ(notifications_, 2);
    // An unknown message must change neither the flag nor the notification count.
    run(channel_->callFromHost(text("something_else"), nullptr));
    EXPECT_TRUE(vpn.isTunneled());
    EXPECT_EQ(notifications_, 2);
}

TEST_F(VpnControllerTest, AccessAndEnginePropertiesAreKept)
{
    VpnController& vpn = make(true);
    channel_->setReply(text("access"), HostReply::success("0"));
    // The two replies are matched by order: the security version is asked for first and gets "v3",
    // the device signature second and gets null, which is kept as an empty string.
    channel_->queueReply(text("tunnel_property"), HostReply::success("v3"));
    channel_->queueReply(text("tunnel_property"), HostReply::success(nullptr));
    settle(vpn.requestAccess());
    settle(vpn.readEngineProperties());
    EXPECT_EQ(vpn.accessCode(), std::optional<QString>(text("0")));
    EXPECT_EQ(vpn.securityVersion(), text("v3"));
    EXPECT_EQ(vpn.deviceSignature(), QString());
    ASSERT_EQ(channel_->calls().size(), 3);
    EXPECT_EQ(channel_->calls()[1].arguments, (Json{{"key", securityVersionPropertyKey}}));
    EXPECT_EQ(channel_->calls()[2].arguments, (Json{{"key", deviceSignaturePropertyKey}}));

    // Only the value still missing is asked for again.
    channel_->queueReply(text("tunnel_property"), HostReply::success("sig"));
    settle(vpn.readEngineProperties());
    EXPECT_EQ(channel_->calls().size(), 4);
    EXPECT_EQ(vpn.deviceSignature(), text("sig"));
}

TEST_F(VpnControllerTest, TheStoredIpMetadataIsReadAtConstruction)
{
    // Stored before make(), since the constructor reads it. The entry "bad" is a number instead of
    // an object and is dropped, leaving two of three; the entry without a keyword still counts.
    settings_->setString(
        text("ip_meta_cache"),
        text(R"({"192.0.2.1": {"isp": "A"}, "bad": 3, "192.0.2.2": {"isp": "B", "isp_keyword": "b", "isp_at": 0}})"));
    const PublicAddress& address = make(true).publicAddress();
    EXPECT_EQ(address.lastIp(), text("192.0.2.2"));
    EXPECT_EQ(address.lastIsp(), text("B"));
    EXPECT_EQ(address.lastIspKeyword(), text("b"));
    EXPECT_EQ(address.ipMetaCache().size(), 2U);
}

}  // namespace
}  // namespace app::testing
