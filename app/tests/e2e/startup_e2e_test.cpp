// The whole start-up of the built program on the end-to-end harness:
// build/bundle/Brask with the real libApp.so on a real X server, against
// testing/backend as a process, trusting the test CA through the system's
// roots (brask_session.h says how).
#include "e2e/brask_session.h"

#include "foundation/app_context.h"

#include <algorithm>
#include <iostream>

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeMatch;

// The App's own limit for each start-up request is 5 s; the configuration
// answers this much later, close under it.
constexpr int configurationDelayMs = 3500;
constexpr int messagePingDelayMs = 5000;
constexpr int windowWidth = 420;
constexpr int windowHeight = 720;

const std::string pingPath = "/api/v3/ping";
const std::string configurationPath = "/api/v3/configurations";
const std::string translationsPath = "/api/v3/translations";
const std::string registrationPath = "/api/v3/device/register";

class StartupEndToEnd : public app::e2e::E2eTest {
protected:
    QString artifactName() const override { return QStringLiteral("startup_e2e"); }
};

// Width, height and number of distinct colours of a picture.
QStringList pictureFacts(const QString& file)
{
    QByteArray facts;
    app::e2e::runProgram({QStringLiteral("identify"), QStringLiteral("-format"), QStringLiteral("%w %h %k"), file},
                         &facts);
    return QString::fromLatin1(facts).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A request of the log that came over HTTPS to `port`, signed: its TLS
// handshake passed the App's check of the server certificate.
bool answeredOverHttps(const Json& request, int port)
{
    return request.value("port", 0) == port && request.value("transport", std::string()) != "kiv"
        && request.value("signature", std::string()) == "ok";
}

TEST_F(StartupEndToEnd, ReachesTheFirstScreenWithAHealthyHostAndTheRemoteDataLoaded)
{
    BraskSession& brask = session();
    // The English table with a name of the app of its own, which the window
    // title shows once the App has loaded the table.
    Json table = BraskSession::readJsonFile(QStringLiteral(BACKEND_DATA_DIR "/translations/en.json"));
    ASSERT_TRUE(table.is_object());
    const QString loadedName = QStringLiteral("Brask (loaded table)");
    table["app_name_" + std::string(app::builtInAppId)] = loadedName.toStdString();
    brask.queueOverride(translationsPath, {{"data", table}});
    brask.queueOverride(configurationPath, {{"delay_ms", configurationDelayMs}});
    // The message host answers its first heartbeat late, so that discovery
    // chooses the HTTPS host, which the App reaches over TLS with the test CA.
    brask.queueOverride(pingPath, {{"delay_ms", messagePingDelayMs}, {"port", brask.messagePort()}});
    brask.seedPreferences({{"privacyPolicyAgreed", true}});
    ASSERT_NO_FATAL_FAILURE(brask.launch());

    const QString log = brask.waitForDataFile(QStringLiteral("logs.txt"), QStringLiteral("Go to screen "));
    if (!log.contains(QStringLiteral("Go to screen ")))
        std::cout << "screenshot: " << brask.screenshot(QStringLiteral("stopped_start")).toStdString() << std::endl;
    ASSERT_TRUE(log.contains(QStringLiteral("Go to screen "))) << log.right(4000).toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("error_app_init")));

    // The probe sees the window under the loaded table's name, at the
    // window's fixed size.
    const auto titled = brask.waitFor(ProbeMatch::withText(loadedName));
    ASSERT_TRUE(titled) << brask.probeDump();
    EXPECT_EQ(titled->rect.size(), QSize(windowWidth, windowHeight));
    const auto window = brask.window();
    ASSERT_TRUE(window) << "no window of Brask on " << brask.displayName().toStdString();
    EXPECT_EQ(window->name, loadedName);
    EXPECT_EQ(window->width, windowWidth);
    EXPECT_EQ(window->height, windowHeight);

    const QString picture = brask.screenshot(QStringLiteral("first_screen"));
    ASSERT_FALSE(picture.isEmpty());
    std::cout << "screenshot: " << picture.toStdString() << std::endl;
    RecordProperty("screenshot", picture.toStdString());
    const QStringList facts = pictureFacts(brask.ownScreenshot(QStringLiteral("first_screen")));
    ASSERT_EQ(facts.size(), 3) << facts.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(facts[0].toInt(), windowWidth);
    EXPECT_EQ(facts[1].toInt(), windowHeight);
    EXPECT_GT(facts[2].toInt(), 1) << "the picture is of one colour";

    // Discovery made the HTTPS host current once it had answered the
    // heartbeat; every load went there.
    const auto chosen = brask.analyticsEvents("chosen_domain");
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen.front()["parameters"].value("host", std::string()), brask.httpsHost().toStdString());
    const auto pings = brask.requests(pingPath);
    EXPECT_TRUE(std::any_of(pings.begin(), pings.end(), [&](const Json& ping) {
        return answeredOverHttps(ping, brask.httpsPort());
    })) << "no heartbeat reached the HTTPS host";
    for (const std::string& requestPath : {configurationPath, translationsPath, registrationPath}) {
        const auto requests = brask.requests(requestPath);
        ASSERT_FALSE(requests.empty()) << requestPath << " never reached the backend";
        EXPECT_TRUE(answeredOverHttps(requests.front(), brask.httpsPort())) << requests.front().dump();
        EXPECT_EQ(requests.front()["params"].value("platform", std::string()), "macos") << requestPath;
    }
    EXPECT_TRUE(brask.requests(configurationPath).front().value("overridden", false)) << "the delayed answer";

    // The App took the delayed configuration: its saved copy holds the
    // backend's entries.
    const Json served = BraskSession::readJsonFile(QStringLiteral(BACKEND_DATA_DIR "/configuration.json"))["config"];
    const Json saved = brask.secureJson(QStringLiteral("serverConfig"));
    for (const char* key : {"welcome_text", "official_web_domain"})
        EXPECT_EQ(saved.value("config", Json::object()).value(key, Json()), served[key]) << key << ": " << saved.dump();

    // The registration was answered: the App stored the registered version
    // and build and reported the first registration.
    const Json info = BraskSession::readJsonFile(QStringLiteral(BRASK_BUNDLE_DIR "/Resources/Info.json"));
    const std::string registered =
        info.value("CFBundleShortVersionString", std::string()) + "+" + info.value("CFBundleVersion", std::string());
    EXPECT_TRUE(app::e2e::waitUntil([&] { return brask.preferences().value("version", std::string()) == registered; },
                                    app::e2e::defaultWaitMs))
        << brask.dataFile(QStringLiteral("preferences.json")).toStdString();
    EXPECT_FALSE(brask.analyticsEvents("first_open_hub_connected_new").empty());
}

// The configuration reaches the running App: a remote account menu with an
// entry of its own appears on the account page, where a feature switch lets
// the deletion entry show; a return to the foreground checks the hosts
// again (the configuration asks for a check at every chance).
TEST_F(StartupEndToEnd, TheConfigurationsMenusAndSwitchesShowAndAReturnToTheForegroundChecksTheHosts)
{
    BraskSession& brask = session();
    const QString remoteEntry = QStringLiteral("Remote manual");
    const Json accountMenus = Json::array(
        {Json::array({{{"route", "login"}}}),
         Json::array(
             {{{"route", "https://www.example.org/manual"}, {"external", true}, {"title", remoteEntry.toStdString()}},
              {{"route", "deleteAccount"}}})});
    brask.patchConfiguration({{"config",
                               {{"account_menus", accountMenus.dump()},
                                {"acc_deletion_status", R"({"status": true, "macos": "all"})"},
                                {"domain_check_period", "0"}}}});
    brask.seedPreferences({{"privacyPolicyAgreed", true}});
    ASSERT_NO_FATAL_FAILURE(brask.launch());
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();

    const auto account = brask.waitFor(ProbeMatch::named(QStringLiteral("nav_accountMenu")));
    ASSERT_TRUE(account && brask.click(*account)) << brask.probeDump();
    EXPECT_TRUE(brask.waitFor(ProbeMatch::withText(remoteEntry))) << brask.probeDump();
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("menu_deleteAccount")))) << brask.probeDump();
    EXPECT_FALSE(brask.waitFor(ProbeMatch::named(QStringLiteral("menu_setting")), 0))
        << "the remote menu replaces the built-in one";
    std::cout << "screenshot: " << brask.screenshot(QStringLiteral("remote_account_menu")).toStdString() << std::endl;

    // Away and back: the heartbeat goes out again after the return.
    ASSERT_TRUE(brask.waitForApplicationState(QStringLiteral("resumed"))) << brask.probeDump();
    ASSERT_TRUE(brask.sendToBackground());
    ASSERT_TRUE(brask.waitForApplicationState(QStringLiteral("inactive")));
    const size_t pingsBefore = brask.requests(pingPath).size();
    ASSERT_TRUE(brask.bringToForeground());
    ASSERT_TRUE(brask.waitForApplicationState(QStringLiteral("resumed")));
    EXPECT_TRUE(
        app::e2e::waitUntil([&] { return brask.requests(pingPath).size() > pingsBefore; }, app::e2e::defaultWaitMs))
        << "no host check after the return; pings: " << pingsBefore;
}

}  // namespace
