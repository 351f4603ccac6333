// The app's own advertisements: the weighted rotation and its precaches,
// who an item targets, a placement on screen, the failed and shown unit
// records as the backend reaches them; the banner and pop-up on the ads'
// fake delay timer (countdowns, closing, the events it logs, giving up its
// place on an account change); and the home screen's footer rotating them.
#include "account/user_model.h"
#include "backend/backend_services.h"
#include "connection/vpn_controller.h"
#include "connection/widgets/home_screen.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/content_counters.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/startup.h"
#include "foundation/startup_loads.h"
#include "foundation/vpn_channel.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/root_navigation_context.h"
#include "rewards/ads/ad_banner.h"
#include "rewards/ads/ad_selection.h"
#include "rewards/ads/ad_services.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_host_channel.h"
#include "harness/fake_platform.h"
#include "harness/recording_analytics.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace app::testing {
namespace {

// Makes a complete advertisement: a text item of weight 1 for free and guest viewers, with no
// countdown and no auto-dismissal. Tests name only the fields they care about.
ContentItem adItem(const char* title, std::initializer_list<std::pair<const char*, Json>> fields = {})
{
    ContentItem item{{"title", title},
                     {"field_type", "text"},
                     {"field_region", Json::array({"home_footer"})},
                     {"field_target", Json::array({"free", "guest"})},
                     {"field_behavior", Json::array()},
                     {"field_frequency", 1},
                     {"field_display_time", 0},
                     {"field_auto_dismiss_time", 0},
                     {"field_remote_media", ""},
                     {"field_link", ""},
                     {"body", std::string("<p>") + title + "</p>"},
                     {"field_extra_config", Json::object()}};
    // Runs after the defaults, so a given field replaces the whole default value. A "field_target"
    // of free and admin drops the default guest instead of adding to it.
    for (const auto& [key, value] : fields)
        item[key] = value;
    return item;
}

// The selection and banner services made here hold lambdas over the fixture's members, so a test
// can change `ads`, `config` or the account afterwards and the next question sees it. For the same
// reason nothing made from them may outlive the fixture.
class AdsTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        AppModels::instance().reset();
        // The counters are reached through free functions and shared by all tests of the program.
        // Left-over counts would shift the rotation or make a placement look occupied, so they are
        // cleared both here and in TearDown.
        contentCounters() = {};
        openAdPopupCount() = 0;
        registerReady(analyticsService);
        // Uses the same clock that selection() reads for the current time, so delays and the age
        // of failed units are measured on one time source.
        timer = std::make_shared<FakeDelayTimer>(*clock_);
    }
    void TearDown() override
    {
        contentCounters() = {};
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }

    // Makes a selection over the fixture's data. Language, items and time are asked for on each
    // call, but `who` is copied, so the viewer stays the same for the selection's life. Precaching
    // fetches nothing and only notes the title.
    AdSelection selection(AdViewer who = {})
    {
        AdSelectionSources sources;
        sources.adsByLanguage = [this] { return &ads; };
        sources.currentLanguage = [] { return AppModels::instance().locale().language(); };
        sources.viewer = [who] { return std::optional<AdViewer>(who); };
        sources.precache = [this](const ContentItem& item) { precached.append(textOf(item["title"])); };
        sources.now = [this] { return clock_->now(); };
        return AdSelection(std::move(sources));
    }
    // Moves the ads' clock on second by second, letting every countdown step run.
    void seconds(int count)
    {
        // Time moves in steps of 1000 ms with five event loop turns after each, so that work
        // queued by one tick, such as starting the next delay, is done before the clock moves
        // again. A single large step would not give it that chance.
        for (int second = 0; second < count; ++second) {
            timer->advance(1000);
            for (int turn = 0; turn < 5; ++turn)
                QCoreApplication::processEvents();
        }
    }

    // Must stay above `analyticsService`: members are initialised in declaration order, and the
    // service is built from this client.
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<AnalyticsService> analyticsService = std::make_shared<AnalyticsService>(analytics);
    // The account the test's banners target; none until a test makes one.
    std::shared_ptr<UserModel> bannerUser;
    // The selection whose failed units the banners weigh; none until a test makes one.
    std::shared_ptr<AdSelection> bannerSelection;
    // What the test's banners reach: its analytics, account, selection and
    // the entries of `config` as they are when asked.
    AdBannerServices bannerServices()
    {
        AdBannerServices services;
        services.user = [this] { return bannerUser; };
        services.analytics = [this] { return analyticsService; };
        // Hands out a bare pointer, null until a test sets `bannerSelection`; the fixture keeps
        // the ownership.
        services.selection = [this] { return bannerSelection.get(); };
        services.configValue = [this](const QString& key) -> std::optional<Json> {
            // A missing key is reported as no value, not as an empty string, which is how a test
            // reaches the banner's built-in default.
            if (!config.contains(key))
                return std::nullopt;
            return toJson(config.value(key));
        };
        return services;
    }
    std::shared_ptr<FakeDelayTimer> timer;
    // Keyed by language code, then by placement name.
    QHash<QString, AdPlacementStore> ads;
    QHash<QString, QString> config;
    // Titles in the order their precaching was asked for. It only grows, so tests clear it before
    // each pick.
    QStringList precached;
};

TEST_F(AdsTest, TheRotationFollowsTheDisplayCountAndPrecachesTheFollowUp)
{
    // Weights 2 and 1 make a cycle of three places: A, A, B. The display count modulo 3 gives the
    // place, so count 4 is place 1 and picks A, and count 5 is place 2 and picks B.
    ads[QStringLiteral("en")][QStringLiteral("home_footer")] = {adItem("A", {{"field_frequency", 2}}), adItem("B")};
    AdSelection chooser = selection();
    const struct {
        int count;
        const char* picked;
        // The pick comes first, then the item of the following place if it is a different one. At
        // count 0 the next place is A again, so A is listed once; at count 1 the next is B, so
        // both are listed.
        QStringList precaches;
    } cases[] = {
        {0, "A", {QStringLiteral("A")}},
        {1, "A", {QStringLiteral("A"), QStringLiteral("B")}},
        {2, "B", {QStringLiteral("B"), QStringLiteral("A")}},
        {3, "A", {QStringLiteral("A")}},
        {4, "A", {QStringLiteral("A"), QStringLiteral("B")}},
        {5, "B", {QStringLiteral("B"), QStringLiteral("A")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        precached.clear();
        // The count is set by hand, as no banner is shown in this test; picking alone is not
        // expected to need one.
        contentCounters().shownCount[QStringLiteral("home_footer")] = c.count;
        const std::optional<ContentItem> pick = chooser.pickAdForPlacement(QStringLiteral("home_footer"), false, false);
        ASSERT_TRUE(pick);
        EXPECT_EQ(textOf((*pick)["title"]), QString::fromLatin1(c.picked));
        EXPECT_EQ(precached, c.precaches);
    }

    // A single item is picked for every count and only its own picture fetched.
    ads[QStringLiteral("en")][QStringLiteral("single")] = {adItem("S")};
    // With a total weight of 1 each count falls on the only place, and the follow-up is the same
    // item, so it is precached once.
    for (int count : {0, 1, 7}) {
        precached.clear();
        contentCounters().shownCount[QStringLiteral("single")] = count;
        EXPECT_EQ(textOf((*chooser.pickAdForPlacement(QStringLiteral("single"), false, false))["title"]),
                  QStringLiteral("S"));
        EXPECT_EQ(precached, QStringList{QStringLiteral("S")});
    }
}

// Calls the eligibility check directly with a hand-made failure record, so no selection, language
// or display count takes part.
TEST_F(AdsTest, EligibilityByTargetRoleAndFailedUnit)
{
    const QDateTime now = clock_->now();
    FailedAdUnits failed;
    // Failure times are in milliseconds since the epoch. The ages of 10 s and 21 s lie on either
    // side of the retry limit: the first still bars the unit, the second no longer does. The exact
    // limit is not pinned down here.
    failed.insert(QStringLiteral("unit-1"), Json{{"timestamp", now.addSecs(-10).toMSecsSinceEpoch()}});
    failed.insert(QStringLiteral("unit-2"), Json{{"timestamp", now.addSecs(-21).toMSecsSinceEpoch()}});
    // The unit id sits in the extra configuration under "adUnitId" and is matched against the keys
    // of `failed`.
    const auto network = [](const char* unit) {
        return adItem("N", {{"field_type", "admob"}, {"field_extra_config", Json{{"adUnitId", unit}}}});
    };
    // Rows come in pairs that differ in one thing. "admin" in the targets is a further demand on
    // top of the status, not an alternative to it: a free user who is no admin fails "free +
    // admin". "admin_exclude" turns admins away even when their status matches. Null targets match
    // nobody.
    const struct {
        const char* name;
        ContentItem item;
        AdViewer viewer;
        bool eligible;
    } cases[] = {
        {"free + admin, free admin",
         adItem("x", {{"field_target", Json::array({"free", "admin"})}}),
         {"free", true},
         true},
        {"free + admin, free user",
         adItem("x", {{"field_target", Json::array({"free", "admin"})}}),
         {"free", false},
         false},
        {"guest + admin_exclude, guest",
         adItem("x", {{"field_target", Json::array({"guest", "admin_exclude"})}}),
         {"guest", false},
         true},
        {"guest + admin_exclude, guest admin",
         adItem("x", {{"field_target", Json::array({"guest", "admin_exclude"})}}),
         {"guest", true},
         false},
        {"no targets", adItem("x", {{"field_target", nullptr}}), {"free", false}, false},
        {"another status", adItem("x"), {"vip", false}, false},
        {"unit failed 10 s ago", network("unit-1"), {"free", false}, false},
        {"unit failed 21 s ago", network("unit-2"), {"free", false}, true},
        {"unit never failed", network("unit-3"), {"free", false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isAdEligible(c.item, c.viewer, failed, now), c.eligible);
    }
}

// One selection is kept throughout, so each changed answer comes from the open display, the
// current language or the item's type, and not from a new object.
TEST_F(AdsTest, AnOpenDisplayTheLanguageAndTheTypeLimitThePick)
{
    ads[QStringLiteral("en")][QStringLiteral("home_footer")] = {adItem("en item")};
    ads[QStringLiteral("zh_hans")][QStringLiteral("zh only")] = {adItem("zh item")};
    ads[QStringLiteral("en")][QStringLiteral("network")] = {adItem("N", {{"field_type", "admob"}})};
    AdSelection chooser = selection();
    const QString footer = QStringLiteral("home_footer");

    dialogOpened(footer);
    // The answer follows the open display, not the stored items: it is true while the placement is
    // open and false after closing, although the item is in `ads` the whole time.
    EXPECT_TRUE(chooser.hasAdsForPlacement(footer));
    EXPECT_FALSE(chooser.pickAdForPlacement(footer, false, false));
    // The third argument lets a pick through although the placement is already open; without it
    // the same call gives nothing.
    EXPECT_TRUE(chooser.pickAdForPlacement(footer, false, true));
    dialogClosed(footer);
    EXPECT_FALSE(chooser.hasAdsForPlacement(footer));
    EXPECT_TRUE(chooser.pickAdForPlacement(footer, false, false));

    EXPECT_FALSE(chooser.pickAdForPlacement(QStringLiteral("zh only"), false, false));
    // The existing selection must notice the switch, because it asks for the language on each
    // call. The footer item is stored under "en" only and so drops out.
    AppModels::instance().locale().setLanguageCode(QStringLiteral("zh_hans"));
    EXPECT_EQ(chooser.targetedAdsForPlacement(QStringLiteral("zh only")).size(), 1);
    EXPECT_TRUE(chooser.targetedAdsForPlacement(footer).isEmpty());
    // Back to English, since the "network" placement below is stored under that language.
    AppModels::instance().locale().setLanguageCode(QStringLiteral("en"));

    const QString network = QStringLiteral("network");
    // With the second argument true, the "admob" item is passed over and nothing is left to pick.
    // The first-item pick has no such filter, but it too gives nothing once the placement is open.
    EXPECT_FALSE(chooser.pickAdForPlacement(network, true, false));
    EXPECT_TRUE(chooser.pickFirstAdForPlacement(network));
    dialogOpened(network);
    EXPECT_FALSE(chooser.pickFirstAdForPlacement(network));
}

// Writes through the selection and reads through the backend's options, and the other way round
// for clearing. This shows that both reach the same records and that the options do not hold a
// copy from registration time.
TEST_F(AdsTest, TheBackendReachesTheUnitRecords)
{
    BackendServiceOptions options;
    registerAdServices(ServiceLocator::instance(), options);
    AdSelection* selection = registeredAdSelection();
    // An assertion that stops the test, because the pointer is used from here on.
    ASSERT_NE(selection, nullptr);
    EXPECT_TRUE(options.failedAdUnitIds().empty());
    selection->failedAdUnits().insert(QStringLiteral("unit-1"), Json{{"timestamp", 5}});
    EXPECT_EQ(options.failedAdUnitIds(), (Json{{"unit-1", {{"timestamp", 5}}}}));
    selection->shownAdUnits().insert(QStringLiteral("unit-1"), clock_->now());
    options.configHooks.clearShownAdUnits();
    EXPECT_TRUE(selection->shownAdUnits().isEmpty());
}

// The ticks are the display time times the configured multiplier: 2 at "5" gives 10 seconds. A
// display time of 0 without a configured multiplier is expected to last 60, and a product of 0
// still lasts one tick.
TEST_F(AdsTest, ABannerGivesUpItsPlaceAfterItsDisplayTicks)
{
    const struct {
        const char* name;
        int displayTime;
        std::optional<QString> multiplier;
        int seconds;
    } cases[] = {
        {"display 0, default ticks", 0, std::nullopt, 60},
        {"display 2 at \"5\"", 2, QStringLiteral("5"), 10},
        {"display 1 at \"0\"", 1, QStringLiteral("0"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A multiplier left from the row before would hide the default, which applies only while
        // the key is absent.
        config.clear();
        if (c.multiplier)
            config.insert(QStringLiteral("ads_banner_time_multiplier"), *c.multiplier);
        int hidden = 0;
        // `hidden` is declared before the banner and so outlives it, which the callback's
        // reference relies on.
        AdBanner banner(
            {QStringLiteral("home_footer"), adItem("A", {{"field_display_time", c.displayTime}})}, nullptr,
            [&hidden] { ++hidden; }, nullptr, timer, nullptr, bannerServices());
        EXPECT_EQ(contentCounters().openCount.value(QStringLiteral("home_footer")), 1);
        // Stopping one second short and then taking the last one pins the exact tick: for 10
        // seconds nothing may happen at 9, and exactly one callback must come at 10.
        seconds(c.seconds - 1);
        EXPECT_EQ(hidden, 0);
        seconds(1);
        EXPECT_EQ(hidden, 1);
        EXPECT_TRUE(banner.released());
        EXPECT_EQ(contentCounters().openCount.value(QStringLiteral("home_footer")), 0);

        // The same pick again shows it anew with a fresh countdown.
        banner.setPick(banner.pick());
        EXPECT_FALSE(banner.released());
        // The banner leaves scope still holding its place. The next row expects a count of 1
        // again, not 2, so destruction has to give the place back.
        EXPECT_EQ(contentCounters().openCount.value(QStringLiteral("home_footer")), 1);
    }
}

// Adds an overlay around the banner, so that closing the banner can be observed on the overlay. A
// test that calls popUp() twice follows only the newer overlay through `overlay`.
class AdPopupTest : public AdsTest {
protected:
    // The pop-up as the content preparation shows it: an overlay entry hosting the banner.
    AdBanner* popUp(const ContentItem& item)
    {
        auto* panel = new QWidget;
        auto* layout = new QVBoxLayout(panel);
        overlay = new ModalOverlay(&host, panel, false);
        auto* banner =
            new AdBanner({QStringLiteral("checkin"), item}, overlay, {}, nullptr, timer, nullptr, bannerServices());
        // Adding the banner to the panel's layout makes the panel its parent, so it is deleted
        // with the panel; callers must not delete the returned pointer.
        layout->addWidget(banner);
        return banner;
    }
    QString closeText(AdBanner* banner) const
    {
        // The button is found by object name and must exist. Its text is the seconds left during
        // the countdown and an icon glyph afterwards.
        return banner->findChild<QPushButton*>(QStringLiteral("ad_close"))->text();
    }
    std::vector<Json> dismissals() const { return analytics->named(QStringLiteral("ad_dismiss")); }

    QWidget host;
    // Becomes null once the overlay is deleted, which can happen as soon as events are processed
    // after closing. Check it before use at such points.
    QPointer<ModalOverlay> overlay;
};

TEST_F(AdPopupTest, APopUpCountsDownBeforeItCanBeClosed)
{
    // Guarded, because the banner is deleted during this test and that deletion is itself checked
    // at the end.
    QPointer<AdBanner> banner = popUp(adItem("Check in", {{"field_display_time", 3}}));
    EXPECT_EQ(openAdPopupCount(), 1);
    EXPECT_TRUE(contentCounters().openCount.value(QStringLiteral("checkin")) > 0);
    QStringList shown{closeText(banner)};
    for (int second = 0; second < 3; ++second) {
        // Both ways out, the direct call and the Back key, must be refused on each of the three
        // seconds. The key goes to the close button, and if ignored there passes up through the
        // parents as a real press would.
        banner->closePopup();
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
        QCoreApplication::sendEvent(banner->findChild<QPushButton*>(QStringLiteral("ad_close")), &back);
        ASSERT_FALSE(overlay->isClosed());
        seconds(1);
        shown.append(closeText(banner));
    }
    // One text is taken before the first tick and one after each of three, four in all: 3, 2, 1
    // and then the glyph that marks the button as usable.
    EXPECT_EQ(shown.mid(0, 3), (QStringList{QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")}));
    EXPECT_EQ(shown.last(), iconGlyphText(0xEF5A));

    QKeyEvent back(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
    QCoreApplication::sendEvent(banner->findChild<QPushButton*>(QStringLiteral("ad_close")), &back);
    EXPECT_TRUE(overlay->isClosed());
    // Exactly one event, so the refused attempts above logged nothing. The duration is 0 because
    // no time was left.
    ASSERT_EQ(dismissals().size(), 1u);
    EXPECT_EQ(dismissals()[0]["duration"], 0);
    // Deletion comes through the event loop, not with the close itself. The loop stops early once
    // the guarded pointer turns null.
    for (int turn = 0; turn < 5 && banner; ++turn)
        QCoreApplication::processEvents();
    EXPECT_FALSE(banner);
    EXPECT_EQ(openAdPopupCount(), 0);
    EXPECT_EQ(contentCounters().openCount.value(QStringLiteral("checkin")), 0);
}

TEST_F(AdPopupTest, TheAutoDismissClosesWithDurationZeroAndAUserCloseLogsWhatWasLeft)
{
    // The auto-dismissal at 5 s comes before the 9 s countdown ends, so it must close a pop-up
    // that the user could not yet close.
    popUp(adItem("Auto", {{"field_display_time", 9}, {"field_auto_dismiss_time", 5}}));
    seconds(4);
    EXPECT_FALSE(overlay->isClosed());
    seconds(1);
    // seconds() processes events, so the overlay may be closed or already deleted here; either
    // counts as closed.
    EXPECT_TRUE(!overlay || overlay->isClosed());
    ASSERT_EQ(dismissals().size(), 1u);
    EXPECT_EQ(dismissals()[0]["duration"], 0);

    // The display time stays at its default 0, so this pop-up can be closed at once. After 2 of
    // its 5 seconds the logged duration is 5 - 2 = 3: the time left, not the time shown.
    AdBanner* early = popUp(adItem("Early", {{"field_auto_dismiss_time", 5}}));
    seconds(2);
    early->closePopup();
    EXPECT_TRUE(overlay->isClosed());
    ASSERT_EQ(dismissals().size(), 2u);
    EXPECT_EQ(dismissals()[1]["duration"], 3);
}

TEST_F(AdsTest, TheDisplayIsLoggedOncePerTitleAndBanner)
{
    {
        AdBanner first({QStringLiteral("home_footer"), adItem("Same")}, nullptr, {}, nullptr, timer, nullptr,
                       bannerServices());
        AdBanner second({QStringLiteral("home_footer"), adItem("Same")}, nullptr, {}, nullptr, timer, nullptr,
                        bannerServices());
        // Two banners with the same title log one display each, so the memory of logged titles
        // belongs to the banner and is not shared.
        EXPECT_EQ(analytics->named(QStringLiteral("ad_display")).size(), 2u);
        // Only the body differs. The title decides whether a display is new, so the count stays at
        // 2.
        first.setPick({QStringLiteral("home_footer"), adItem("Same", {{"body", "<p>other</p>"}})});
        EXPECT_EQ(analytics->named(QStringLiteral("ad_display")).size(), 2u);
    }
    // Read after both banners are gone, which works because the fixture owns the recorded events.
    EXPECT_EQ(analytics->named(QStringLiteral("ad_display"))[0], (Json{{"region", "home_footer"}, {"title", "Same"}}));
}

TEST_F(AdsTest, SigningOutHidesABannerForTheUsersStatusAfterTheFrame)
{
    UserModelServices services;
    services.clock = clock_.get();
    services.secure = secure_;
    services.settings = readySettings();
    auto user = std::make_shared<UserModel>(services);
    // Set before the banner is made, so that the banner finds an account whose changes it can
    // follow.
    bannerUser = user;
    user->setUser(User::fromSignIn(Json{{"status", "ok"},
                                        {"token", {{"token", "tok"}}},
                                        {"user", {{"uid", "7"}, {"name", "n"}, {"access", {{"type", "free"}}}}}}));
    // A free account that paid once ("free_purchased"), as the banner's only target.
    const std::string status = user->userStatus().toStdString();
    // If the signed-in status equalled the signed-out one, signing out would leave the item
    // eligible and the checks below would prove nothing.
    ASSERT_NE(status, "anonymous");
    int hidden = 0;
    AdBanner banner(
        {QStringLiteral("home_footer"), adItem("Free", {{"field_target", Json::array({status})}})}, nullptr,
        [&hidden] { ++hidden; }, nullptr, timer, nullptr, bannerServices());
    // A notification without a change of account must leave the banner in place.
    user->notifyListeners();
    EXPECT_FALSE(banner.released());

    user->setUser(std::nullopt);
    user->notifyListeners();
    // The place is given up during the notification, but the callback waits for the event loop.
    // Code that reacts by replacing the banner therefore does not run in the middle of the
    // account's notification.
    EXPECT_TRUE(banner.released());
    EXPECT_EQ(hidden, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(hidden, 1);
}

// The footer of a real home screen on a real app root, its banners made by
// the app's own factory over the registered selection.
class HomeFooterTest : public AdsTest {
protected:
    void SetUp() override
    {
        AdsTest::SetUp();
        // With a multiplier of 1, a display time of 1 lasts one tick, so seconds(1) ends exactly
        // one display.
        config.insert(QStringLiteral("ads_banner_time_multiplier"), QStringLiteral("1"));
        bannerSelection = std::make_shared<AdSelection>(selection({"free", false}));
        // Registered under the base type, because the home screen looks up AdPlacements. The
        // banners use `bannerSelection`, the same object, so picks and failed units agree.
        registerReady(std::static_pointer_cast<AdPlacements>(bannerSelection));
        VpnControllerServices vpnServices;
        vpnServices.channel = channel;
        vpnServices.rootViewExists = [] { return true; };
        vpn = std::make_shared<VpnController>(true, std::move(vpnServices));
        completeStartup();
    }
    void TearDown() override
    {
        // The order matters: the widgets go first, then deletions still queued are carried out,
        // and only then are start-up and the counters reset. A banner deleted later could change
        // counters already cleared for the next test.
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        resetStartupCompletion();
        AdsTest::TearDown();
    }
    void showHome()
    {
        root = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>());
        // The builder has to be set before the router goes to "home", and `root` has to be
        // assigned by then, since the builder asks it for its context.
        root->setPageBuilder(QStringLiteral("home"), [this](const PageRequest&) -> QWidget* {
            HomeScreenServices services;
            services.context = root->context();
            services.vpn = vpn;
            services.placements = [] { return ServiceLocator::instance().readyOrNull<AdPlacements>(); };
            services.parts.footerAdView = adBannerViews(
                {}, timer, [this] { return root->context(); }, bannerServices());
            return new HomeScreen(std::move(services));
        });
        root->resize(420, 720);
        root->show();
        root->router().go(QStringLiteral("home"));
    }
    QString shownTitle() const
    {
        // An empty title means that there is no footer banner or that it has given up its place,
        // so tests can wait for a non-empty one.
        const auto* footer = root->findChild<AdBanner*>(QStringLiteral("home_footer_ad"));
        return footer && !footer->released() ? footer->property("title").toString() : QString();
    }
    QList<ContentItem> footerItems() const
    {
        return {adItem("A", {{"field_frequency", 2}, {"field_display_time", 1}}),
                adItem("B", {{"field_display_time", 1}})};
    }

    std::shared_ptr<FakeHostChannel> channel = std::make_shared<FakeHostChannel>();
    std::shared_ptr<VpnController> vpn;
    std::unique_ptr<AppRoot> root;
};

TEST_F(HomeFooterTest, TheFooterShowsATwiceThenB)
{
    ads[QStringLiteral("en")][QStringLiteral("home_footer")] = footerItems();
    showHome();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !shownTitle().isEmpty(); }));

    // One one-second tick a display: the footer picks again after each.
    QStringList shown{shownTitle()};
    // Five ticks after the first title give six displays, two full cycles of A, A, B. Here the
    // display count is advanced by the banners themselves, not set by the test.
    for (int display = 0; display < 5; ++display) {
        seconds(1);
        shown.append(shownTitle());
    }
    EXPECT_EQ(shown, (QStringList{"A", "A", "B", "A", "A", "B"}));
}

// The advertisements of a language can arrive after the home screen was
// built; their loader tells the language's listeners, and the footer shows.
TEST_F(HomeFooterTest, AdsThatArriveLaterReachTheFooter)
{
    showHome();
    // Gives the home screen time to settle, so that the empty title shows a footer without items
    // and not one that has yet to be built.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(shownTitle().isEmpty());
    ads[QStringLiteral("en")][QStringLiteral("home_footer")] = footerItems();
    // Filling `ads` tells nobody; this signal is what makes the footer ask for a pick again.
    Q_EMIT AppModels::instance().locale().changed();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !shownTitle().isEmpty(); }));
    EXPECT_EQ(shownTitle(), QStringLiteral("A"));

    // Told again while A is on screen, the footer keeps it and its countdown.
    Q_EMIT AppModels::instance().locale().changed();
    // A has weight 2, so its second display starts after this second and B follows one later. Had
    // the repeated signal caused a new pick, A's second turn would be used up already and B would
    // appear here.
    seconds(1);
    EXPECT_EQ(shownTitle(), QStringLiteral("A"));
    seconds(1);
    EXPECT_EQ(shownTitle(), QStringLiteral("B"));
}

}  // namespace
}  // namespace app::testing
