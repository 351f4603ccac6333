// The bookmark list, its add dialog and the web page offscreen: the tiles
// shown for a stored list, edit mode, two views over the one store, and the
// web page with and without a web view, against a recording launcher.
#include "connection/browser/bookmark_store.h"
#include "connection/browser/browser_widgets.h"
#include "connection/browser/browser_services.h"
#include "connection/browser/site_logos.h"
#include "connection/browser/top_sites_panel.h"
#include "connection/browser/web_page.h"
#include "connection/browser/web_view.h"
#include "foundation/app_models.h"
#include "foundation/link_launcher.h"
#include "foundation/locale_model.h"
#include "foundation/widgets/modal_overlay.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_navigation.h"
#include "harness/fake_ui_timers.h"
#include "harness/fake_web_view.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace app::testing {
namespace {

// Real widgets are built on one host widget, found by object name and clicked. They share the
// fixture's settings, its registered bookmark store and its recording launcher, which is how a
// change made in one view reaches another. Redraws, dialogs and launches may land on a later turn
// of the event loop, so the tests turn it before they look, and the panel's countdown runs on fake
// timers moved by hand. This logo source keeps its callbacks and no test calls them.
class NoLogos final : public SiteLogoSource {
public:
    void fetch(const QString&, std::function<void(const SiteLogoAnswer&)> done) override
    {
        held.append(std::move(done));
    }
    QList<std::function<void(const SiteLogoAnswer&)>> held;
};

// Runs what is queued, then deletes the tiles a redraw replaced.
void settleTiles()
{
    QCoreApplication::processEvents();
    // Turning the loop with processEvents need not deliver deferred deletes, so they are sent
    // explicitly. Without this, findChildren could still return the replaced tiles next to the new
    // ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives the condition up to five seconds and returns its final state, so a time-out reads as false
// and the callers wrap it in an assertion. The short sleep keeps the wait from spinning at full
// speed.
bool pumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < 5'000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return done();
}

class BrowserWidgetsTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        settings_ = readySettings();
        // The models are one instance for the whole process, so they are reset here and again in
        // TearDown to keep tests apart.
        AppModels::instance().reset();
        // The English table makes labels readable text, such as the "Closes in 0 s" checked
        // further down.
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        // The store the lists find registered, over logos that never come.
        registerReady(std::make_shared<BookmarkStore>(
            settings_, [] { return Json::array(); }, logos_));
        // Set before any widget exists, so whatever the tests open launches through the recorder.
        navigation_->launcher = launcher_;
        host_.resize(420, 600);
        // The layout belongs to the host from construction on; `list` and TearDown reach it
        // through `host_.layout()`.
        new QVBoxLayout(&host_);
        host_.show();
    }
    void TearDown() override
    {
        // The host is a member and would delete its children after TearDown, when the models are
        // already reset. Deleting the widgets here lets them go first. Taking an item out of a
        // layout hands over the item but does not delete its widget, so both are deleted.
        while (QLayoutItem* item = host_.layout()->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }
    // Sites are numbered from 1, and all of them carry a logo text, so none is missing a logo.
    void store(int count)
    {
        QStringList texts;
        for (int i = 1; i <= count; ++i)
            texts.append(QString::fromStdString(Json{
                {"title", "site " + std::to_string(i)},
                {"link", "site" + std::to_string(i) + ".example.org"},
                {"logo", "bG9nbw=="}}.dump()));
        settings_->setStringList(texts);
    }
    // The layout gives the new list the host as its parent, so the host owns it. Calling this
    // twice makes two views over the one registered store.
    BookmarkList* list()
    {
        auto* shown = new BookmarkList(appBookmarkListServices(context_));
        host_.layout()->addWidget(shown);
        return shown;
    }
    // The tiles shown now (those a redraw replaced go on a later turn of the loop).
    static QStringList titles(BookmarkList* shown)
    {
        settleTiles();
        QStringList names;
        for (QPushButton* tile : shown->findChildren<QPushButton*>(QStringLiteral("shortcut_tile")))
            names.append(tile->property("title").toString());
        return names;
    }
    // Null when the list shows no add tile. Look it up again after a change instead of keeping the
    // pointer, as a redraw replaces tiles.
    static QPushButton* addTile(BookmarkList* shown)
    {
        settleTiles();
        return shown->findChild<QPushButton*>(QStringLiteral("shortcut_add_tile"));
    }
    QWidget* openDialog() const
    {
        // The casts drop the const that this method puts on `host_`, because `openOn` is given a
        // non-const widget.
        const QList<ModalOverlay*> open =
            ModalOverlay::openOn(const_cast<QWidget*>(static_cast<const QWidget*>(&host_)));
        return open.isEmpty() ? nullptr : open.last();
    }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<NoLogos> logos_ = std::make_shared<NoLogos>();
    std::shared_ptr<FakeLinkLauncher> launcher_ = std::make_shared<FakeLinkLauncher>();
    // The context the widgets open on, whose navigation services launch links with the launcher.
    std::shared_ptr<FakeNavigationServices> navigation_ = std::make_shared<FakeNavigationServices>();
    // Its initializer reads `navigation_`, so it has to stay declared after it: members are
    // initialized in declaration order.
    std::shared_ptr<FakeNavigationContext> context_ = std::make_shared<FakeNavigationContext>(navigation_);
    // Declared last and so destroyed first, while the services above still exist.
    QWidget host_;
};

TEST_F(BrowserWidgetsTest, SevenStoredShowFiveTilesAndTheAddTileReturnsBelowFive)
{
    store(7);
    BookmarkList* shown = list();
    EXPECT_EQ(titles(shown), (QStringList{"site 1", "site 2", "site 3", "site 4", "site 5"}));
    // Five tiles fill the row, so there is no room for the add tile.
    EXPECT_EQ(addTile(shown), nullptr);

    shown->toggleEditing();
    // The badge is looked up afresh on each call, because a removal redraws the tiles and a
    // pointer kept from before could be gone.
    const auto removeFirst = [shown] {
        settleTiles();
        shown->findChildren<QPushButton*>(QStringLiteral("bookmark_delete_badge")).first()->click();
    };
    removeFirst();
    // Six bookmarks are left, so "site 6" moves up, five tiles stay and the add tile is still
    // absent.
    EXPECT_EQ(titles(shown), (QStringList{"site 2", "site 3", "site 4", "site 5", "site 6"}));
    EXPECT_EQ(addTile(shown), nullptr);
    removeFirst();
    removeFirst();
    // Two more removals leave four of the seven, one below the limit of five, which brings the add
    // tile back.
    EXPECT_EQ(titles(shown), (QStringList{"site 4", "site 5", "site 6", "site 7"}));
    ASSERT_NE(addTile(shown), nullptr);
    EXPECT_EQ(settings_->getStringList(QStringLiteral("bookmarks"))->size(), 4);
}

TEST_F(BrowserWidgetsTest, TapsInEditModeDoNothing)
{
    store(2);
    BookmarkList* shown = list();
    shown->toggleEditing();
    settleTiles();
    shown->findChildren<QPushButton*>(QStringLiteral("shortcut_tile")).first()->click();
    addTile(shown)->click();
    // Gives a wrongly queued launch or dialog the chance to appear before the checks that there is
    // none.
    QCoreApplication::processEvents();
    EXPECT_TRUE(launcher_->asked.isEmpty());
    EXPECT_EQ(openDialog(), nullptr);

    // Back out of edit mode, the same tap has to launch. This shows that the silence above came
    // from the mode and not from a dead tile.
    shown->toggleEditing();
    settleTiles();
    shown->findChildren<QPushButton*>(QStringLiteral("shortcut_tile")).first()->click();
    ASSERT_TRUE(pumpUntil([this] { return !launcher_->launched.isEmpty(); }));
    EXPECT_EQ(launcher_->launched.first(), QUrl(QStringLiteral("https://site1.example.org")));
}

TEST_F(BrowserWidgetsTest, AnAddInOneViewSurvivesASaveFromTheOther)
{
    store(1);
    BookmarkList* home = list();
    BookmarkList* panel = list();
    addTile(panel)->click();
    ASSERT_TRUE(pumpUntil([this] { return openDialog() != nullptr; }));
    QWidget* dialog = openDialog();
    // This object name belongs to the dialog's confirm button, which here confirms an add.
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirm_delete_button"));
    // With no link entered the button has to be disabled; the wait allows for that happening on a
    // later turn.
    ASSERT_TRUE(pumpUntil([confirm] { return !confirm->isEnabled(); }));
    dialog->findChild<QLineEdit*>(QStringLiteral("bookmark_url_input"))->setText(QStringLiteral("   "));
    EXPECT_FALSE(confirm->isEnabled()) << "a link of blanks is no link";
    // The blanks around the link are trimmed. No title is typed, so the new tile takes the link as
    // its title, as the list below shows.
    dialog->findChild<QLineEdit*>(QStringLiteral("bookmark_url_input"))->setText(QStringLiteral(" sample.net "));
    ASSERT_TRUE(confirm->isEnabled());
    confirm->click();
    ASSERT_TRUE(pumpUntil([this] { return openDialog() == nullptr; }));
    // Waits on the home list although the add was made in the panel: the change has to arrive
    // through the shared store.
    ASSERT_TRUE(pumpUntil([home] { return titles(home).size() == 2; }));
    EXPECT_EQ(titles(home), (QStringList{"site 1", "sample.net"}));

    // The home list's save (its delete) keeps the bookmark the panel added.
    home->toggleEditing();
    settleTiles();
    home->findChildren<QPushButton*>(QStringLiteral("bookmark_delete_badge")).first()->click();
    // The first badge belonged to "site 1", so the panel's bookmark is the one left in both views.
    EXPECT_EQ(titles(panel), QStringList{"sample.net"});
    const QStringList stored = settings_->getStringList(QStringLiteral("bookmarks")).value_or(QStringList());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(Json::parse(stored.first().toStdString())["link"], "sample.net");
}

TEST_F(BrowserWidgetsTest, TheHomeHeaderShowsWhatItsValuesSwitchOnAndReadsTypedTextByTheirPattern)
{
    struct Case {
        const char* name;
        std::optional<Json> searchBar;
        std::optional<Json> bookmarks;
        bool barShown;
        bool listShown;
    };
    // A missing value counts as switched on. The switches are JSON strings, and "0" turns off its
    // own part while the other stays.
    const Case cases[] = {
        {"both missing", std::nullopt, std::nullopt, true, true},
        {"search bar off", Json("0"), Json("1"), false, true},
        {"bookmarks off", Json("1"), Json("0"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures the case by reference, which holds because the section built from it is
        // destroyed within the same turn of the loop.
        const ConfigValueSource values = [&c](const QString& key) -> std::optional<Json> {
            if (key == QLatin1String("search_bar_status"))
                return c.searchBar;
            if (key == QLatin1String("bookmark_section_status"))
                return c.bookmarks;
            return std::nullopt;
        };
        // The section is created without a parent, so the test owns it and deletes it.
        std::unique_ptr<QWidget> section(searchAndBookmarksSection(context_, values));
        EXPECT_EQ(section->findChild<HomeSearchBar*>() != nullptr, c.barShown);
        EXPECT_EQ(section->findChild<BookmarkList*>() != nullptr, c.listShown);
    }

    // A name that only the configured pattern takes for an address opens as one.
    const ConfigValueSource intranet = [](const QString& key) -> std::optional<Json> {
        return key == QLatin1String("url_regex") ? std::optional<Json>(Json("^intra$")) : std::nullopt;
    };
    auto* bar = new HomeSearchBar(context_, intranet);
    host_.layout()->addWidget(bar);
    bar->field()->setText(QStringLiteral("intra"));
    // Emitting the signal stands in for the Enter key and needs no keyboard focus.
    Q_EMIT bar->field()->returnPressed();
    ASSERT_TRUE(pumpUntil([this] { return !launcher_->launched.isEmpty(); }));
    EXPECT_EQ(launcher_->launched, QList<QUrl>{QUrl(QStringLiteral("https://intra"))});
}

TEST_F(BrowserWidgetsTest, WithoutAWebViewTheAddressOpensInTheBrowser)
{
    NoWebViewFacility none;
    auto* page = new WebPage(QStringLiteral("https://news.example.org/a"), &none, context_);
    host_.layout()->addWidget(page);
    // No web view means no controller, and with no history to follow the back button is disabled.
    EXPECT_EQ(page->controller(), nullptr);
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("web_back"))->isEnabled());
    auto* open = page->findChild<QPushButton*>(QStringLiteral("web_open_in_browser"));
    ASSERT_TRUE(open->isVisibleTo(page));

    page->openAddress(QStringLiteral("javascript:alert(1)"));
    EXPECT_FALSE(open->isVisibleTo(page)) << "only web addresses go to the browser";
    // A hidden button still reacts to `click()`, so the page itself has to refuse this address.
    // The launch list checked below holds a single entry, which proves that it did.
    open->click();
    page->openAddress(QStringLiteral("sample.net/path"));
    EXPECT_EQ(page->shownAddress(), QUrl(QStringLiteral("https://sample.net/path")));
    // A web address waits for this click; opening it in the page launches nothing by itself.
    open->click();
    ASSERT_TRUE(pumpUntil([this] { return !launcher_->launched.isEmpty(); }));
    EXPECT_EQ(launcher_->launched, QList<QUrl>{QUrl(QStringLiteral("https://sample.net/path"))});

    // A mail address goes to the launcher at once, with no click on the button, and becomes the
    // second launch.
    page->openAddress(QStringLiteral("mailto:help@example.org"));
    ASSERT_TRUE(pumpUntil([this] { return launcher_->launched.size() == 2; }));
    EXPECT_EQ(launcher_->launched.last(), QUrl(QStringLiteral("mailto:help@example.org")));
}

TEST_F(BrowserWidgetsTest, WithAWebViewThePageLoadsThereAndFollowsItsHistory)
{
    FakeWebViewFacility facility;
    auto* page = new WebPage(QStringLiteral("https://news.example.org/a"), &facility, context_);
    host_.layout()->addWidget(page);
    // The page asks the facility for its view while it is being constructed, so the view is
    // already there.
    ASSERT_NE(facility.last, nullptr);
    FakeWebView& view = *facility.last;
    auto* back = page->findChild<QPushButton*>(QStringLiteral("web_back"));
    auto* forward = page->findChild<QPushButton*>(QStringLiteral("web_forward"));

    page->openAddress(QStringLiteral("two words"));
    page->openAddress(QStringLiteral("tel:+123"));
    // Three addresses were opened but two were loaded: the tel address is handed on and does not
    // reach the view.
    ASSERT_EQ(view.loads.size(), 2);
    EXPECT_EQ(view.loads.first(), QUrl(QStringLiteral("https://news.example.org/a")));
    // The URL holds the space in encoded form, so the query is decoded fully before it is
    // compared.
    EXPECT_EQ(view.loads.last().query(QUrl::FullyDecoded), QStringLiteral("q=two words"));

    EXPECT_FALSE(back->isEnabled());
    // History that goes back but not forward: the buttons follow what the view reports, not what
    // the page has loaded.
    view.setHistory(true, false);
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    back->click();
    // Clicking a disabled button does nothing in Qt, which is why the view counts no forward step
    // below.
    forward->click();
    page->findChild<QPushButton*>(QStringLiteral("web_reload"))->click();
    EXPECT_EQ(view.backs, 1);
    EXPECT_EQ(view.forwards, 0);
    EXPECT_EQ(view.reloads, 1);
}

// Items are due for the header placement, yet none is picked now.
class UnpickedAds final : public AdPlacements {
public:
    std::optional<ContentItem> pickAdForPlacement(const QString&, bool, bool) override
    {
        ++picks;
        return std::nullopt;
    }
    // Answering true here while `pickAdForPlacement` returns nothing is the combination that makes
    // the panel schedule a retry.
    bool hasAdsForPlacement(const QString&) const override { return true; }
    void showBanner(const QString&, const ContentItem&) override {}
    int adPopupCount() const override { return 0; }
    int picks = 0;
};

class TopSitesPanelTest : public BrowserWidgetsTest {
protected:
    // Services put together by hand, with fake timers and a load that finishes at once. Without an
    // argument the placements are null and the panel runs without ads.
    TopSitesPanelServices services(std::shared_ptr<AdPlacements> placements = nullptr)
    {
        TopSitesPanelServices given;
        given.settings = settings_;
        given.placements = std::move(placements);
        given.load = [](bool) -> QCoro::Task<> { co_return; };
        given.timers = timers_.factory();
        given.context = context_;
        return given;
    }
    // Returns the first overlay that holds a TopSitesPanel, even if another overlay lies above it,
    // and null once there is none.
    TopSitesPanel* panelOnTop() const
    {
        for (ModalOverlay* overlay : ModalOverlay::openOn(const_cast<QWidget*>(static_cast<const QWidget*>(&host_))))
            if (auto* panel = qobject_cast<TopSitesPanel*>(overlay->panel()))
                return panel;
        return nullptr;
    }
    FakeUiTimers timers_;
};

TEST_F(TopSitesPanelTest, OnConnectItClosesItsOwnOverlayOnTheThirtyFirstTick)
{
    TopSitesPanelServices registered = appTopSitesPanelServices(context_);
    // The registered services are kept, with the timers alone replaced so that the test moves the
    // countdown.
    registered.timers = timers_.factory();
    openTopSitesDialog(&host_, std::move(registered));
    TopSitesPanel* panel = panelOnTop();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->counting());
    // A dialog the panel opened lies above it when the countdown ends.
    auto* above = new ModalOverlay(&host_, new QLabel(QStringLiteral("above")), false);

    // The count starts at 30, so thirty ticks bring it to 0 with the panel still open. The next
    // tick is the one that closes it.
    timers_.advance(std::chrono::seconds(30));
    ASSERT_NE(panelOnTop(), nullptr);
    EXPECT_EQ(panel->secondsLeft(), 0);
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("top_sites_countdown"))->text(),
              QStringLiteral("Closes in 0 s"));
    timers_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(pumpUntil([this] { return panelOnTop() == nullptr; }));
    // The panel has to close its own overlay and not whichever is on top, so the dialog above it
    // survives.
    EXPECT_FALSE(above->isClosed());
    above->close(std::nullopt);
}

TEST_F(TopSitesPanelTest, UntickingStayOpenRestartsAtThirtyAndTheRouteHasNoCountdown)
{
    // Written before the panel is built, since the panel takes its starting state from this
    // setting.
    settings_->setBool(QStringLiteral("sitesStayOpen"), true);
    TopSitesPanel onConnect(true, services());
    EXPECT_FALSE(onConnect.counting());
    // The panel is not shown in this test, so isVisible would be false for any child. isVisibleTo
    // tells whether the label would appear if the panel were shown.
    EXPECT_FALSE(onConnect.findChild<QLabel*>(QStringLiteral("top_sites_countdown"))->isVisibleTo(&onConnect));
    onConnect.setStayOpen(false);
    timers_.advance(std::chrono::seconds(12));
    // Thirty less twelve seconds is 18.
    EXPECT_EQ(onConnect.secondsLeft(), 18);
    // Ticking and unticking starts over at 30 instead of going on from 18.
    onConnect.setStayOpen(true);
    onConnect.setStayOpen(false);
    EXPECT_EQ(onConnect.secondsLeft(), 30);
    EXPECT_EQ(settings_->getBool(QStringLiteral("sitesStayOpen")), std::optional<bool>(false));

    TopSitesPanel byRoute(false, services());
    // The stay-open setting is false by now, so the missing countdown comes from the `false`
    // passed to the constructor.
    EXPECT_FALSE(byRoute.counting());
    EXPECT_FALSE(byRoute.findChild<QCheckBox*>(QStringLiteral("top_sites_stay_open"))->isVisibleTo(&byRoute));
    auto* showAgain = byRoute.findChild<QCheckBox*>(QStringLiteral("top_sites_show_on_connect"));
    EXPECT_EQ(showAgain->text(), translated(QStringLiteral("not_show_sites_again_on_connect")));
    // The box is worded as a negative, so ticking it stores false for `showSitesOnConnect`.
    showAgain->click();
    EXPECT_EQ(settings_->getBool(QStringLiteral("showSitesOnConnect")), std::optional<bool>(false));
    EXPECT_TRUE(showAgain->isChecked());
}

TEST_F(TopSitesPanelTest, DueAdsThatAreNotPickedLeaveOneRetry)
{
    const auto ads = std::make_shared<UnpickedAds>();
    TopSitesPanel panel(true, services(ads));
    // The countdown's timer and one retry, however many redraws the ticks made.
    timers_.advance(std::chrono::seconds(5));
    EXPECT_EQ(timers_.activeCount(), 2);
    // The high count shows that the panel kept asking for an ad, so the single retry above is not
    // the result of having given up.
    EXPECT_GT(ads->picks, 10);
    panel.setStayOpen(true);
    // Staying open stops the countdown's timer, and the one still active after two more seconds is
    // the retry.
    timers_.advance(std::chrono::seconds(2));
    EXPECT_EQ(timers_.activeCount(), 1);
}

}  // namespace
}  // namespace app::testing
