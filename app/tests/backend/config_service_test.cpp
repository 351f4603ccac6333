// The remote configuration against testing/backend over real HTTPS: the key
// table of an application, the saved copy, the refresh timer and
// "nextConfig", a language switch during a fetch, and server stamps.
#include "backend/config_service.h"

#include "backend_fixture.h"

#include "backend/api_exception.h"
#include "backend/language_switch.h"
#include "backend/locale_translations.h"
#include "backend/message_exception.h"
#include "foundation/app_context.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/secure_settings.h"

namespace app {
namespace {

using std::chrono::minutes;

// Runs a ConfigService against the test backend and checks three outcomes: the service's own
// state, what lands in the settings stores, and the calls made to its hooks. A test feeds it
// either through refresh(), which sends a real request that an override may answer, or through
// applyConfig, which takes JSON directly without a request. The hooks write into lists and
// counters of the fixture. makeService can swap in a fresh service mid-test while client, hosts,
// settings and records carry over. The server's request log tells a real fetch from a
// configuration taken from a cache or the saved copy.
const std::string configPath = "/api/v3/configurations";

class ConfigServiceTest : public testing::BackendFixture {
protected:
    void SetUp() override
    {
        // The base comes first because the hooks below use what it prepares, such as the settings
        // and the secure store. The hooks in turn must be filled before makeService hands them to
        // the service.
        BackendFixture::SetUp();
        hooks.appContext = appContext();
        // The lambda reads the fixture's member when it is called, so the service sees the
        // settings that are current then.
        hooks.settings = [this] { return settings; };
        hooks.secure = secure_;
        hooks.hasNavigatorContext = [] { return true; };
        hooks.loadTranslations = [this](const QString& language, auto) { translationLoads.append(language); };
        hooks.notifyLocaleListeners = [this] { ++localeNotifications; };
        hooks.notifyConfigChanged = [this] { ++configNotifications; };
        hooks.setRemoteLogToken = [this](const QString& token) { remoteLogTokens.append(token); };
        hooks.clearShownAdUnits = [this] { ++adUnitClears; };
        hooks.setUpdateInterval = [this](int minutes) { updateIntervals.append(minutes); };
        hooks.scheduleNotifications = [this](const std::optional<QString>& list) -> QCoro::Task<> {
            scheduledLists.append(list.value_or(QStringLiteral("<none>")));
            co_return;
        };
        makeService();
        // The callback looks up `service` when a stamp arrives, so after makeService it reaches
        // the new one. It starts the refresh without waiting for it; a test that needs the result
        // has to wait for the applied signal.
        onNewerConfigStamp = [this] {
            RefreshConfigOptions options;
            options.useServerStamp = true;
            service->startRefresh(options);
        };
    }

    // Builds the new service before the old one is destroyed. The new one has none of the old
    // one's state in memory, but it shares the client and the host lists, and through the hooks
    // the settings and the records, so what was saved earlier is still there to be found.
    void makeService() { service = std::make_unique<ConfigService>(client, hostLists, hooks); }

    // The configuration entries answered for the next configuration request.
    void answerWith(const Json& config)
    {
        // The entries are wrapped in the reply envelope here, so callers pass just the content of
        // "config". Call this before refresh(), since the override has to be queued when the
        // request arrives.
        backend::Override override;
        override.data = Json{{"status", "ok"}, {"config", config}}.dump();
        backend().server->pushOverride(configPath, override);
    }

    // Waits for the refresh to end and returns its exception instead of throwing it; nullptr means
    // success. Tests can so compare the outcome or rethrow it to look at its type.
    std::exception_ptr refresh(RefreshConfigOptions options = {}) { return run(service->refreshConfig(options)).error; }

    // Initialised while the fixture is constructed, before SetUp runs. That works because `hosts`
    // belongs to the base class, whose members are built first.
    std::shared_ptr<StaticHostLists> hostLists = std::make_shared<StaticHostLists>(hosts);
    ConfigHooks hooks;
    std::unique_ptr<ConfigService> service;
    QStringList translationLoads;
    QStringList remoteLogTokens;
    QStringList scheduledLists;
    QList<int> updateIntervals;
    int localeNotifications = 0;
    int configNotifications = 0;
    int adUnitClears = 0;
};

// Follows one successful refresh from end to end: the signed request, the entries in memory, the
// saved copy, the cache by language and the hooks.
TEST_F(ConfigServiceTest, RefreshFetchesSavesAndAppliesTheBackendsConfiguration)
{
    EXPECT_EQ(refresh(), nullptr);
    const auto requests = backend().logOf(configPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["signature"], "ok");
    EXPECT_EQ(requests[0]["params"]["active"], true);
    EXPECT_EQ(requests[0]["params"]["lang"], "en");

    const RemoteConfig& config = service->config();
    EXPECT_EQ(config.value(QStringLiteral("welcome_text")), QStringLiteral("Welcome to Brask.\nEnjoy the ride."));
    EXPECT_EQ(config.value(QStringLiteral("footer_text")), QStringLiteral("Made with care"));
    EXPECT_EQ(config.currentLang(), QStringLiteral("en"));
    // Sorted by key, "force_version" would come before "isUpdating". Finding "isUpdating" first
    // shows that the JSON object is not reordered alphabetically.
    EXPECT_EQ(service->appUpdateSettings().begin().key(), "isUpdating");
    EXPECT_EQ(service->appUpdateSettings()["version"], "1.0.0");
    EXPECT_EQ(service->appUpdateSettings()["force_version"], "0.9.0");

    const auto saved = secure_->readJson(QStringLiteral("serverConfig"));
    ASSERT_TRUE(saved);
    // The saved copy keeps the entry as the text "3" inside "config", as the backend sends it; the
    // conversion to a number belongs to the derived values.
    EXPECT_EQ((*saved)["config"]["popup_display_limit"], "3");
    EXPECT_TRUE(service->configByLanguage().contains(QStringLiteral("en")));
    // The loading flag has to be down again after a refresh.
    EXPECT_FALSE(client->registry().loading.value(QStringLiteral("config")));
    EXPECT_EQ(translationLoads, QStringList{QStringLiteral("en")});
    // A lower bound is enough here: listeners must hear of the change, while the number of
    // notifications is left open. The counters below are exact.
    EXPECT_GE(localeNotifications, 1);
    EXPECT_EQ(configNotifications, 1);
    EXPECT_EQ(adUnitClears, 1);
    EXPECT_EQ(scheduledLists, QStringList{QStringLiteral("[]")});
    // The hub list of the configuration joined the stored one and was saved.
    EXPECT_TRUE(hostLists->storedHubHosts().contains(backend().base()));
    EXPECT_TRUE(secure_->read(QStringLiteral("hostList")).value_or(QString()).contains(backend().base()));
}

// The two forms are chosen part by part. With both present, the entries come from "config" and
// "const.kv" is ignored, yet the update settings are still read from "const.update". With "const"
// alone, its "kv" supplies the entries.
TEST_F(ConfigServiceTest, OlderResponseFormIsReadOnlyWithoutTheCurrentOne)
{
    const Json both = {{"config", {{"k", "current"}}}, {"const", {{"kv", {{"k", "older"}}}, {"update", {{"u", 1}}}}}};
    service->applyConfig(both, QStringLiteral("en"), false, std::nullopt);
    EXPECT_EQ(service->config().value(QStringLiteral("k")), QStringLiteral("current"));
    EXPECT_EQ(service->appUpdateSettings()["u"], 1);

    const Json older = {{"const", {{"kv", {{"k", "older"}, {"n", nullptr}}}}}};
    service->applyConfig(older, QStringLiteral("en"), false, std::nullopt);
    EXPECT_EQ(service->config().value(QStringLiteral("k")), QStringLiteral("older"));
    // A null entry counts as present but has no value, so contains() is true while value() gives
    // nullopt. Code that needs to tell a null from a missing key has to ask contains().
    EXPECT_TRUE(service->config().contains(QStringLiteral("n")));
    EXPECT_EQ(service->config().value(QStringLiteral("n")), std::nullopt);
}

// One row of the key table: the entries of a fetched configuration, applied
// after a baseline, and what the service derived from them.
struct KeyRow {
    const char* name;
    Json entries;
    // The hosts are passed along with the service because "api_version" also changes the
    // transport, which is kept there and not in the service.
    std::function<void(const ConfigService&, const StaticApiHosts&)> expect;
};

TEST_F(ConfigServiceTest, KeyTableOfTheApplication)
{
    // Gives the kept-value rows something to recognise: after an entry that can't be used, the
    // value from here must still stand. Keys absent from this baseline are the ones whose defaults
    // are tested. Structured values are JSON text inside a string, so they are decoded a second
    // time.
    const Json baseline = {{"config",
                            {{"routing_modes", R"({"global": true})"},
                             {"node_region_masking", R"({"*": "on"})"},
                             {"anonymous_start_page", R"({"*": "register"})"},
                             {"split_routing_popular_sites", R"([{"name": "A"}])"}}}};
    // Patterns take * and ? and are tried in the order they are written. For {"x*": "off", "br*":
    // "off", "*": "on"}, "x*" does not cover the channel, "br*" does and gives off, and "*" is not
    // reached. No match keeps the earlier value, so the start page stays "register", while a
    // matching null gives "login".
    const std::vector<KeyRow> rows = {
        {"api version one selects the older forms",
         {{"api_version", "1"}},
         [](const ConfigService& s, const StaticApiHosts& h) {
             EXPECT_EQ(s.derived().apiVersion, "1");
             EXPECT_EQ(h.currentTransport(), "1");
         }},
        {"api version missing is three", Json::object(),
         [](const ConfigService& s, const StaticApiHosts& h) {
             // The hosts are shared by the rows, and the row before left the transport at "1". A
             // configuration without the entry must therefore set it back to "3", not just leave
             // it alone.
             EXPECT_EQ(s.derived().apiVersion, "3");
             EXPECT_EQ(h.currentTransport(), "3");
         }},
        {"review switch on for macos",
         {{"app_review_switch", R"({"status": "on", "macos": "all"})"}},
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_TRUE(s.derived().storeReviewMode); }},
        {"review switch missing is off", Json::object(),
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_FALSE(s.derived().storeReviewMode); }},
        {"routing modes replaced",
         {{"routing_modes", R"({"split": false})"}},
         [](const ConfigService& s, const StaticApiHosts&) {
             // The map is replaced as a whole, not merged: the baseline's "global" is gone.
             EXPECT_EQ(s.derived().routingModesConfig, Json({{"split", false}}));
         }},
        {"routing modes that do not decode keep the map",
         {{"routing_modes", "{oops"}},
         [](const ConfigService& s, const StaticApiHosts&) {
             // Text that does not decode leaves the baseline's map in place instead of emptying
             // it, and the refresh still succeeds.
             EXPECT_EQ(s.derived().routingModesConfig, Json({{"global", true}}));
         }},
        {"first masking pattern covering the channel wins",
         {{"node_region_masking", R"({"x*": "off", "br*": "off", "*": "on"})"}},
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_FALSE(s.derived().nodeRegionMasking); }},
        {"masking without a covering pattern keeps the flag",
         {{"node_region_masking", R"({"other": "off"})"}},
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_TRUE(s.derived().nodeRegionMasking); }},
        {"start page of a null entry is login",
         {{"anonymous_start_page", R"({"brask": null, "*": "home"})"}},
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_EQ(s.derived().anonymousStartPage, "login"); }},
        {"start page by pattern",
         {{"anonymous_start_page", R"({"b?ask": "home"})"}},
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_EQ(s.derived().anonymousStartPage, "home"); }},
        {"start page without match kept",
         {{"anonymous_start_page", R"({"other": "home"})"}},
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_EQ(s.derived().anonymousStartPage, "register"); }},
        {"coupons on in any case",
         {{"enable_coupon", "ON"}},
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_TRUE(s.derived().couponsEnabled); }},
        {"coupons missing are off", Json::object(),
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_FALSE(s.derived().couponsEnabled); }},
        {"official web domain",
         {{"official_web_domain", "https://www.example.org/"}},
         [](const ConfigService& s, const StaticApiHosts&) {
             // The address is taken as it stands, with the slash at its end.
             EXPECT_EQ(s.derived().officialWebDomain, "https://www.example.org/");
         }},
        {"popup limit",
         {{"popup_display_limit", "5"}},
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_EQ(s.derived().popupDisplayLimit, 5); }},
        {"popup limit that is no integer is three",
         {{"popup_display_limit", "many"}},
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_EQ(s.derived().popupDisplayLimit, 3); }},
        {"popular sites replaced with the earlier logos",
         {{"split_routing_popular_sites", R"([{"name": "A", "logo": "x"}, {"name": "B"}])"}},
         [](const ConfigService& s, const StaticApiHosts&) {
             // A logo sent by the configuration is not taken over: the "x" sent for A ends as an
             // empty text. B was not in the baseline and is added, since the new list replaces the
             // old one.
             const Json& sites = s.derived().popularSites;
             ASSERT_EQ(sites.size(), 2u);
             EXPECT_EQ(sites[0]["logo"], "");
             EXPECT_EQ(sites[1]["name"], "B");
         }},
        {"popular sites that are no list keep the list",
         {{"split_routing_popular_sites", R"({"name": "A"})"}},
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_EQ(s.derived().popularSites.size(), 1u); }},
        {"remote log events",
         {{"new_relic_log_events", R"({"connect": 1})"}},
         [](const ConfigService& s, const StaticApiHosts&) {
             EXPECT_EQ(s.derived().remoteLogEventMap, Json({{"connect", 1}}));
         }},
        {"session time-out read as minutes",
         {{"session_timeout_duration", "30"}},
         [](const ConfigService& s, const StaticApiHosts&) { EXPECT_EQ(s.derived().sessionTimeoutMinutes, 30); }},
        {"ads attempts and bookmarks",
         {{"ads_cache_attempts", "7"}, {"bookmark_default", R"([{"title": "E"}])"}},
         [](const ConfigService& s, const StaticApiHosts&) {
             EXPECT_EQ(s.adsCacheAttempts(), 7);
             EXPECT_EQ(s.bookmarkDefault().size(), 1u);
         }},
        {"ads attempts and bookmarks missing", Json::object(),
         [](const ConfigService& s, const StaticApiHosts&) {
             // Without entries the defaults are 4 attempts and an empty bookmark list. The
             // baseline names neither key, so these values can't come from it.
             EXPECT_EQ(s.adsCacheAttempts(), 4);
             EXPECT_TRUE(s.bookmarkDefault().empty());
         }},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh service for each row keeps derived values of one row from reaching the next. The
        // baseline is applied directly, before the fetch, so that the fetched entries meet known
        // earlier values.
        makeService();
        service->applyConfig(baseline, QStringLiteral("en"), false, std::nullopt);
        answerWith(row.entries);
        ASSERT_EQ(refresh(), nullptr);
        row.expect(*service, *hosts);
    }
    // One request per row proves that the values came from the backend's answers and that applying
    // the baseline sent nothing.
    EXPECT_EQ(backend().logOf(configPath).size(), rows.size());
}

// Before any configuration names its own sites, the three built-in ones are
// offered; a configured list takes the logo of a built-in entry by name.
TEST_F(ConfigServiceTest, PopularSitesStartBuiltInAndAreReplacedByName)
{
    // This reference points into the service and is read only before the applyConfig below, which
    // replaces the list. The later check asks derived() again.
    const Json& builtIn = service->derived().popularSites;
    ASSERT_EQ(builtIn.size(), 3u);
    for (const auto& [index, name] : {std::pair{0, "Google"}, {1, "YouTube"}, {2, "Facebook"}}) {
        EXPECT_EQ(builtIn[index]["name"], name);
        EXPECT_EQ(builtIn[index]["matchType"], "contains");
        EXPECT_FALSE(builtIn[index]["aliasURL"].empty());
    }
    service->applyConfig(
        {{"config", {{"split_routing_popular_sites", R"([{"name": "YouTube", "aliasURL": ["yt.test"]}])"}}}},
        QStringLiteral("en"), false, std::nullopt);
    // Comparing the whole list also shows what is absent: the built-in YouTube entry's "matchType"
    // is not carried over, Google and Facebook are gone, and "logo" is the one field added.
    EXPECT_EQ(service->derived().popularSites,
              Json::parse(R"([{"name": "YouTube", "aliasURL": ["yt.test"], "logo": ""}])"));
}

TEST_F(ConfigServiceTest, UpdateIntervalSetsTheTimerAndNextConfig)
{
    // Zero, a negative number and a text that is no number fall back to 15 minutes, while "30" is
    // used as given.
    const std::vector<std::pair<const char*, int>> rows = {{"15", 15}, {"0", 15}, {"-4", 15}, {"soon", 15}, {"30", 30}};
    for (const auto& [text, minutesExpected] : rows) {
        SCOPED_TRACE(text);
        makeService();
        // The client outlives makeService, so its registry has to be cleared separately, or a row
        // would start with what the one before left there.
        client->registry().clear();
        answerWith({{"config_update_interval", text}});
        ASSERT_EQ(refresh(), nullptr);
        EXPECT_EQ(service->updateIntervalMinutes(), minutesExpected);
        ASSERT_FALSE(updateIntervals.isEmpty());
        // The record grows over the rows, so the last element belongs to the current one.
        EXPECT_EQ(updateIntervals.back(), minutesExpected) << "what headless runs and their schedule follow";
        EXPECT_TRUE(service->refreshTimerActive());
        // The timer ticks once a minute, in milliseconds, whatever the configured interval is. The
        // interval itself is checked when a tick arrives.
        EXPECT_EQ(service->refreshTimerInterval(), 60'000);
        const QDateTime next =
            QDateTime::fromString(*settings->getString(QStringLiteral("nextConfig")), Qt::ISODateWithMs);
        ASSERT_TRUE(next.isValid());
        // The stored time lies three minutes before the interval ends: 30 gives now plus 27
        // minutes, 15 gives now plus 12. The comparison can be exact because the test clock moves
        // only when a test advances it.
        EXPECT_EQ(next.toUTC(), clock_->now().addSecs(qint64(minutesExpected - 3) * 60).toUTC());
    }
}

// Calls the tick by hand and moves the test clock instead of waiting for the timer. Five minutes
// after the fetch the interval of 15 is still running; eleven more make 16, which is past it.
TEST_F(ConfigServiceTest, TimerTickFetchesOnlyOnceTheIntervalHasPassed)
{
    ASSERT_EQ(refresh(), nullptr);
    ASSERT_EQ(service->updateIntervalMinutes(), 15);
    clock_->advance(5 * 60'000);
    service->onRefreshTick();
    // Gives queued work a chance to run, so that a fetch started by the tick could show up before
    // the log is counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(backend().logOf(configPath).size(), 1u);

    int applied = 0;
    // Connected after the first refresh, so the count covers just the one started by the tick.
    // That refresh runs on its own and has to be waited for.
    QObject::connect(service.get(), &ConfigService::applied, [&applied] { ++applied; });
    clock_->advance(11 * 60'000);
    service->onRefreshTick();
    ASSERT_TRUE(waitUntil([&applied] { return applied == 1; }));
    EXPECT_EQ(backend().logOf(configPath).size(), 2u);
}

// The first refresh writes the saved copy, and the new service then starts without the
// configuration in memory. With no healthy host, the 500 is not reported as an error; the saved
// entries are applied and the refresh counts as successful.
TEST_F(ConfigServiceTest, FailureWithoutAHealthyHostAppliesTheSavedCopy)
{
    ASSERT_EQ(refresh(), nullptr);
    makeService();
    hosts->setHostHealthy(false);
    backend().server->pushOverride(configPath, testing::overrideWith(500, R"({"error": {"message": "down"}})"));
    EXPECT_EQ(refresh(), nullptr);
    EXPECT_EQ(service->config().value(QStringLiteral("popup_display_limit")), QStringLiteral("3"));
}

// With a healthy host the failure reaches the caller. The entries in memory stay, but the
// transport returns to "3", so the next attempt does not stay on the older form.
TEST_F(ConfigServiceTest, FailureWithAHealthyHostKeepsTheConfigurationAndResetsTheApiVersion)
{
    service->applyConfig({{"config", {{"api_version", "1"}, {"marker", "kept"}}}}, QStringLiteral("en"), false,
                         std::nullopt);
    // The override below depends on this: with transport "1" the configuration is requested from
    // the older dispatch path, not from configPath.
    ASSERT_EQ(hosts->currentTransport(), "1");
    backend().server->pushOverride("/light/dispatch/v2?cmd=const",
                                   testing::overrideWith(500, R"({"error": {"message": "down"}})"));
    const std::exception_ptr failure = refresh();
    ASSERT_NE(failure, nullptr);
    EXPECT_THROW(std::rethrow_exception(failure), ApiException);
    EXPECT_EQ(hosts->currentTransport(), "3");
    EXPECT_EQ(service->config().value(QStringLiteral("marker")), QStringLiteral("kept"));
    EXPECT_FALSE(client->registry().loading.value(QStringLiteral("config")));
}

// The refusal is in the body, as a "status" of "fail", and gives a MessageException carrying the
// "reason" text, unlike the HTTP error above, which gives an ApiException.
TEST_F(ConfigServiceTest, RefusalIsAMessageErrorWithTheServersReason)
{
    backend::Override refusal;
    refusal.data = R"({"status": "fail", "reason": "maintenance"})";
    backend().server->pushOverride(configPath, refusal);
    const std::exception_ptr failure = refresh();
    ASSERT_NE(failure, nullptr);
    try {
        // An exception of another type passes the catch below and fails the test.
        std::rethrow_exception(failure);
    } catch (const MessageException& error) {
        EXPECT_EQ(error.message(), "maintenance");
    }
}

TEST_F(ConfigServiceTest, ALanguageSwitchDuringTheFetchFetchesAgainForTheNewLanguage)
{
    backend::Override slow;
    // The delay keeps the first request open long enough for the language to change before its
    // answer arrives.
    slow.delayMs = 200;
    backend().server->pushOverride(configPath, slow);
    // The call already sends the request for "en"; the task is kept and awaited after the switch.
    // One refresh then covers both fetches, and it ends with the new language in place.
    auto refreshing = service->refreshConfig({});
    appContext()->setLanguageCode(QStringLiteral("zh_hans"));
    EXPECT_TRUE(run(std::move(refreshing)).succeeded());

    const auto requests = backend().logOf(configPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["params"]["lang"], "en");
    EXPECT_EQ(requests[1]["params"]["lang"], "zh_hans");
    EXPECT_EQ(service->config().currentLang(), QStringLiteral("zh_hans"));
    EXPECT_EQ(service->config().value(QStringLiteral("welcome_text")), QString::fromUtf8("欢迎使用 Brask。"));
    // The answer for the language that was left is not thrown away: it goes into the cache by
    // language, though it is no longer the current configuration.
    EXPECT_TRUE(service->configByLanguage().contains(QStringLiteral("en")));
}

TEST_F(ConfigServiceTest, ASwitchedLanguageReloadsItsConfigurationAndTranslations)
{
    ASSERT_EQ(refresh(), nullptr);
    LocaleModel model;
    LocaleTranslations translations(model, client);
    // From here on a change in the model reaches both the configuration and the translations. The
    // model is declared before the translations that refer to it, so it is destroyed after them.
    connectLanguageReloads(model, *service, translations);

    model.applyLanguage(QStringLiteral("zh_hans"));
    ASSERT_TRUE(waitUntil([this] { return service->config().currentLang() == QStringLiteral("zh_hans"); }));
    // The load ends (and lets go of `translations`) once its table is in.
    ASSERT_TRUE(
        waitUntil([&translations] { return translations.fetchedTranslations().contains(QStringLiteral("zh_hans")); }));
    // An assertion, because the next line indexes the log.
    ASSERT_EQ(backend().logOf("/api/v3/translations").size(), 1u);
    EXPECT_EQ(backend().logOf("/api/v3/translations")[0]["params"]["lang"], "zh_hans");

    // Back to English within a minute: the cached configuration, no fetch.
    model.applyLanguage(QStringLiteral("en"));
    // Checked without waiting: the cached configuration is applied before applyLanguage returns.
    // The translations still take time and are waited for below.
    EXPECT_EQ(service->config().currentLang(), QStringLiteral("en"));
    ASSERT_TRUE(
        waitUntil([&translations] { return translations.fetchedTranslations().contains(QStringLiteral("en")); }));
    const auto requests = backend().logOf(configPath);
    // One request for "en" from the first refresh and one for "zh_hans" from the switch; going
    // back added none.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["params"]["lang"], "zh_hans");
}

TEST_F(ConfigServiceTest, ReapplyingTheCachedLanguageNeedsNoFetch)
{
    ASSERT_EQ(refresh(), nullptr);
    RefreshConfigOptions options;
    // The clock has not moved since the first fetch, so its result is younger than a minute and
    // reapplyCached may use it.
    options.minInterval = minutes(1);
    options.reapplyCached = true;
    // Changes the current configuration without a fetch. The fetched one must come back
    // afterwards, which shows that the refresh applied the cached copy and did not simply return.
    service->applyConfig({{"config", {{"marker", "other"}}}}, QStringLiteral("en"), false, std::nullopt);
    ASSERT_EQ(refresh(options), nullptr);
    EXPECT_EQ(backend().logOf(configPath).size(), 1u);
    EXPECT_EQ(service->config().value(QStringLiteral("popup_display_limit")), QStringLiteral("3"));
}

// The ping reply carries a "last_modified" stamp for the configuration. The client compares it and
// calls onNewerConfigStamp, which starts the refresh; the ping itself does not wait for it.
TEST_F(ConfigServiceTest, ANewerConfigStampInAnyReplyRefreshesTheConfiguration)
{
    ASSERT_EQ(refresh(), nullptr);
    int applied = 0;
    QObject::connect(service.get(), &ConfigService::applied, [&applied] { ++applied; });
    const QString newer = clock_->now().addSecs(60).toString(Qt::ISODate);
    backend().server->pushOverride("/api/v3/ping",
                                   testing::overrideWith(200,
                                                         R"({"data": {"ok": "ok"}, "last_modified": {"config": ")"
                                                             + newer.toStdString() + "\"}}"));
    run(client->ping(backend().base()));
    ASSERT_TRUE(waitUntil([&applied] { return applied == 1; }));
    EXPECT_EQ(backend().logOf(configPath).size(), 2u);

    // A stamp older than the last fetch is no news.
    const QString older = clock_->now().addSecs(-3600).toString(Qt::ISODate);
    backend().server->pushOverride("/api/v3/ping",
                                   testing::overrideWith(200,
                                                         R"({"data": {"ok": "ok"}, "last_modified": {"config": ")"
                                                             + older.toStdString() + "\"}}"));
    run(client->ping(backend().base()));
    QCoreApplication::processEvents();
    // A fetch that had begun without reaching the server's log yet would still show here as
    // loading, so both checks together rule it out.
    EXPECT_FALSE(client->registry().loading.value(QStringLiteral("config")));
    EXPECT_EQ(backend().logOf(configPath).size(), 2u);
}

TEST_F(ConfigServiceTest, HubListsOnlyEverAddAndSaveOnChange)
{
    hostLists->setStoredHubHosts({QStringLiteral("https://old.example:1")});
    service->applyConfig({{"config", {{"hub_domains", "https://new.example:2|https://old.example:1"}}}},
                         QStringLiteral("en"), false, std::nullopt);
    // The text is split at "|", new hosts go in front of the stored ones, and a host already
    // stored is not listed twice.
    EXPECT_EQ(hostLists->storedHubHosts(),
              (QStringList{QStringLiteral("https://new.example:2"), QStringLiteral("https://old.example:1")}));
    EXPECT_EQ(secure_->readJson(QStringLiteral("hostList")), Json({"https://new.example:2", "https://old.example:1"}));

    // With the saved list removed, a write by the next applyConfig would be visible. It names just
    // a known host, so the list keeps its two entries and nothing is saved; needle addresses are
    // kept in a list of their own.
    secure_->remove(QStringLiteral("hostList"));
    service->applyConfig(
        {{"config", {{"hub_domains", "https://old.example:1"}, {"hub_needles", "https://n.example/a"}}}},
        QStringLiteral("en"), false, std::nullopt);
    EXPECT_EQ(hostLists->storedHubHosts().size(), 2);
    EXPECT_FALSE(secure_->read(QStringLiteral("hostList")));
    EXPECT_EQ(hostLists->storedNeedleUrls(), QStringList{QStringLiteral("https://n.example/a")});
}

TEST_F(ConfigServiceTest, RemoteLogTokenIsStoredOnceAndHandedToTheHook)
{
    const Json config = {{"config", {{"new_relic_token", R"({"macosToken": "nr-1"})"}}}};
    service->applyConfig(config, QStringLiteral("en"), false, std::nullopt);
    // The same entry a second time must not reach the hook again. The hook gets the bare token,
    // while the secure store keeps the whole JSON text.
    service->applyConfig(config, QStringLiteral("en"), false, std::nullopt);
    EXPECT_EQ(remoteLogTokens, QStringList{QStringLiteral("nr-1")});
    EXPECT_EQ(secure_->read(QStringLiteral("newRelicToken")), QStringLiteral(R"({"macosToken": "nr-1"})"));
}

// Takes away one condition at a time: first the healthy host, then the navigator. Either one
// missing is enough to stop the translation load.
TEST_F(ConfigServiceTest, LanguageLoadsNeedAHealthyHostAndANavigator)
{
    hosts->setHostHealthy(false);
    service->applyConfig({{"config", Json::object()}}, QStringLiteral("en"), false, std::nullopt);
    hosts->setHostHealthy(true);
    hooks.hasNavigatorContext = [] { return false; };
    // A changed hook needs a new service.
    makeService();
    service->applyConfig({{"config", Json::object()}}, QStringLiteral("en"), false, std::nullopt);
    EXPECT_TRUE(translationLoads.isEmpty());
}

TEST_F(ConfigServiceTest, ConfiguredRegularExpressionsAreCheckedAndABadOneKeepsTheEarlier)
{
    // The loggers must be set up first so that the listener can count the message about the
    // pattern.
    setUpLoggers(rootPath(QStringLiteral("logs")), LogBuild::Debug);
    int badPatternLines = 0;
    const int listener = addLogListener([&badPatternLines](LogLevel, const QString& message) {
        if (message.contains(QStringLiteral("invalid_input_regex does not compile")))
            ++badPatternLines;
    });
    EXPECT_TRUE(service->containsInvalidInput(QStringLiteral("a;b")));
    service->applyConfig({{"config", {{"invalid_input_regex", "[0-9]"}}}}, QStringLiteral("en"), false, std::nullopt);
    EXPECT_TRUE(service->containsInvalidInput(QStringLiteral("a1")));
    // The configured pattern replaces the built-in one instead of adding to it: "a;b" was refused
    // before and passes now.
    EXPECT_FALSE(service->containsInvalidInput(QStringLiteral("a;b")));

    service->applyConfig({{"config", {{"invalid_input_regex", "([unclosed"}}}}, QStringLiteral("en"), false,
                         std::nullopt);
    EXPECT_TRUE(service->containsInvalidInput(QStringLiteral("a1")));
    EXPECT_TRUE(service->containsInvalidInput(QStringLiteral("b2")));
    // The message is written once, and the two input checks after the bad pattern add no more.
    EXPECT_EQ(badPatternLines, 1);
    // The listener refers to a local counter and must be gone before the test returns.
    removeLogListener(listener);
    closeLoggers();

    makeService();
    service->applyConfig({{"config", {{"invalid_input_regex", "([unclosed"}}}}, QStringLiteral("en"), false,
                         std::nullopt);
    // This service has no earlier configured pattern to keep, so the built-in one stays in force
    // and still refuses "#".
    EXPECT_TRUE(service->containsInvalidInput(QStringLiteral("#")));
}

}  // namespace
}  // namespace app
