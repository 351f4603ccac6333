// Guided tours: step building and positions, the audience filter, the load
// against testing/backend over real HTTPS, and a tour's run over a fake
// overlay (skip, finish and chaining, an advertisement pop-up, a page left).
#include "backend/tours.h"

#include "backend_fixture.h"
#include "harness/fake_navigation.h"

#include "foundation/settings_store.h"

namespace app {
namespace {

using Position = TourPosition;

TEST(TourPositions, ParsingFollowsDefaultsFallbacksAndAlignment)
{
    const Json contentDefault = {{"top", 0}, {"bottom", 0}, {"right", 0}, {"left", 0}};
    const Json skipDefault = {{"top", 0}, {"right", 0}};
    const struct {
        const char* name;
        Json value;
        // Used only when the value is null or an empty object. In the "texts" case bottom and
        // right stay unset although the defaults name them.
        Json defaults;
        // Gives bottom 0 to a value that places neither top nor bottom, as in the case with only
        // left.
        bool bottomFallback;
        // Adds the alignment and sets a missing top to 0. Without an "align" text the side
        // decides: with left 10 and right 5 the smaller distance wins, so the result is 1.
        bool withAlign;
        // Listed as top, bottom, left, right and alignment, where -1 is left, 0 centre and 1
        // right. An empty entry is a side that is not set, which differs from 0.
        Position expected;
    } cases[] = {
        {"no content position: 0 from every side", nullptr, contentDefault, false, false, {0, 0, 0, 0, {}}},
        {"empty object takes the default", Json::object(), contentDefault, false, false, {0, 0, 0, 0, {}}},
        {"controls with only left", Json{{"left", 20}}, Json{{"bottom", 0}}, true, false, {{}, 0, 20, {}, {}}},
        {"texts are numbers too",
         Json{{"top", "12.5"}, {"left", "x"}},
         contentDefault,
         false,
         false,
         {12.5, {}, {}, {}, {}}},
        {"skip with left and a smaller right aligns right",
         Json{{"left", 10}, {"right", 5}},
         skipDefault,
         false,
         true,
         {0, {}, 10, 5, 1}},
        {"skip with only left aligns left", Json{{"left", 10}}, skipDefault, false, true, {0, {}, 10, {}, -1}},
        {"skip default aligns right", nullptr, skipDefault, false, true, {0, {}, {}, 0, 1}},
        {"explicit centre", Json{{"top", 4}, {"align", "center"}}, skipDefault, false, true, {4, {}, {}, {}, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseTourPosition(c.value, c.defaults, c.bottomFallback, c.withAlign), c.expected);
    }
}

TEST(TourSteps, EachImageTakesTheConfigOfItsItem)
{
    // The index list maps images to configurations: images 0 and 1 use configuration 0, image 2
    // uses configuration 1.
    const Json tour = {{"configIndexList", {0, 0, 1}},
                       {"configs",
                        {Json{{"backgroundColor", "0xFF102030"}, {"fit", "fill"}},
                         Json{{"controllerPosition", {{"left", 20}}}, {"fit", "bogus"}, {"backgroundColor", "255"}}}},
                       {"medias", {"a", "b", "c"}}};
    const TourStep first = buildTourStep(tour, 0, QStringLiteral("a"), false);
    EXPECT_EQ(first.shadow, QColor::fromRgba(0xFF102030));
    EXPECT_EQ(first.fit, QStringLiteral("fill"));
    const TourStep third = buildTourStep(tour, 2, QStringLiteral("c"), false);
    // Colours may be hexadecimal or decimal text. "255" is 0x000000FF, so its alpha is 0 and only
    // the blue part is set.
    EXPECT_EQ(third.shadow, QColor::fromRgba(255));
    // An unknown fit such as "bogus" falls back to "cover".
    EXPECT_EQ(third.fit, QStringLiteral("cover"));
    EXPECT_EQ(third.controls, (Position{{}, 0, 20, {}, {}}));
    // Past the end the last entries serve; a large screen always contains.
    EXPECT_EQ(buildTourStep(tour, 9, QStringLiteral("z"), true).fit, QStringLiteral("contain"));
    // Without any configuration the shadow is opaque black.
    EXPECT_EQ(buildTourStep(Json::object(), 0, QStringLiteral("z"), false).shadow, QColor::fromRgba(0xFF000000));
}

TEST(TourSteps, TheLastForwardLabelDependsOnTheNextPage)
{
    // The arguments are the step's index, the number of steps, whether a next page exists, and the
    // label for going there. The label counts only on the last step, so index 0 of 3 ignores it.
    EXPECT_EQ(tourForwardLabel(0, 3, true, QStringLiteral("Go home")), QStringLiteral("tours_next"));
    EXPECT_EQ(tourForwardLabel(2, 3, false, QStringLiteral("Go home")), QStringLiteral("tours_close"));
    EXPECT_EQ(tourForwardLabel(2, 3, true, QStringLiteral("Go home")), QStringLiteral("Go home"));
    // A next page without a label of its own gets the general "next" text, not "close".
    EXPECT_EQ(tourForwardLabel(2, 3, true, QString()), QStringLiteral("tours_next"));
}

// Draws nothing and keeps each tour with its callbacks, so a test plays the user by calling onSkip
// or onFinish on the kept copy.
class RecordingOverlay final : public TourOverlay {
public:
    bool show(Tour tour) override
    {
        shown.push_back(std::move(tour));
        return true;
    }
    // Stays true after the first tour, as nothing takes a kept tour out again.
    bool isShown() const override { return !shown.empty(); }
    std::vector<Tour> shown;
};

class ToursTest : public testing::BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        context = std::make_shared<testing::FakeNavigationContext>();
        context->paths = {QStringLiteral("/contact")};
        ToursHooks hooks;
        // The hooks read the fixture's members when they are called, so a test can change the
        // status, the pop-up count or the context after the tours object is built.
        hooks.context = [this] { return context; };
        hooks.currentLanguage = [] { return QStringLiteral("en"); };
        hooks.linkBases = [] {
            return ContentLinkBases{testing::sharedBackend().base(), QString(), QStringLiteral("en")};
        };
        hooks.userStatus = [this] { return std::optional<QString>(status); };
        hooks.isAdmin = [this] { return admin; };
        hooks.adPopupCount = [this] { return adPopups; };
        hooks.overlay = [this] { return &overlay; };
        // Turns "contact" into "/contact", the form in which the fake context lists its paths.
        hooks.locationOf = [](const QString& page) { return std::optional<QString>(QLatin1Char('/') + page); };
        // Only records the page. A test that follows the link has to set the context's paths
        // itself.
        hooks.goTo = [this](const QString& page) { opened.append(page); };
        tours = std::make_unique<Tours>(client, settings, hooks);
    }
    void TearDown() override
    {
        // The tours are built from the base fixture's client and settings and call back into this
        // one, so they go before the base is torn down.
        tours.reset();
        BackendFixture::TearDown();
    }

    QString status = QStringLiteral("anonymous");
    bool admin = false;
    int adPopups = 0;
    RecordingOverlay overlay;
    QStringList opened;
    std::shared_ptr<testing::FakeNavigationContext> context;
    std::unique_ptr<Tours> tours;
};

TEST_F(ToursTest, LoadedToursAreGroupedByPageWithRewrittenImages)
{
    EXPECT_FALSE(tours->toursReady());
    ASSERT_TRUE(run(tours->loadTours()));
    EXPECT_TRUE(tours->toursReady());
    const Json contact = tours->collectTourSteps(QStringLiteral("contact"));
    EXPECT_EQ(contact["nids"], Json::array({"301", "302"}));
    // Two items hold three images: the first two images belong to item 301 and the third to item
    // 302.
    EXPECT_EQ(contact["configIndexList"], Json::array({0, 0, 1}));
    ASSERT_EQ(contact["medias"].size(), 3u);
    EXPECT_EQ(textOf(contact["medias"][0]),
              testing::sharedBackend().base() + "/proxy/web-content/en/tour/contact1.png");
    // The escaped configuration of the first item was decoded.
    EXPECT_EQ(contact["configs"][0]["backgroundColor"], "0xFF102030");
    EXPECT_EQ(contact["field_next_step_label"], "Go home");
    // The raw field is gone from the grouped result; its images are in "medias" with rewritten
    // addresses.
    EXPECT_FALSE(contact.contains("field_medias"));
    // Fetched again only after a day.
    EXPECT_FALSE(run(tours->loadTours()));
    // Moves the test clock by 86,401,000 ms, one second more than a day.
    clock_->advance(24 * 3600 * 1000 + 1000);
    EXPECT_TRUE(run(tours->loadTours()));
}

TEST(TourAudience, TargetsDecideWhoSeesAnItem)
{
    // The status has to be among the targets, so an empty list shows the item to nobody. "admin"
    // and "admin_exclude" are no statuses but further conditions: the first demands an admin, the
    // second refuses one.
    const struct {
        const char* status;
        bool admin;
        QStringList targets;
        bool shown;
    } cases[] = {
        {"free", false, {QStringLiteral("vip")}, false},
        {"vip", false, {QStringLiteral("vip")}, true},
        {"vip", true, {QStringLiteral("vip"), QStringLiteral("admin_exclude")}, false},
        {"vip", false, {QStringLiteral("vip"), QStringLiteral("admin")}, false},
        {"vip", true, {QStringLiteral("vip"), QStringLiteral("admin")}, true},
        {"vip", false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targets.join(QLatin1Char('|')).toStdString() + " for " + c.status);
        const Json item = {{"nid", "900"}, {"field_target", toJson(c.targets)}};
        EXPECT_EQ(isTourForUser(item, QString::fromLatin1(c.status), c.admin), c.shown);
    }
}

TEST_F(ToursTest, SeenItemsAndOtherAudiencesAreFilteredOut)
{
    ASSERT_TRUE(run(tours->loadTours()));
    EXPECT_EQ(tours->filterTargetedItems(QStringLiteral("contact")).size(), 2u);
    // The setting is a JSON object from page to the ids already seen; with 301 listed only item
    // 302 is left.
    settings->setString(QStringLiteral("tours"), QStringLiteral(R"({"contact": ["301"]})"));
    EXPECT_EQ(tours->filterTargetedItems(QStringLiteral("contact")).size(), 1u);
    // Neither item targets "vip", so the one not yet seen drops out too.
    status = QStringLiteral("vip");
    EXPECT_TRUE(tours->filterTargetedItems(QStringLiteral("contact")).empty());
    // Without a page context the user counts as "free"; a malformed setting as nothing seen.
    settings->setString(QStringLiteral("tours"), QStringLiteral("{not json"));
    // The empty result comes from the audience, not from the broken setting: with the context back
    // and the status "guest", the same setting lets both items through.
    context->mounted = false;
    EXPECT_TRUE(tours->filterTargetedItems(QStringLiteral("contact")).empty());
    context->mounted = true;
    status = QStringLiteral("guest");
    EXPECT_EQ(tours->filterTargetedItems(QStringLiteral("contact")).size(), 2u);
}

TEST_F(ToursTest, SkippingMarksEveryItemSeenAndTheTourDoesNotComeBack)
{
    ASSERT_TRUE(run(tours->loadTours()));
    run(tours->startPageTour(QStringLiteral("contact")));
    ASSERT_EQ(overlay.shown.size(), 1u);
    // One step for each image, so two items give three steps.
    EXPECT_EQ(overlay.shown[0].steps.size(), 3);
    EXPECT_EQ(overlay.shown[0].nextPage, QStringLiteral("home"));
    EXPECT_EQ(overlay.shown[0].shadow, QColor::fromRgba(0xFF102030));
    EXPECT_DOUBLE_EQ(overlay.shown[0].opacity, 0.6);
    EXPECT_TRUE(tours->tourRunning());
    // The whole tour is skipped from its first step, and still both items are stored as seen,
    // including the one whose image was never reached.
    EXPECT_TRUE(overlay.shown[0].onSkip());
    EXPECT_FALSE(tours->tourRunning());
    EXPECT_EQ(tours->readSeenTours(), Json::parse(R"({"contact": ["301", "302"]})"));
    // With both ids stored the filter leaves nothing, so no second tour reaches the overlay.
    run(tours->startPageTour(QStringLiteral("contact")));
    EXPECT_EQ(overlay.shown.size(), 1u);
    // Skipping does not lead on to the next page, although this tour names "home"; only finishing
    // does.
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ToursTest, FinishingChainsIntoTheNextPageWhoseTourThenRuns)
{
    ASSERT_TRUE(run(tours->loadTours()));
    run(tours->startPageTour(QStringLiteral("contact")));
    ASSERT_EQ(overlay.shown.size(), 1u);
    overlay.shown[0].onFinish();
    EXPECT_EQ(opened, QStringList({QStringLiteral("home")}));
    // The page change is made by hand, because the goTo hook only records. A tour is shown only
    // while its page is the current one.
    context->paths = {QStringLiteral("/home")};
    run(tours->startPageTour(QStringLiteral("home")));
    ASSERT_EQ(overlay.shown.size(), 2u);
    EXPECT_EQ(overlay.shown[1].steps.size(), 1);
    // The home tour names no next page.
    EXPECT_TRUE(overlay.shown[1].nextPage.isEmpty());
    overlay.shown[1].onFinish();
    // Still the one page opened by the first tour: an empty next page opens nothing.
    EXPECT_EQ(opened.size(), 1);
    // The second tour adds its own page to the setting and keeps the entry of the first.
    EXPECT_EQ(tours->readSeenTours(), Json::parse(R"({"contact": ["301", "302"], "home": ["311"]})"));
}

TEST_F(ToursTest, NoTourOverAnAdvertisementPopUpOrOnAPageLeftWhileWaiting)
{
    // A page that starts its tour before the tours are loaded waits for them,
    // and leaves it alone once the user has moved on meanwhile.
    auto started = tours->startPageTour(QStringLiteral("contact"));
    // Changed while the start is suspended, so the page has to be checked again after the wait and
    // not only at the call.
    context->paths = {QStringLiteral("/home")};
    ASSERT_TRUE(run(tours->loadTours()));
    run(std::move(started));
    EXPECT_TRUE(overlay.shown.empty());
    EXPECT_FALSE(tours->tourRunning());

    context->paths = {QStringLiteral("/contact")};
    // A tour held back by a pop-up is not marked as seen, so the same call succeeds once the count
    // is back to 0.
    adPopups = 1;
    run(tours->startPageTour(QStringLiteral("contact")));
    EXPECT_TRUE(overlay.shown.empty());
    adPopups = 0;
    run(tours->startPageTour(QStringLiteral("contact")));
    EXPECT_EQ(overlay.shown.size(), 1u);
}

}  // namespace
}  // namespace app
