// The node pages offscreen over a node store that loaded from
// testing/backend in-process (real HTTPS): the region order and masking, the
// admin tab, the pop-up limit, the location message, the country page.

#include "connection/widgets/node_pages.h"

#include "node_store_fixture.h"

#include "foundation/app_models.h"
#include "foundation/country_names.h"
#include "foundation/locale_model.h"
#include "foundation/secure_settings.h"
#include "foundation/widgets/modal_overlay.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

namespace app::testing {
namespace {

// Stands in for the region test behind the node list. A start is recorded and the task ends at
// once, so a tap can be checked without probes running; the other two calls do nothing.
class RecordingRegionTest final : public RegionTest {
public:
    QCoro::Task<> selectWithTest(NodeStore&, QString type, QString region, QList<NodeRecord> candidates,
                                 bool silent) override
    {
        // The number of candidates is kept, not the records, so a test can compare a plain count.
        starts.push_back({.type = type, .region = region, .candidates = int(candidates.size()), .silent = silent});
        co_return;
    }
    QCoro::Task<> selectRegion(NodeStore&, QString, QString, QList<NodeRecord>) override { co_return; }
    void reprobeSelection(NodeStore&) override {}

    struct Start {
        QString type;
        QString region;
        int candidates;
        bool silent;
    };
    std::vector<Start> starts;
};

// Tests set country, masking or roles first, then load the store, then build a list or page. Pages
// are children of host, so resetting host destroys them and any pointer to them goes stale.
class NodePagesTest : public NodeStoreFixture {
protected:
    void SetUp() override
    {
        NodeStoreFixture::SetUp();
        AppModels::instance().reset();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        // Set before a test calls makeStore(), so that the taps of the test end in the recorder.
        regionTest = recording;
        registerReady<UserAccount>(user);
    }

    void TearDown() override
    {
        // Tests that build a bare NodeListView never make a host, so it can be null here. Open
        // overlays are closed before the host that carries them goes.
        if (host)
            for (ModalOverlay* overlay : ModalOverlay::openOn(host.get()))
                overlay->close(std::nullopt);
        host.reset();
        NodeStoreFixture::TearDown();
    }

    // The store after one load, with the weights in.
    void loadedStore()
    {
        makeStore();
        load();
        // Order and titles depend on the weights and the region names, so the wait covers both and
        // not just load(). A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(waitUntil([this] {
            return !store->regionWeights().isEmpty() && store->regionNames().contains(QStringLiteral("zh_hans"));
        }));
    }

    // findChildren walks the object tree, so the result follows the order of the tiles under their
    // parent, not their positions on screen. Tests compare this order with the expected weight
    // order.
    QStringList tileRegions(QWidget* list, const char* name = "region_tile") const
    {
        QStringList regions;
        for (QPushButton* tile : list->findChildren<QPushButton*>(QLatin1String(name)))
            regions.append(tile->property("region").toString());
        return regions;
    }

    // The host owns the page; the returned pointer is good until host is reset or this is called
    // again. The host has no layout, so the page gets its size by hand, which the clicks at real
    // coordinates need.
    NodesPage* showNodesPage(int tab = 0)
    {
        host = std::make_unique<QWidget>();
        host->resize(420, 720);
        auto* page = new NodesPage(store, country, tab, appNodesPageServices(), {}, host.get());
        page->resize(420, 720);
        host->show();
        return page;
    }

    // At the box itself: a check box takes clicks on its indicator and text only.
    static void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

    std::shared_ptr<RecordingRegionTest> recording = std::make_shared<RecordingRegionTest>();
    std::unique_ptr<QWidget> host;
};

TEST_F(NodePagesTest, RegionsShowInWeightOrderAndATapStartsTheTest)
{
    country = makeCountry(QStringLiteral("DE_SG"));
    loadedStore();
    // Built on the stack without a host, so it is destroyed at the end of the test body, before
    // TearDown.
    NodeListView list(store, QStringLiteral("free"), appNodesPageServices().logEvent, secure_);
    // DE weighs 5, SG 10, and ZZ_lab has no weight.
    EXPECT_EQ(tileRegions(&list), (QStringList{"DE", "SG", "ZZ_lab"}));

    QPushButton* singapore = list.findChildren<QPushButton*>(QStringLiteral("region_tile"))[1];
    EXPECT_EQ(singapore->findChild<QLabel*>(QStringLiteral("region_title"))->text(), QStringLiteral("Singapore"));
    QTest::mouseClick(singapore, Qt::LeftButton);
    ASSERT_EQ(recording->starts.size(), 1u);
    EXPECT_EQ(recording->starts[0].region, QStringLiteral("SG"));
    // The tap hands over the nodes of the region, two for SG, and is not silent because the user
    // asked for it.
    EXPECT_EQ(recording->starts[0].candidates, 2);
    EXPECT_FALSE(recording->starts[0].silent);
    const std::vector<Json> logged = events(QStringLiteral("node_select"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["type"], "free");
    EXPECT_EQ(logged[0]["region"], "SG");

    // The region without a flag image shows the generic flag.
    QPushButton* lab = list.findChildren<QPushButton*>(QStringLiteral("region_tile"))[2];
    EXPECT_NE(lab->findChild<QLabel*>(QStringLiteral("region_flag"))->property("asset").toString(),
              QStringLiteral("assets/images/flag/zz.png"));
}

TEST_F(NodePagesTest, MaskingNumbersTheRegionsAndStoresTheTableOnlyOnChange)
{
    masking = true;
    country = makeCountry(QStringLiteral("DE_SG"));
    loadedStore();
    NodeListView list(store, QStringLiteral("free"), appNodesPageServices().logEvent, secure_);
    const QStringList titles = [&list] {
        QStringList texts;
        for (QLabel* title : list.findChildren<QLabel*>(QStringLiteral("region_title")))
            texts.append(title->text());
        return texts;
    }();
    // Numbers follow the weight order: DE is 1, SG is 2, ZZ_lab is 3. ZZ_lab is counted under its
    // prefix, so it shows that number and a further 1 of its own.
    EXPECT_EQ(titles, (QStringList{"Location 1", "Location 2", "Location 3 - 1"}));
    const std::optional<QString> stored = secure_->read(QStringLiteral("maskedNoded"));
    ASSERT_TRUE(stored);
    // The stored table is keyed by node type, then region, with the numbers as text. ZZ_lab is
    // found under "zz", in lower case and without its suffix.
    EXPECT_EQ(Json::parse(stored->toStdString())["free"]["SG"], "2");
    EXPECT_EQ(Json::parse(stored->toStdString())["free"]["zz"], "3");

    // The same table again writes nothing.
    secure_->write(QStringLiteral("maskedNoded"), QStringLiteral("{}"));
    // The "{}" is a marker that differs from the real table. It survives only if the rebuild
    // compares with the table the list already holds rather than with the stored text.
    list.rebuild();
    EXPECT_EQ(secure_->read(QStringLiteral("maskedNoded")), QStringLiteral("{}"));
}

TEST_F(NodePagesTest, AnAdminSeesAFourthTabAndEveryNodeInTheAdminSection)
{
    user->modelRoles = {QStringLiteral("admin")};
    loadedStore();
    NodesPage* page = showNodesPage(1);
    EXPECT_EQ(page->tabs()->count(), 4);
    EXPECT_EQ(page->tabs()->currentIndex(), 1);
    EXPECT_EQ(page->tabs()->tabData(3).toString(), QStringLiteral("free_signup"));
    auto* regular = page->findChild<NodeListView*>(QStringLiteral("node_list_regular"));
    ASSERT_TRUE(regular);
    EXPECT_EQ(tileRegions(regular), (QStringList{"tw_taipei"})) << "France has no enabled node";
    // Admin tiles stand for nodes, not regions: France appears twice here although it has no tile
    // above, because nodes that are not enabled are listed too.
    EXPECT_EQ(tileRegions(regular, "admin_node_tile"), (QStringList{"FR", "FR", "tw_taipei"}));

    user->modelRoles.clear();
    // The old page goes with its host, so the pointer is taken anew from the next call. The new
    // page must follow the roles as they are when it is built.
    host.reset();
    page = showNodesPage();
    EXPECT_EQ(page->tabs()->count(), 3);
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("admin_section")));
}

TEST_F(NodePagesTest, TheVipPopupShowsUpToItsLimitOnTheThirdTabOnly)
{
    loadedStore();
    NodesPage* page = showNodesPage();
    // Clicks the middle of the real tab instead of setting the index, so the path is that of a
    // user's tap.
    const auto tapTab = [page](int index) {
        QTabBar* tabs = page->tabs();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
    };
    // Returns false at once if no overlay is open, so a pop-up must be there as soon as the click
    // returns. Otherwise it presses the button and waits until the overlay is gone, ready for the
    // next tap.
    const auto dismiss = [this] {
        const QList<ModalOverlay*> open = ModalOverlay::openOn(host.get());
        if (open.isEmpty())
            return false;
        QTest::mouseClick(open.back()->findChild<QPushButton*>(QStringLiteral("popup_dismiss_button")), Qt::LeftButton);
        return waitUntil([this] { return ModalOverlay::openOn(host.get()).isEmpty(); });
    };
    tapTab(1);
    EXPECT_FALSE(dismiss()) << "the second tab shows no pop-up";
    // The third tab stays current after the first round, so the later pop-ups must come from the
    // tap itself, not from a change of tab. Waiting for the stored count to reach 1, 2, then 3
    // keeps a tap from reading an old value.
    for (int shown = 1; shown <= 3; ++shown) {
        tapTab(2);
        ASSERT_TRUE(dismiss()) << "tap " << shown;
        EXPECT_TRUE(
            waitUntil([this, shown] { return settings->getInt(QStringLiteral("nodeDiffPopupCount")) == shown; }));
    }
    tapTab(2);
    EXPECT_FALSE(dismiss()) << "the limit of three is reached";
}

TEST_F(NodePagesTest, TheLocationMessageShowsServerPiecesAsText)
{
    loadedStore();
    // Merged after the load so that it replaces the text already there. It holds markup, an
    // ampersand and the placeholder twice, to cover escaping and repeated names together.
    AppModels::instance().locale().mergeTable(
        QStringLiteral("en"),
        {{QStringLiteral("country_location_msg"), QStringLiteral("<b>x</b> {{country}} & {{country}}")}});
    NodesPage* page = showNodesPage();
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("country_action")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return !ModalOverlay::openOn(host.get()).isEmpty(); }));
    const auto* message =
        ModalOverlay::openOn(host.get()).back()->findChild<QLabel*>(QStringLiteral("country_location_message"));
    ASSERT_TRUE(message);
    // Server text is escaped piece by piece, so its <b> becomes &lt;b&gt;, while the bold tags
    // around Singapore are the page's own. Escaping the joined string would turn those into
    // visible text as well.
    EXPECT_EQ(message->text(), QStringLiteral("&lt;b&gt;x&lt;/b&gt; <b>Singapore</b> &amp; <b>Singapore</b>"));
    EXPECT_EQ(countryMessagePieces(QStringLiteral("no name")), QStringList{"no name"});
}

TEST_F(NodePagesTest, TheCountryPageSetsTheCountryByHandAndKeepsAutomaticOffWhileTunneled)
{
    bool tunneled = false;
    int detections = 0;
    CountryPageServices services;
    // Reads the local through a reference, so flipping it later in the test changes what the page
    // is told next.
    services.tunneled = [&tunneled] { return tunneled; };
    services.detectCountry = [&detections]() -> QCoro::Task<> {
        ++detections;
        co_return;
    };
    host = std::make_unique<QWidget>();
    host->resize(420, 720);
    auto* page = new CountryPage(country, services, {}, host.get());
    page->resize(420, 720);
    host->show();
    auto* automatic = page->findChild<QCheckBox*>(QStringLiteral("country_set_automatically"));
    auto* row = page->findChild<QPushButton*>(QStringLiteral("country_row"));
    EXPECT_TRUE(automatic->isChecked());
    EXPECT_FALSE(row->isEnabled()) << "no tap while automatic";
    EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("country_chevron"))->isVisible());

    clickBox(automatic);
    // The part before the underscore is the country in use; the part after it is the detected
    // country, or "auto". Switching automatic off gives SG_SG, picking Germany gives DE_SG, and
    // switching it on again gives SG_auto.
    EXPECT_EQ(settings->getString(QStringLiteral("countryCode")), QStringLiteral("SG_SG"));
    ASSERT_TRUE(row->isEnabled());
    QTest::mouseClick(row, Qt::LeftButton);
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("country_search"));
    ASSERT_TRUE(search);
    QTest::keyClicks(search, QStringLiteral("Germ"));
    auto* list = page->findChild<QListWidget*>(QStringLiteral("country_list"));
    QListWidgetItem* germany = nullptr;
    // The search hides the items that do not match but leaves them in the list, so the loop skips
    // hidden ones. A second visible item would find germany already set and fail.
    for (int i = 0; i < list->count(); ++i)
        if (!list->item(i)->isHidden()) {
            EXPECT_FALSE(germany) << "only Germany matches";
            germany = list->item(i);
        }
    ASSERT_TRUE(germany);
    // Item views take mouse events on their viewport, and visualItemRect gives the place in its
    // coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(germany).center());
    EXPECT_EQ(settings->getString(QStringLiteral("countryCode")), QStringLiteral("DE_SG"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("country_name"))->text(), QStringLiteral("Germany"));

    // Turning automatic on while connected tells why and changes nothing.
    tunneled = true;
    clickBox(automatic);
    ASSERT_TRUE(waitUntil([this] { return !ModalOverlay::openOn(host.get()).isEmpty(); }));
    // A click toggles a check box by itself, so the page has to undo that when it refuses.
    EXPECT_FALSE(automatic->isChecked());
    EXPECT_EQ(settings->getString(QStringLiteral("countryCode")), QStringLiteral("DE_SG"));

    // Once down, it takes the detected country at once.
    ModalOverlay::openOn(host.get()).back()->close(std::nullopt);
    tunneled = false;
    clickBox(automatic);
    EXPECT_EQ(settings->getString(QStringLiteral("countryCode")), QStringLiteral("SG_auto"));
    // SG came back from the detected half of DE_SG, so no new detection was needed.
    EXPECT_EQ(detections, 0);
}

}  // namespace
}  // namespace app::testing
