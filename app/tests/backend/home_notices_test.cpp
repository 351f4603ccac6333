// The home notice pop-up, the plan-expiry notice and the store notice on
// fake pages: when each shows, what it shows, what it stores and launches.
#include "backend/home_notices.h"

#include "foundation/secure_settings.h"
#include "harness/fake_user_account.h"
#include "harness/navigation_test_fixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <deque>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// The home screen: pop-ups stay open until the test closes them.
class FakeHomeScreen final : public QObject, public HomeNoticeScreen {
    Q_OBJECT

public:
    bool isShown() const override { return shown; }
    QCoro::Task<std::optional<bool>> showNotice(NoticeDialog dialog, std::function<void(bool)> onCheck) override
    {
        dialogs.push_back(dialog);
        check = std::move(onCheck);
        ++open;
        // A dialog waits for the counter to move on from the value it saw when it opened. A plain
        // flag would still be set from an earlier closing and would end the next dialog at once.
        const int closing = closings;
        while (closings == closing)
            co_await QCoro::sleepFor(2ms);
        --open;
        co_return answer;
    }
    void showMessage(const QString& text, std::chrono::milliseconds duration, QColor background) override
    {
        messages.append(text);
        durations.append(duration);
        colours.append(background);
    }
    void close(std::optional<bool> result)
    {
        // The answer has to be set before the event loop below runs, because the waiting dialog
        // reads it as soon as it wakes.
        answer = result;
        ++closings;
        // The 20 ms of event loop give the dialog, which looks every 2 ms, time to wake and hand
        // its answer to the pop-up. The caller can then check counts and launches right after
        // closing.
        QEventLoop wait;
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec();
    }

    bool shown = true;
    int open = 0;
    int closings = 0;
    std::vector<NoticeDialog> dialogs;
    std::function<void(bool)> check;
    std::optional<bool> answer;
    QStringList messages;
    QList<std::chrono::milliseconds> durations;
    QList<QColor> colours;

Q_SIGNALS:
    void closed();
};

class FakeStorePage final : public StorePageHooks {
public:
    bool isShown() const override { return shown; }
    QCoro::Task<std::optional<bool>> showStoreNoticeDialog(QString text, bool linkOpens) override
    {
        // The steps record the order of dialog and coupon in one list, and the suffix shows
        // whether the page was told that the link opens.
        steps.append(QStringLiteral("dialog ") + text + (linkOpens ? QStringLiteral(" link") : QString()));
        // Stands for a user who leaves the page while the dialog is open: the answer still
        // arrives, but the page is no longer shown.
        if (closesPage)
            shown = false;
        co_return answer;
    }
    void applyPendingCoupon() override { steps.append(QStringLiteral("coupon")); }

    bool shown = true;
    bool closesPage = false;
    std::optional<bool> answer = true;
    QStringList steps;
};

class HomeNoticesTest : public NavigationTest {
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        // The hooks read the fixture's fields at the time of the call, so a test can change a text
        // or the limit between two triggers.
        sources.configText = [this](const QString& key) { return config.value(key); };
        sources.popupDisplayLimit = [this] { return limit; };
        // The link is taken by value because a coroutine may still run when the caller's argument
        // is gone. Only https links count as ones that can be opened.
        sources.canOpenLink = [](QString link) -> QCoro::Task<bool> {
            co_return link.startsWith(QStringLiteral("https:"));
        };
        sources.launchLink = [this](const QString& link, const QString& event) { launched.append(event + " " + link); };
        sources.user = [this] { return &user; };
        sources.secure = secure_;
        popup = std::make_unique<HomePopup>(settings_, sources);
    }

    // One trigger: whether the pop-up opened.
    bool trigger()
    {
        // show gives no result, so the number of dialogs before and after tells whether one
        // opened. Its task ends while the dialog is still open; if it waited for the closing, run
        // would not return, as the tests close the dialog only afterwards.
        const size_t before = screen->dialogs.size();
        run(popup->show(screen));
        return screen->dialogs.size() > before;
    }

    QHash<QString, QString> config{{"home_popup", "Maintenance tonight"}};
    int limit = 3;
    NoticeSources sources;
    QStringList launched;
    FakeUserAccount user;
    std::shared_ptr<FakeHomeScreen> screen = std::make_shared<FakeHomeScreen>();
    std::unique_ptr<HomePopup> popup;
};

TEST_F(HomeNoticesTest, ANoticeShowsUntilItWasClosedAsOftenAsTheLimit)
{
    // Closing is what counts, not opening. Three rounds reach the limit of 3, so the fourth
    // trigger opens nothing.
    for (int time = 0; time < 3; ++time) {
        ASSERT_TRUE(trigger()) << time;
        EXPECT_TRUE(popup->showing());
        screen->close(std::nullopt);
        EXPECT_FALSE(popup->showing());
    }
    EXPECT_FALSE(trigger());
    EXPECT_EQ(settings_->getInt(QStringLiteral("homeNoticePopupCount")), 3);
    EXPECT_EQ(secure_->read(QStringLiteral("homeNotice")), QStringLiteral("Maintenance tonight"));
    const NoticeDialog& shown = screen->dialogs.front();
    EXPECT_EQ(shown.message, QStringLiteral("Maintenance tonight"));
    EXPECT_EQ(shown.buttonLabel, translated(QStringLiteral("popup_dismiss")));
    EXPECT_FALSE(shown.redirect);
    // The field is optional, so this also checks that it holds a value: the box is offered and not
    // ticked.
    EXPECT_EQ(shown.checked, false);

    // A new text starts afresh at the next trigger.
    config[QStringLiteral("home_popup")] = QStringLiteral("New plans");
    EXPECT_TRUE(trigger());
    // The new text has reset the count from 3 to 0, and it is still 0 because this dialog has not
    // been closed yet.
    EXPECT_EQ(popup->noticeCount(), 0);
}

TEST_F(HomeNoticesTest, TheBoxStopsTheNoticeAndTheLinkOpensFromTheButton)
{
    config[QStringLiteral("home_popup_link")] = QStringLiteral("https://example.org/notice");
    ASSERT_TRUE(trigger());
    EXPECT_TRUE(screen->dialogs.back().redirect);
    EXPECT_EQ(screen->dialogs.back().buttonLabel, translated(QStringLiteral("popup_redirect")));
    screen->check(true);
    screen->close(true);
    EXPECT_EQ(launched, QStringList{"launch_url_home_notice https://example.org/notice"});
    // One showing would count as 1, but the ticked box raises the count to the limit of 3, so the
    // same text does not open again.
    EXPECT_EQ(popup->noticeCount(), 3);
    EXPECT_FALSE(trigger());

    // A link the system cannot open: a plain notice, nothing launched.
    config[QStringLiteral("home_popup")] = QStringLiteral("Other");
    config[QStringLiteral("home_popup_link")] = QStringLiteral("nowhere");
    ASSERT_TRUE(trigger());
    EXPECT_FALSE(screen->dialogs.back().redirect);
    // The dialog is confirmed just as before, yet the list keeps its single earlier launch because
    // this notice had no link to open.
    screen->close(true);
    EXPECT_EQ(launched.size(), 1);
}

TEST_F(HomeNoticesTest, NeverTwoPopUpsAndNoneWithoutANoticeOrALimit)
{
    ASSERT_TRUE(trigger());
    // The app comes back to the foreground while it is open.
    EXPECT_FALSE(trigger());
    EXPECT_EQ(screen->open, 1);
    screen->close(std::nullopt);

    // A trigger while the link check runs: the flag is up already.
    bool released = false;
    // Holds a link check open until the test releases it, giving the event loop a turn every 5 ms.
    sources.canOpenLink = [&released](QString) -> QCoro::Task<bool> {
        while (!released)
            co_await QCoro::sleepFor(5ms);
        co_return false;
    };
    config[QStringLiteral("home_popup")] = QStringLiteral("Second");
    limit = 5;
    popup = std::make_unique<HomePopup>(settings_, sources);
    // A QCoro task starts running at the call and not when it is awaited, so the showing flag can
    // be checked on the next line before the event loop has turned.
    auto first = popup->show(screen);
    EXPECT_TRUE(popup->showing());
    run(popup->show(screen));
    // Released only after the second trigger has run to its end, so the two overlap. One open
    // dialog in the end means that the second gave way.
    released = true;
    run(std::move(first));
    EXPECT_EQ(screen->open, 1);
    screen->close(std::nullopt);

    // The screen went while the check ran: nothing opens.
    screen->shown = false;
    // The text Second has been closed once with a limit of 5, so it is the hidden screen and not
    // the count that stops it. The showing flag must come down again, or no later trigger could
    // open a notice.
    EXPECT_FALSE(trigger());
    EXPECT_FALSE(popup->showing());
    screen->shown = true;

    // No notice: the stored one is cleared.
    config[QStringLiteral("home_popup")] = QString();
    EXPECT_FALSE(trigger());
    // Both a removed entry and an empty stored text pass here.
    EXPECT_EQ(secure_->read(QStringLiteral("homeNotice")).value_or(QString()), QString());

    // A limit of 0 never opens it.
    config[QStringLiteral("home_popup")] = QStringLiteral("Third");
    limit = 0;
    popup = std::make_unique<HomePopup>(settings_, sources);
    EXPECT_FALSE(trigger());
}

TEST_F(HomeNoticesTest, PlanExpiryNotice)
{
    struct Row {
        const char* name;
        bool signedIn;
        QString plan;
        std::chrono::seconds left;
        std::optional<QString> text;
    };
    // The time left is cut to whole days, and up to seven days show the notice. So 7 days and 23
    // hours still counts as 7, 8 days shows nothing, and 12 hours shows 0. A free plan or a
    // signed-out user gets no notice whatever the time left.
    const std::vector<Row> rows = {
        {"8 days", true, "regular", 8 * 24h, std::nullopt},
        {"7 days 23 hours", true, "regular", 7 * 24h + 23h, "7"},
        {"under a day", true, "vip", 12h, "0"},
        {"run out", true, "vip", 0s, "0"},
        {"free plan", true, "free", 2 * 24h, std::nullopt},
        {"signed out", false, "regular", 2 * 24h, std::nullopt},
        {"exactly 7 days", true, "regular", 7 * 24h, "7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        screen->messages.clear();
        // The hook hands out a pointer to this one user, so changing its fields is enough to
        // prepare the next row.
        user.signedIn = row.signedIn;
        user.plan = row.plan;
        user.planTime = row.left;
        PlanExpiryNotice::show(*screen, sources);
        if (!row.text) {
            EXPECT_TRUE(screen->messages.isEmpty());
            continue;
        }
        ASSERT_EQ(screen->messages.size(), 1);
        // Only the number is looked for, since the rest of the sentence comes from the
        // translations.
        EXPECT_TRUE(screen->messages[0].contains(*row.text)) << screen->messages[0].toStdString();
        EXPECT_EQ(screen->durations.back(), 10s);
        EXPECT_EQ(screen->colours.back(), QColor(0xEF, 0x53, 0x50));
    }
}

TEST_F(HomeNoticesTest, ShopPopup)
{
    struct Row {
        const char* name;
        QString text;
        QString link;
        std::optional<bool> answer;
        bool closesPage;
        QStringList steps;
        QStringList launched;
    };
    // As long as the page stays open the coupon is the last step, whether or not there was a
    // notice and however it was answered. A link that cannot open turns the dialog into a plain
    // one, so confirming it launches nothing. A page closed during the dialog gets no coupon.
    const std::vector<Row> rows = {
        {"no notice", "", "https://example.org", true, false, {"coupon"}, {}},
        {"notice without a link", "Sale", "", true, false, {"dialog Sale", "coupon"}, {}},
        {"confirmed link",
         "Sale",
         "https://example.org/sale",
         true,
         false,
         {"dialog Sale link", "coupon"},
         {"launch_url_shop_notice https://example.org/sale"}},
        {"dismissed link", "Sale", "https://example.org/sale", std::nullopt, false, {"dialog Sale link", "coupon"}, {}},
        {"link that cannot open", "Sale", "nowhere", true, false, {"dialog Sale", "coupon"}, {}},
        {"page closed meanwhile", "Sale", "", true, true, {"dialog Sale"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        launched.clear();
        config[QStringLiteral("shop_popup")] = row.text;
        config[QStringLiteral("shop_popup_link")] = row.link;
        // Each row needs a fresh page, because the steps add up and closing the page changes its
        // shown flag.
        auto page = std::make_shared<FakeStorePage>();
        page->answer = row.answer;
        page->closesPage = row.closesPage;
        run(ShopPopup::show(page, sources));
        EXPECT_EQ(page->steps, row.steps);
        EXPECT_EQ(launched, row.launched);
    }
    // The page gone before the dialog: neither dialog nor coupon.
    config[QStringLiteral("shop_popup")] = QStringLiteral("Sale");
    auto gone = std::make_shared<FakeStorePage>();
    gone->shown = false;
    run(ShopPopup::show(gone, sources));
    EXPECT_TRUE(gone->steps.isEmpty());
}

}  // namespace
}  // namespace app::testing

#include "home_notices_test.moc"
