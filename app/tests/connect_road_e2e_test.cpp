// The connect road of the running program, end to end, as root, on the
// connect set-up of e2e/connect_fixture.h: the real helper runs the tunnel
// to two hives. The web target is reachable only through the tunnel, so the
// internet test passing proves the traffic went through it. Screenshots go
// to build/test-artifacts/connect_road_e2e/.
//
// 1. Guest: connect, choose guest; guest/get then node/get; hive.test sees
//    streams named hive.test with the guest's Qz-UID towards the target; the
//    routes send everything into the tunnel, and the button is filled with
//    the mode colour. The guest has no node until the region test of the
//    first free region (Singapore) has probed hive.test and taken it.
// 2. Disconnect: the routes are those from before (less the TUN device's
//    own), the analytics hold the four connection events.
// 3. Refused: with hive.test refusing, the tunnel ends down and the log
//    names exactly one connection-failed dialog.
// 4. Expired plan: dave's plan ended. His launch shows the time chip's
//    plan-expired notice for his order; once it is closed, a press sends
//    user/get with the node and "used", the plan-expired dialog shows, the
//    helper never turns on.
// 5. Signed in: alice, with plan time left, connects; the streams carry her
//    Qz-UID.
// 6. Node switch: Japan is tapped on the nodes page: the helper turns the
//    tunnel off and on again, and new streams go only to hive2.test.
//
// A connection that succeeds ends with the top-sites panel over the home
// screen (the brask theme's tab bar has "Top sites"); the test sees it and
// closes it before it looks at the button again.
#include "e2e/connect_fixture.h"

#include "installed_helper.h"

#include <cstdlib>

namespace {

using app::Json;
using app::e2e::ProbeMatch;
using app::e2e::readTextFile;
using app::e2e::waitUntil;

// The stored records of the two signed-in users (the ledger's dave, whose
// plan ended two days ago, and alice, with a year left).
const char* const daveRecord = R"({"data": {"status": "ok"}, "token": "test-token-dave-0001", "uid": "1004",
                                   "name": "dave", "email": "dave@example.org", "type": "vip"})";
const char* const aliceRecord = R"({"data": {"status": "ok"}, "token": "test-token-alice-0001", "uid": "1001",
                                    "name": "alice", "email": "alice@example.org", "type": "regular"})";

// A text field of a map; empty when it is missing or not a text.
std::string textOf(const Json& map, const char* key)
{
    const auto found = map.is_object() ? map.find(key) : map.end();
    return map.is_object() && found != map.end() && found->is_string() ? found->get<std::string>() : std::string();
}

class ConnectRoadEndToEnd : public app::e2e::ConnectEndToEnd {
protected:
    ConnectRoadEndToEnd() : ConnectEndToEnd(QStringLiteral("connect_road_e2e")) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConnectEndToEnd::SetUp());
        if (IsSkipped())
            return;
        // The internet test fetches the target, and a failed test disconnects.
        const Json test = {{"status", "on"},
                           {"domains", {"http://" + target().toStdString() + "/"}},
                           {"on_fail_action", "disconnect"}};
        ASSERT_NO_FATAL_FAILURE(brask().patchConfiguration({{"config", {{"internet_test_status", test.dump()}}}}));
    }

    // The top-sites panel that a successful connection opens: seen, pictured
    // and closed with a click beside it, on the overlay's barrier.
    void closeTopSitesPanel(const QString& name)
    {
        ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("top_sites_panel")), connectLimitMs))
            << brask().probeDump();
        picture(name);
        ASSERT_TRUE(brask().clickOverlayBarrier()) << brask().probeDump();
        ASSERT_TRUE(brask().waitUntilGone(ProbeMatch::named(QStringLiteral("top_sites_panel")))) << brask().probeDump();
    }
    // Home again once the region test's progress overlay has closed: the
    // test goes back by itself when it can, else the tab bar's Home does.
    void backHome()
    {
        ASSERT_TRUE(brask().waitUntilGone(ProbeMatch::named(QStringLiteral("loading_overlay")), connectLimitMs))
            << brask().probeDump();
        if (brask().waitFor(ProbeMatch::named(QStringLiteral("home_connect_button")), 5'000))
            return;
        ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("nav_home")));
        ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("home_connect_button")))) << brask().probeDump();
    }

    // The colour between the ring and the picture, inside the button's circle.
    QColor buttonFill() const
    {
        const auto button = brask().waitFor(ProbeMatch::named(QStringLiteral("home_connect_button")));
        return button ? brask().screenPixel(button->centre() + QPoint(52, 0)) : QColor();
    }
    static bool nearColour(const QColor& seen, QRgb wanted)
    {
        const QColor colour = QColor::fromRgba(wanted);
        return seen.isValid() && std::abs(seen.red() - colour.red()) < 12
            && std::abs(seen.green() - colour.green()) < 12 && std::abs(seen.blue() - colour.blue()) < 12;
    }

    int logLines(const QString& needle) const
    {
        return int(brask().dataFile(QStringLiteral("logs.txt")).count(needle));
    }
    int helperLines(const QString& needle) const { return int(readTextFile(helperLog()).count(needle)); }

    std::vector<std::string> analyticsTypes(const std::string& name) const
    {
        std::vector<std::string> types;
        for (const Json& event : brask().analyticsEvents(name)) {
            const Json parameters = event.value("parameters", Json::object());
            types.push_back(parameters.is_object() ? parameters.value("type", std::string()) : std::string());
        }
        return types;
    }
};

// The brask theme's colour of global routing, which fills the button while connected.
constexpr QRgb globalModeColour = 0xFFF8B500;

TEST_F(ConnectRoadEndToEnd, GuestConnectDisconnectRefusalExpiredPlanSignedInAndNodeSwitch)
{
    brask().seedPreferences({{"privacyPolicyAgreed", true}, {"langCode", "en"}});
    const QString routesBefore = routes();
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_FALSE(nearColour(buttonFill(), globalModeColour));
    picture(QStringLiteral("first-screen"));

    // 1. Guest.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("home_connect_button")));
    ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("guest_offer_dialog")))) << brask().probeDump();
    picture(QStringLiteral("guest-offer"));
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("popup_action_guest")));
    ASSERT_TRUE(labelReads("Connected")) << brask().probeDump() << readTextFile(helperLog()).toStdString();
    ASSERT_NO_FATAL_FAILURE(closeTopSitesPanel(QStringLiteral("top-sites")));
    EXPECT_EQ(brask().analyticsEvents("topSites").size(), 1u);
    picture(QStringLiteral("connected"));
    EXPECT_TRUE(nearColour(buttonFill(), globalModeColour)) << buttonFill().name().toStdString();
    // The guest's node came from the region test, which asked hive.test first.
    EXPECT_EQ(textOf(brask().secureJson(QStringLiteral("node")).value("selected", Json::object()), "host"),
              "hive.test");
    bool probed = false;
    for (const Json& line : hiveLog(QStringLiteral("hive.test")))
        probed = probed || line.value("path", std::string()) == "/system/state";
    EXPECT_TRUE(probed);

    const std::vector<Json> requests = brask().requestLog();
    const auto at = [&](const std::string& path, size_t from) {
        for (size_t index = from; index < requests.size(); ++index)
            if (requests[index].value("path", std::string()) == path)
                return index;
        return requests.size();
    };
    const size_t guest = at("/api/v3/guest/get", 0);
    ASSERT_LT(guest, requests.size());
    EXPECT_LT(at("/api/v3/node/get", guest), requests.size()) << "the node list is loaded after the grant";

    const Json guestUser = brask().secureJson(QStringLiteral("user"));
    // "set_token" names the user, else gives the uid.
    const std::string guestUid =
        textOf(guestUser, "name").empty() ? textOf(guestUser, "uid") : textOf(guestUser, "name");
    ASSERT_FALSE(guestUid.empty()) << guestUser.dump();
    ASSERT_TRUE(waitUntil([&] { return !tcpStreams(QStringLiteral("hive.test")).empty(); }, 30'000));
    for (const Json& stream : tcpStreams(QStringLiteral("hive.test"))) {
        EXPECT_EQ(stream.value("sni", std::string()), "hive.test");
        EXPECT_EQ(header(stream, "Qz-UID"), guestUid);
        EXPECT_EQ(header(stream, "Qz-Remote"), target().toStdString());
    }
    const QString routesOn = routes();
    EXPECT_TRUE(routesOn.contains(QStringLiteral("0.0.0.0/1"))) << routesOn.toStdString();

    // 2. Disconnect. The loads that follow a connection can keep the road
    // busy for a moment, and a press then is not heard: pressed until one is.
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    ASSERT_TRUE(labelReads("Not connected")) << brask().probeDump();
    EXPECT_FALSE(nearColour(buttonFill(), globalModeColour));
    EXPECT_EQ(QString::fromStdString(helper_test::withoutTunnelDeviceRoutes(routes().toStdString())), routesBefore);
    EXPECT_EQ(analyticsTypes("connection_click"), (std::vector<std::string>{"on", "off"}));
    EXPECT_EQ(brask().analyticsEvents("connection_on").size(), 1u);
    EXPECT_EQ(brask().analyticsEvents("connection_off").size(), 1u);

    // 3. Refused: the tunnel comes up, the internet test fails and takes it down.
    ASSERT_EQ(brask().controlHive(QStringLiteral("hive.test"), QStringLiteral("refuse on")), QStringLiteral("ok"));
    const QString failed = QStringLiteral("Dialog shown: connection_failed_dialog");
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("home_connect_button")));
    ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("connection_failed_dialog")), connectLimitMs))
        << brask().probeDump();
    ASSERT_TRUE(labelReads("Not connected")) << brask().probeDump();
    picture(QStringLiteral("refused"));
    EXPECT_EQ(logLines(failed), 1);
    EXPECT_FALSE(routes().contains(QStringLiteral("0.0.0.0/1")));
    ASSERT_EQ(brask().controlHive(QStringLiteral("hive.test"), QStringLiteral("refuse off")), QStringLiteral("ok"));

    // 4. Expired plan: dave signed in with the Singapore node still selected.
    brask().stopBrask();
    brask().seedSecure(QStringLiteral("user"), QString::fromLatin1(daveRecord));
    const int turnedOn = helperLines(QStringLiteral("iosOn"));
    ASSERT_NO_FATAL_FAILURE(launch());
    // The start-up's refresh brings his ended order, and 350 ms after the
    // home screen the time chip tells him of it (once per order). The
    // notice carries the dialog's name and covers the button: closed before
    // the press, so the dialog waited for below is the press's own.
    ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("plan_expired_dialog")))) << brask().probeDump();
    picture(QStringLiteral("plan-expired-notice"));
    ASSERT_TRUE(brask().clickOverlayBarrier()) << brask().probeDump();
    ASSERT_TRUE(brask().waitUntilGone(ProbeMatch::named(QStringLiteral("plan_expired_dialog")))) << brask().probeDump();
    ASSERT_NO_FATAL_FAILURE(pressConnect(QStringLiteral("plan_expired_dialog")));
    ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("plan_expired_dialog")), connectLimitMs))
        << brask().probeDump();
    picture(QStringLiteral("plan-expired"));
    const auto refresh = brask().waitForRequest(
        "/api/v3/user/get", [](const Json& request) { return request["params"].value("used", false) == true; });
    ASSERT_TRUE(refresh);
    EXPECT_EQ((*refresh)["params"].value("node", std::string()), "Singapore 1|free");
    EXPECT_EQ(helperLines(QStringLiteral("iosOn")), turnedOn);
    EXPECT_EQ(analyticsTypes("connection_cancel"), std::vector<std::string>{"plan expired"});

    // 5. Signed in: alice connects, and the tunnel carries her name.
    brask().stopBrask();
    brask().seedSecure(QStringLiteral("user"), QString::fromLatin1(aliceRecord));
    ASSERT_NO_FATAL_FAILURE(launch());
    const size_t before = tcpStreams(QStringLiteral("hive.test")).size();
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    ASSERT_TRUE(labelReads("Connected")) << brask().probeDump();
    ASSERT_NO_FATAL_FAILURE(closeTopSitesPanel(QStringLiteral("signed-in-top-sites")));
    ASSERT_TRUE(waitUntil([&] { return tcpStreams(QStringLiteral("hive.test")).size() > before; }, 30'000));
    const std::vector<Json> streams = tcpStreams(QStringLiteral("hive.test"));
    for (size_t index = before; index < streams.size(); ++index)
        EXPECT_EQ(header(streams[index], "Qz-UID"), "alice");
    picture(QStringLiteral("signed-in"));
    EXPECT_TRUE(nearColour(buttonFill(), globalModeColour)) << buttonFill().name().toStdString();

    // 6. Node switch: Japan tapped on the nodes page while connected. The
    // region test takes the tunnel down to probe, applies hive2.test and
    // brings the tunnel up again.
    const qsizetype helperMark = readTextFile(helperLog()).size();
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("region_selector")));
    ProbeMatch japan = ProbeMatch::named(QStringLiteral("region_title"));
    japan.text = QStringLiteral("Japan");
    const auto tile = brask().waitFor(japan);
    picture(QStringLiteral("nodes"));
    ASSERT_TRUE(tile && brask().click(*tile)) << brask().probeDump();
    const auto helperSince = [&] { return readTextFile(helperLog()).mid(helperMark); };
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString since = helperSince();
            const qsizetype off = since.indexOf(QStringLiteral("tunnel off"));
            return off >= 0 && since.indexOf(QStringLiteral("iosOn: tunnel on"), off) > off;
        },
        connectLimitMs))
        << helperSince().toStdString() << brask().probeDump();
    EXPECT_EQ(textOf(brask().secureJson(QStringLiteral("node")).value("selected", Json::object()), "host"),
              "hive2.test");
    // Fresh traffic through the tunnel, from the client namespace.
    const size_t firstHiveStreams = tcpStreams(QStringLiteral("hive.test")).size();
    QByteArray page;
    EXPECT_EQ(brask().runInClient({QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                   QStringLiteral("30"), QStringLiteral("http://") + target() + QStringLiteral("/")},
                                  &page),
              0);
    EXPECT_EQ(page, QByteArray("behind tunnel\n"));
    ASSERT_TRUE(waitUntil([&] { return !tcpStreams(QStringLiteral("hive2.test")).empty(); }, 30'000));
    for (const Json& stream : tcpStreams(QStringLiteral("hive2.test"))) {
        EXPECT_EQ(stream.value("sni", std::string()), "hive2.test");
        EXPECT_EQ(header(stream, "Qz-UID"), "alice");
        EXPECT_EQ(header(stream, "Qz-Remote"), target().toStdString());
    }
    EXPECT_EQ(tcpStreams(QStringLiteral("hive.test")).size(), firstHiveStreams);
    ASSERT_NO_FATAL_FAILURE(backHome());
    ASSERT_TRUE(labelReads("Connected")) << brask().probeDump();
    picture(QStringLiteral("switched"));

    ASSERT_NO_FATAL_FAILURE(pressConnect());
    EXPECT_TRUE(labelReads("Not connected"));
}

}  // namespace
