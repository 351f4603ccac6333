// The store's pages offscreen, over testing/backend in-process (real HTTPS):
// the payment method list, the checkout from a plan to the pending page,
// the pending page's polling on a fake clock with stepped ticks, and the
// result page.
#include "account/access_model.h"
#include "account/pages/account_page.h"
#include "account/user_model.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/link_launcher.h"
#include "foundation/locale_model.h"
#include "foundation/service_locator.h"
#include "foundation/widgets/qr_code.h"
#include "store/model/payment_requests.h"
#include "store/model/store_model.h"
#include "store/pages/checkout.h"
#include "store/pages/payment_method_dialog.h"
#include "store/pages/payment_pages.h"
#include "store/pages/plan_card.h"
#include "store/pages/plan_list_tab.h"
#include "store/pages/plan_upgrade_page.h"
#include "store/pages/upgrade_entries.h"
#include "store/records/price_format.h"
#include "store/pages/account_status_card.h"
#include "harness/fake_clock.h"
#include "foundation/targeting.h"
#include "harness/fake_startup_services.h"
#include "store/pages/my_plans_page.h"
#include "foundation/secure_settings.h"
#include "store/pages/store_page.h"
#include "store/pages/store_pages.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"

#include "backend_fixture.h"
#include "harness/fake_navigation.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace app::testing {
namespace {

const QString aliceToken = QStringLiteral("test-token-alice-0001");

// Builds the user, access and store models once per test and hands the same objects to the pages,
// through pageServices(), and to AppModels, through factories. What a page changes can therefore
// be read from the members here, and the requests it sends from the backend's log.
class StorePagesTest : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        // The models are process-wide, so they are cleared before the language table is loaded and
        // before this fixture's factories are set.
        AppModels::instance().reset();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        navigation->launcher = launcher;

        access = std::make_shared<AccessModel>(client);
        UserModelServices services;
        services.clock = clock_.get();
        services.secure = secure_;
        services.client = client;
        services.settings = settings;
        services.access = access;
        services.sessionEnd = [] { return static_cast<SessionEnd*>(nullptr); };
        user = std::make_shared<UserModel>(std::move(services));
        // The user model shares ownership of the access model, which in turn gets a plain pointer
        // back to the user. TearDown() waits until both are idle before it releases either.
        access->attach(user.get());
        RefreshUserOptions options;
        options.token = aliceToken;
        run(user->refreshUser(std::move(options)));
        // The pages are tested with a signed-in user. Stopping here keeps a failed sign-in from
        // showing up as unrelated failures in the pages.
        ASSERT_TRUE(user->isSignedIn());

        StoreModelServices storeServices;
        storeServices.client = client;
        storeServices.appContext = appContext();
        storeServices.token = [this] { return user->token(); };
        storeServices.sessionEnd = [] { return static_cast<SessionEnd*>(nullptr); };
        store = std::make_shared<StoreModel>(std::move(storeServices));
        // The factories capture the fixture, so AppModels must be reset in TearDown() while the
        // fixture is still alive.
        AppModels::instance().setStoreFactory([this] { return store; });
        AppModels::instance().setAccessFactory([this] { return access; });
        // The sign-in above sent requests of its own. The log is emptied so that the counts in a
        // test start from zero.
        backend().server->clearRequestLog();
    }
    void TearDown() override
    {
        // Requests still in flight resume in the models, so none may be left when these are
        // released. The events they queued are then run by settle(), and AppModels drops its
        // references before the members go.
        waitUntil(
            [this] { return !store->isPaying() && !store->isLoading() && !user->statusBusy() && !access->busy(); });
        settle();
        AppModels::instance().reset();
        store.reset();
        user.reset();
        access.reset();
        BackendFixture::TearDown();
    }
    // Handling one event may queue the next, so the loop is turned several times. Widgets closed
    // with deleteLater() need the extra call, because processEvents() leaves deferred deletions
    // pending when no event loop is running.
    static void settle()
    {
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Returns once the page has chosen a plan, which happens after the plan list has arrived.
    // Callers may then read selectedPlan() without testing it. The check is an EXPECT because an
    // ASSERT cannot leave a function that returns a value.
    std::unique_ptr<StorePage> openStore(StorePageArgs args = {})
    {
        auto page = std::make_unique<StorePage>(std::move(args), context, pageServices());
        EXPECT_TRUE(waitUntil([&] { return page->selectedPlan().has_value(); }));
        return page;
    }
    // Looks in both lists, so a pid of either tab works. An unknown pid leaves the earlier
    // selection and fails the assertion; that ends this helper, not the test that called it. Needs
    // a page that already has a selection, as openStore() provides.
    void choosePid(StorePage& page, const QString& pid)
    {
        for (const QList<PlanRecord>* plans : {&store->regularPlans(), &store->vipPlans()})
            for (const PlanRecord& plan : *plans)
                if (plan.pid == pid)
                    page.selectPlan(plan);
        ASSERT_EQ(page.selectedPlan()->pid, pid);
    }
    // The last navigation of `kind` and its extra map.
    const FakeNavigationContext::Operation* lastOperation(const QString& kind) const
    {
        // The pointer returned aims into context->operations. It must be read before the next
        // navigation or clear(), either of which may invalidate it.
        for (auto it = context->operations.rbegin(); it != context->operations.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }
    // A real order of the backend for alice, as its pay reply.
    Json payFor(const QString& method, const QString& pid = QStringLiteral("101"))
    {
        // The order is created on the backend, so later polls find its oid and a test can move its
        // state. If the payment is refused, the callback reports it and the reply stays null.
        Json reply;
        run(store->pay(
            method, makePlanMap(pid, 0, QStringList()), [](std::exception_ptr) { ADD_FAILURE(); },
            [&](const Json& r) { reply = r; }));
        return reply;
    }

    // The pages' services over the fixture's user, analytics, settings,
    // connection, configuration values and context.
    StorePageServices pageServices()
    {
        // Most services are functions that read the fixture's members when a page asks, so a
        // member set later is seen as well. MyPlansTest relies on this when it sets the tunnel
        // control after the base SetUp().
        StorePageServices services;
        services.configValue = values;
        services.appContext = appContext();
        services.user = [this] { return user; };
        services.analytics = [this] { return analytics; };
        services.settings = [this] { return settings; };
        services.vpn = [this] { return vpn; };
        return services;
    }

    // Tests change or erase entries here before they open a page. The lookup below reads this map
    // on each question, so nothing has to be handed over again.
    Json config = Json{{"payment_methods", "usdt|creditcard|qrpay"},
                       {"rec_payment_methods", "creditcard"},
                       {"payment_inquiry_link", "https://help.example.org/orders?oid={{oid}}"}};
    // The entries of `config` as they are when asked.
    ConfigValueSource values = [this](const QString& key) -> std::optional<Json> {
        // The test for the key comes first because operator[] on a JSON object inserts a null
        // entry for a missing key, and the page would then see a value where nothing is
        // configured.
        if (!config.contains(key.toStdString()))
            return std::nullopt;
        return config[key.toStdString()];
    };
    std::shared_ptr<FakeLinkLauncher> launcher = std::make_shared<FakeLinkLauncher>();
    // The navigation services of the context launch links with the launcher.
    std::shared_ptr<FakeNavigationServices> navigation = std::make_shared<FakeNavigationServices>();
    // Must stay below `navigation`: members are initialised in the order they are declared, and
    // this one is built from that.
    std::shared_ptr<FakeNavigationContext> context = std::make_shared<FakeNavigationContext>(navigation);
    std::shared_ptr<AccessModel> access;
    std::shared_ptr<UserModel> user;
    std::shared_ptr<StoreModel> store;
    // Empty in most tests. A test whose page may switch the tunnel has to set it first.
    std::shared_ptr<VpnControl> vpn;
};

TEST_F(StorePagesTest, PaymentMethodListTable)
{
    struct Case {
        const char* name;
        std::optional<QString> methods;
        std::optional<QString> recommended;
        QStringList tiles;
        QStringList marked;
        QStringList fallbackIcons;
    };
    // Ids are trimmed and lower-cased, and empty pieces between the bars are skipped. A
    // recommended id that is not on offer, here "paypal", marks nothing. An id that could lead out
    // of the image folder still gets its tile, but with the fallback glyph in place of an image.
    const Case cases[] = {
        {"case and spaces",
         QStringLiteral(" USDT | CreditCard "),
         QStringLiteral("usdt|paypal"),
         {"usdt", "creditcard"},
         {"usdt"},
         {}},
        {"empty pieces", QStringLiteral("|creditcard||"), std::nullopt, {"creditcard"}, {}, {}},
        {"an id that is no file name",
         QStringLiteral("../../x|creditcard"),
         std::nullopt,
         {"../../x", "creditcard"},
         {},
         {"../../x"}},
        {"nothing configured", std::nullopt, std::nullopt, {}, {}, {}},
        {"an empty text", QString(), std::nullopt, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaymentMethodDialog dialog(
            PaymentMethodList{parsePaymentMethods(c.methods), parsePaymentMethods(c.recommended)}, false);
        QStringList tiles, marked, fallbacks;
        // The widgets are looked up by object name for each id the dialog reports, so the
        // collected lists follow the order of the dialog and also show which ids have no widget.
        for (const QString& method : dialog.methods()) {
            if (dialog.findChild<QPushButton*>(QStringLiteral("payment_tile_") + method))
                tiles.append(method);
            if (dialog.findChild<QLabel*>(QStringLiteral("payment_recommended_") + method))
                marked.append(method);
            // Without an asset path only the fallback glyph is there.
            if (!dialog.findChild<QWidget*>(QStringLiteral("payment_icon_") + method))
                fallbacks.append(method);
        }
        EXPECT_EQ(tiles, c.tiles);
        EXPECT_EQ(marked, c.marked);
        EXPECT_EQ(fallbacks, c.fallbackIcons);
        // The pay button and the empty notice exclude each other: with no method to pay by, the
        // button is not created at all.
        EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("plan_pay")) != nullptr, !c.tiles.isEmpty());
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("payment_method_empty")) != nullptr, c.tiles.isEmpty());
        // The first tile is chosen from the start. value(0) keeps the rows without tiles from
        // reading past the end of the list.
        EXPECT_EQ(dialog.selectedMethod(), c.tiles.value(0));
    }
    EXPECT_EQ(paymentMethodIconPath(QStringLiteral("creditcard")),
              QStringLiteral("assets/images/themes/kivrun/card.png"));

    // Pay answers the selected id; close answers nothing.
    PaymentMethodDialog dialog(PaymentMethodList{{"usdt", "creditcard"}, {}}, false);
    QList<DialogAnswer> answers;
    QObject::connect(&dialog, &DialogPanel::answered, [&](const DialogAnswer& a) { answers.append(a); });
    // "usdt" comes first and is chosen at the start, so an answer of "creditcard" shows that the
    // click moved the selection.
    dialog.findChild<QPushButton*>(QStringLiteral("payment_tile_creditcard"))->click();
    dialog.findChild<QPushButton*>(QStringLiteral("plan_pay"))->click();
    dialog.findChild<QPushButton*>(QStringLiteral("payment_method_close"))->click();
    // The dialog only reports and does not shut itself off after an answer, so both clicks arrive
    // in order: the chosen id for Pay, then an empty answer for the close button.
    EXPECT_EQ(answers, (QList<DialogAnswer>{QStringLiteral("creditcard"), std::nullopt}));
}

TEST_F(StorePagesTest, ACheckoutOfThreeDevicesPaysTheExtraTwoAndOpensItsLink)
{
    const auto page = openStore();
    choosePid(*page, QStringLiteral("101"));
    // Plan 101 covers one device. The request carries the devices beyond the plan, 3 - 1 = 2,
    // while the analytics event below carries the total of 3 and the plan's own 1.
    run(page->setDevices(3));
    run(page->checkout(QStringLiteral("creditcard")));
    EXPECT_FALSE(page->busy());

    ASSERT_EQ(backend().logOf("/api/v3/pay").size(), 1u);
    EXPECT_EQ(backend().logOf("/api/v3/pay").back()["params"]["link"], "2");
    const std::vector<Json> begun = analyticsClient->named(QStringLiteral("begin_checkout"));
    ASSERT_EQ(begun.size(), 1u);
    // 30 yuan per device times three devices. The item price stays at 30.0, the price of the plan
    // itself, and no "coupon" key is sent when none is applied.
    EXPECT_EQ(begun[0]["value"], 90.0);
    EXPECT_EQ(begun[0]["items"][0]["item_category2"], "link-1");
    EXPECT_EQ(begun[0]["items"][0]["item_variant"], "link-3");
    EXPECT_EQ(begun[0]["items"][0]["price"], 30.0);
    EXPECT_FALSE(begun[0].contains("coupon"));

    // The link is opened asynchronously after the reply, so checkout() may return before the
    // launcher has been called.
    ASSERT_TRUE(waitUntil([&] { return !launcher->launched.isEmpty(); }));
    EXPECT_TRUE(launcher->launched.front().toString().startsWith(backend().base() + QStringLiteral("/checkout/")));
    const auto* pushed = lastOperation(QStringLiteral("push"));
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->target, QStringLiteral("paymentPending"));
    // With a web link the browser takes over the payment, so the pending page is told not to draw
    // a code.
    EXPECT_FALSE(pushed->extra.toMap().value(QStringLiteral("qrcode")).toBool());
    EXPECT_EQ(pushed->extra.toMap().value(QStringLiteral("payment")).toMap().value(QStringLiteral("method")),
              "creditcard");
}

TEST_F(StorePagesTest, PayRepliesTable)
{
    struct Case {
        const char* name;
        Json reply;
        bool launches;
        bool pending;
        bool qr;
    };
    // A link is opened in the browser and also leads to the pending page. A QR payment leads there
    // without opening anything, and its mode is recognised in capitals too. Without a "payurl"
    // there is nothing to pay, so neither happens.
    const Case cases[] = {
        {"a link", Json{{"payurl", "https://pay.example.org/p?x=1"}, {"oid", "1"}}, true, true, false},
        {"a QR code in capitals",
         Json{{"payurl", "https://pay.example.org:8443/p?x=1"}, {"mode", "QRCODE"}, {"oid", "1"}}, false, true, true},
        {"no payurl", Json{{"oid", "1"}}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes collect across rows. Without clearing them, the launch and the push of the
        // first row would satisfy the checks of the later ones.
        context->operations.clear();
        launcher->launched.clear();
        analyticsClient->events.clear();
        handlePayReply(c.reply, QStringLiteral("qrpay"), std::nullopt, context, pageServices().analytics);
        settle();
        // A launch is waited for only where one is expected. The other rows rely on settle() above
        // to let an unwanted launch happen before it is ruled out.
        waitUntil([&] { return !c.launches || !launcher->launched.isEmpty(); }, 2000);
        EXPECT_EQ(!launcher->launched.isEmpty(), c.launches);
        const auto* pushed = lastOperation(QStringLiteral("push"));
        EXPECT_EQ(pushed != nullptr, c.pending);
        if (pushed) {
            EXPECT_EQ(pushed->extra.toMap().value(QStringLiteral("qrcode")).toBool(), c.qr);
        }
    }
    // Zero because the last row cleared the events and had no "payurl": a reply without a link
    // reports none. The call below then starts from a clean count.
    ASSERT_EQ(analyticsClient->named(QStringLiteral("payment_link")).size(), 0u);
    handlePayReply(cases[1].reply, QStringLiteral("qrpay"), std::nullopt, context, pageServices().analytics);
    ASSERT_EQ(analyticsClient->named(QStringLiteral("payment_link")).size(), 1u);
    // The event keeps scheme, host and port and leaves out the path and the query, which may
    // identify the payment. A text that is no address is cut to its first ten characters, as the
    // last check shows.
    EXPECT_EQ(analyticsClient->named(QStringLiteral("payment_link"))[0]["url"], "https://pay.example.org:8443");
    EXPECT_EQ(payLinkLogUrl(QStringLiteral("not a url at all")), QStringLiteral("not a url "));
}

TEST_F(StorePagesTest, AFailedOrDroppedCheckoutLeavesNoPageAndClearsBusy)
{
    const auto page = openStore();
    choosePid(*page, QStringLiteral("101"));
    backend::Override refusal;
    refusal.data = R"({"status": "fail", "reason": "system busy"})";
    backend().server->pushOverride("/api/v3/pay", refusal);
    // After a refusal the page must be free for another attempt, and no pending page may open for
    // an order that does not exist.
    run(page->checkout(QStringLiteral("creditcard")));
    EXPECT_FALSE(page->busy());
    EXPECT_EQ(lastOperation(QStringLiteral("push")), nullptr);

    // A second checkout while the first one's pay request is out sends nothing.
    backend().server->pushOverride("/api/v3/pay", overrideWith(0, std::nullopt, 300));
    auto first = page->checkout(QStringLiteral("creditcard"));
    // busy() is already true when the call returns, before any reply. The second checkout sees
    // this and ends without a request.
    EXPECT_TRUE(page->busy());
    run(page->checkout(QStringLiteral("creditcard")));
    run(std::move(first));
    EXPECT_FALSE(page->busy());
    // One request for the refused checkout and one for the held one. A third would be the second
    // click, paid twice.
    EXPECT_EQ(backend().logOf("/api/v3/pay").size(), 2u);
}

TEST_F(StorePagesTest, ThePendingPagePollsEveryFiveSecondsAndActsOnTheFirstPaidAnswerOnly)
{
    // Pays for real first, because the page polls the order by its oid and the test later moves
    // that order to "enable" on the backend.
    const Json reply = payFor(QStringLiteral("creditcard"));
    PendingPayment payment(reply, false, std::nullopt, std::nullopt, std::nullopt, *clock_);
    // The payment and the page read the same fake clock and the ticks are made by hand, so
    // countdown and polling depend on the steps below and not on real time.
    PaymentPendingPage page(payment, context, pageServices(),
                            PaymentPendingPage::Options{false, nullptr, clock_.get()});
    EXPECT_EQ(page.stateWord(), QStringLiteral("pending"));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("payment_countdown"))->text(), QStringLiteral("0:15:00"));
    EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("payment_desc"))) << "the HTML instructions of the method";
    backend().server->clearRequestLog();

    // Ticks 1 to 4 send nothing, the fifth polls.
    for (int second = 1; second <= 5; ++second) {
        // The clock moves before the tick, since the tick compares the current time with the last
        // poll and with the expiry. Five steps of a second bring the countdown from 0:15:00 to
        // 0:14:55 and cause one poll.
        clock_->advance(1000);
        page.tick();
    }
    ASSERT_TRUE(waitUntil([] { return backend().logOf("/api/v3/access/get").size() == 1; }));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("payment_countdown"))->text(), QStringLiteral("0:14:55"));
    settle();
    EXPECT_EQ(lastOperation(QStringLiteral("replace")), nullptr) << "still paying";

    // Two polls overlap, both answer "enable": one result, one event.
    ASSERT_TRUE(backend().server->setOrderState(reply["oid"], "enable"));
    // Holds the answer of the next poll so that the one after it starts while the first is still
    // out.
    backend().server->pushOverride("/api/v3/access/get", overrideWith(0, std::nullopt, 200));
    clock_->advance(5000);
    // A single tick is enough after a jump of five seconds: polling goes by elapsed time and not
    // by the number of ticks.
    page.tick();
    clock_->advance(5000);
    page.tick();
    ASSERT_TRUE(waitUntil([&] { return analyticsClient->named(QStringLiteral("payment_success")).size() == 1; }));
    // The third request is the second of the overlapping polls. Waiting for it, and then settling,
    // gives a second result the chance to appear before the results are counted.
    ASSERT_TRUE(waitUntil([] { return backend().logOf("/api/v3/access/get").size() == 3; }));
    settle();
    EXPECT_EQ(analyticsClient->named(QStringLiteral("payment_success")).size(), 1u);
    int results = 0;
    // Counts just the moves to the result page. The comparison gives true or false, which adds 1
    // or 0.
    for (const auto& operation : context->operations)
        results += operation.kind == QLatin1String("replace") && operation.target == QLatin1String("paymentStatus");
    EXPECT_EQ(results, 1);
    EXPECT_EQ(lastOperation(QStringLiteral("replace"))->extra.toMap().value(QStringLiteral("status")), "success");
    // A paid answer ends the ticks for good, so a tick after the result can neither poll nor
    // expire the payment.
    EXPECT_FALSE(page.ticking());
    // The success also brings the user's record up to date. The page is a local variable, so that
    // refresh is waited for before the page goes away.
    ASSERT_TRUE(waitUntil([&] { return !user->statusBusy(); }));
}

TEST_F(StorePagesTest, ExpiryEndsInTheResultPageWithTheInquiryLink)
{
    struct Case {
        const char* name;
        std::optional<QString> fromOid;
        QVariant status;
    };
    // Both kinds of payment end on the result page. A store payment passes no status when it
    // expires; an upgrade, known by the order it starts from, passes "pending".
    const Case cases[] = {{"store payment", std::nullopt, QVariant()},
                          {"upgrade", QStringLiteral("9001"), QStringLiteral("pending")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context->operations.clear();
        PaymentPendingPage page(PendingPayment(Json{{"oid", "o/1&x"}, {"payurl", "https://p"}}, false, c.fromOid,
                                               std::nullopt, std::nullopt, *clock_),
                                context, pageServices(), PaymentPendingPage::Options{false, nullptr, clock_.get()});
        // The oid is percent-encoded before it replaces the placeholder, so its "/" and "&" cannot
        // be read as a path or as a further parameter of the address.
        EXPECT_EQ(page.inquiryLink(), QStringLiteral("https://help.example.org/orders?oid=o%2F1%26x"));
        EXPECT_FALSE(page.findChild<QLabel*>(QStringLiteral("payment_countdown"))) << "no expire, no countdown";
        // The payment has no "expire", so the page gives up after five minutes by itself. The
        // extra millisecond takes the clock past that limit, and one tick is enough to notice.
        clock_->advance(5 * 60 * 1000 + 1);
        page.tick();
        settle();
        const auto* replaced = lastOperation(QStringLiteral("replace"));
        ASSERT_NE(replaced, nullptr);
        EXPECT_EQ(replaced->extra.toMap().value(QStringLiteral("status")), c.status);
        EXPECT_EQ(replaced->extra.toMap().value(QStringLiteral("link")), page.inquiryLink());
    }
}

TEST_F(StorePagesTest, APaymentFromALinkShowsNoCodeAndNoAddress)
{
    // Each payment is shown twice, as the app made it and as if it had come from a link. What
    // differs must be the code, the amount and the address, as these would send money to a place
    // the link chose.
    for (const bool fromLink : {false, true}) {
        SCOPED_TRACE(fromLink);
        PendingPayment qr(
            Json{{"oid", "1"}, {"payurl", "https://pay.example.org/x"}, {"method", "qrpay"}, {"expire", "15"}}, true);
        // The mark has to be set before the page is built: the page decides in its constructor
        // which labels to create, and a hidden one would still be found by name.
        qr.fromLink = fromLink;
        PaymentPendingPage qrPage(qr, context, pageServices(), PaymentPendingPage::Options{false});
        EXPECT_EQ(qrPage.findChild<QLabel*>(QStringLiteral("payment_qr_code")) != nullptr, !fromLink);
        PendingPayment usdt(Json{{"oid", "2"}, {"payurl", "TXaddress"}, {"method", "usdt"}, {"amount", "1234567"}},
                            false);
        usdt.fromLink = fromLink;
        PaymentPendingPage usdtPage(usdt, context, pageServices(), PaymentPendingPage::Options{false});
        const auto* amount = usdtPage.findChild<QLabel*>(QStringLiteral("payment_usdt_amount"));
        EXPECT_EQ(amount != nullptr, !fromLink);
        if (amount) {
            // The amount arrives as text in millionths: 1234567 is shown as 1.234567.
            EXPECT_EQ(amount->text(), QStringLiteral("1.234567 USDT"));
        }
        EXPECT_EQ(usdtPage.findChild<QLabel*>(QStringLiteral("payment_usdt_address")) != nullptr, !fromLink);
    }
    // The numbered alert of a QR payment sits at the start edge.
    PaymentPendingPage qrPage(PendingPayment(Json{{"oid", "1"}, {"payurl", "https://p/x"}, {"method", "qrpay"}}, true),
                              context, pageServices(), PaymentPendingPage::Options{false});
    const auto* alert = qrPage.findChild<QLabel*>(QStringLiteral("payment_alert"));
    ASSERT_NE(alert, nullptr);
    // alignment() is a set of flags that may also hold a vertical one, so the bit is tested
    // instead of comparing the whole value.
    EXPECT_TRUE(alert->alignment() & Qt::AlignLeft);
}

TEST_F(StorePagesTest, ResultPageTable)
{
    struct Case {
        const char* name;
        std::optional<QString> status;
        std::optional<bool> success;
        std::optional<QString> link;
        bool succeeded;
        bool inquiry;
    };
    // An explicit `success` wins over the status: "success" with false counts as not succeeded.
    // The inquiry button needs both a link and a payment that did not succeed.
    const Case cases[] = {
        {"success", QStringLiteral("success"), std::nullopt, QStringLiteral("https://help.example.org/x"), true, false},
        {"success said false", QStringLiteral("success"), false, QStringLiteral("https://help.example.org/x"), false,
         true},
        {"no status", std::nullopt, std::nullopt, QStringLiteral("https://help.example.org/x"), false, true},
        {"no link", QStringLiteral("pending"), std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaymentResultPage page(PaymentResultArgs(c.link, c.status, c.success), context);
        settle();
        // The page asks the launcher whether the link can be opened, and the button follows the
        // answer. Rows that expect no button have nothing to wait for.
        waitUntil([&] { return !launcher->asked.isEmpty() || !c.inquiry; }, 2000);
        settle();
        auto* inquiry = page.findChild<QPushButton*>(QStringLiteral("payment_inquiry_button"));
        EXPECT_EQ(inquiry && !inquiry->isHidden(), c.inquiry);
        EXPECT_EQ(page.args().succeeded(), c.succeeded);
        const QString message = page.findChild<QLabel*>(QStringLiteral("payment_result_msg"))->text();
        // The message follows the status where there is one, so "success said false" still shows
        // the success text although succeeded() is false and the inquiry button is visible.
        EXPECT_EQ(message,
                  translated(c.succeeded || c.status == QStringLiteral("success")
                                 ? QStringLiteral("payment_success_msg")
                                 : c.status == QStringLiteral("pending") ? QStringLiteral("payment_pending_msg")
                                                                         : QStringLiteral("payment_not_receive_msg")));
        // Emptied so that the wait in the next row is not satisfied by the question of this one.
        launcher->asked.clear();
    }
}

// The plan list of the reply as the client reads it: each entry's price map
// as a JSON text.
backend::Override planReply(const Json& plans)
{
    Json prices = Json::array();
    // Each plan is copied, not referenced, because its price is replaced by the dumped text. The
    // caller's list keeps its maps.
    for (Json plan : plans) {
        plan["price"] = plan["price"].dump();
        prices.push_back(plan);
    }
    backend::Override reply;
    reply.data = Json{{"status", "ok"}, {"prices", prices}}.dump();
    return reply;
}

// Takes the price in yuan and writes fen, so 30.5 becomes 3050. Price and list price are equal,
// which keeps discounts out of the tests using it. The pid is "p" followed by the id, so that the
// two cannot be confused in a test.
Json planEntry(const char* id, const char* type, double yuan, qint64 minutes, qint64 link)
{
    return Json{
        {"id", id},
        {"pid", std::string("p") + id},
        {"type", type},
        {"name", id},
        {"price", Json{{"rmb", qint64(yuan * 100)}, {"rmb_display", qint64(yuan * 100)}, {"time_display", minutes}}},
        {"time", minutes},
        {"flow", -1},
        {"link", link}};
}

TEST_F(StorePagesTest, TheStepperStaysBetweenThePlansLinkAndTheExtraDevicesAllowed)
{
    struct Case {
        const char* name;
        std::optional<std::string> maxExtra;
        std::optional<int> routeDevices;
        // The count a route asks for is moved into the allowed range: 50 becomes 23, and 1 becomes
        // the plan's own 3. Without one the page starts at the plan's 3.
        int firstDevices;
        // The 3 devices of the plan plus the extra ones allowed: 20 by default gives 23, "5" gives
        // 8. A negative setting counts as none, and one that is no number counts as the default.
        int highest;
    };
    // The quarterly plan covers 3 devices.
    const Case cases[] = {
        {"the default 20, route 50", std::nullopt, 50, 23, 23},
        {"the default 20, route 1", std::nullopt, 1, 3, 23},
        {"\"5\"", "5", std::nullopt, 3, 8},
        {"a negative count adds none", "-3", 50, 3, 3},
        {"not a number", "many", std::nullopt, 3, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one config map, so a row without a value must remove what the row before
        // it left.
        if (c.maxExtra)
            config["max_extra_devices"] = *c.maxExtra;
        else
            config.erase("max_extra_devices");
        StorePageArgs args(std::nullopt, std::nullopt, QStringLiteral("102"), c.routeDevices, std::nullopt);
        const auto page = openStore(args);
        ASSERT_EQ(page->selectedPlan()->pid, QStringLiteral("102"));
        EXPECT_EQ(page->devices(), c.firstDevices);
        // The stepper clamps a value out of range instead of refusing it: 1000 ends at the highest
        // count and 0 at the plan's own. The button pointing further in that direction is then
        // disabled.
        run(page->setDevices(1000));
        EXPECT_EQ(page->devices(), c.highest);
        EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("checkout_plus"))->isEnabled());
        run(page->setDevices(0));
        EXPECT_EQ(page->devices(), 3);
        EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("checkout_minus"))->isEnabled());
        // With no extra devices allowed, the lowest and the highest count are the same, and both
        // buttons are disabled.
        EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("checkout_plus"))->isEnabled(), c.highest > 3);
    }
    // Another plan starts at its own link; the same plan again keeps the count.
    config.erase("max_extra_devices");
    const auto page = openStore();
    choosePid(*page, QStringLiteral("102"));
    run(page->setDevices(5));
    choosePid(*page, QStringLiteral("102"));
    EXPECT_EQ(page->devices(), 5);
    choosePid(*page, QStringLiteral("101"));
    EXPECT_EQ(page->devices(), 1);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("checkout_device_label"))->text(),
              translated(QStringLiteral("checkout_device")));
    // The label has a singular and a plural text and changes between them from one device to two.
    run(page->setDevices(2));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("checkout_device_label"))->text(),
              translated(QStringLiteral("checkout_device_plural")));
}

TEST_F(StorePagesTest, TotalsAndTheVipSuggestion)
{
    struct Case {
        const char* name;
        double vipYuan;
        qint64 vipMinutes;
        int devices;
        bool suggested;
    };
    // The VIP plan is suggested at one device when it runs exactly as long and costs less than a
    // yuan more: 30.5 against 30 still counts, 31 does not. 43200 minutes are 30 days and 44640
    // are 31, so that row is another length.
    const Case cases[] = {
        {"same time, same price", 30, 44640, 1, true},     {"a yuan more", 31, 44640, 1, false},
        {"half a yuan more", 30.5, 44640, 1, true},        {"another length", 30, 43200, 1, false},
        {"dearer but three devices", 60, 44640, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store outlives the page of each row. Without the reset the next page could go on
        // with the plans of the row before it instead of taking the new reply.
        store->resetPlanStore();
        backend().server->pushOverride(
            "/api/v3/plan/get",
            planReply(Json::array({planEntry("1", "regular", 30, 44640, 1), planEntry("2", "regular", 60, 44640, 2),
                                   planEntry("9", "vip", c.vipYuan, c.vipMinutes, 1)})));
        const auto page = openStore();
        choosePid(*page, QStringLiteral("p1"));
        run(page->setDevices(c.devices));
        // The plan covers one device for 30 yuan, so the total grows by 30 for each device.
        EXPECT_DOUBLE_EQ(page->total(), 30.0 * c.devices);
        EXPECT_EQ(page->recommendedVipPlan().has_value(), c.suggested);
        EXPECT_EQ(!page->findChild<QLabel*>(QStringLiteral("vip_suggestion"))->isHidden(), c.suggested);
        // 60 yuan for 2 devices, 3 chosen: 90.
        choosePid(*page, QStringLiteral("p2"));
        run(page->setDevices(3));
        EXPECT_DOUBLE_EQ(page->total(), 90.0);
    }
    // A plan covering no device counts as covering one.
    EXPECT_DOUBLE_EQ(
        planTotal(PlanRecord::fromJson(Json{{"id", "5"}, {"pid", "p5"}, {"price", R"({"rmb": 3000})"}, {"link", 0}}),
                  2),
        60.0);
}

TEST_F(StorePagesTest, AmountsAreInTheLanguageOfTheHandedContext)
{
    // The handed context speaks Chinese while the process-wide one stays English.
    const auto chinese = std::make_shared<AppContext>();
    chinese->setLanguageCode(QStringLiteral("zh_hans"));
    StorePageServices services = pageServices();
    // Replaces the context in this copy of the services only. A page that took the language from
    // the process-wide context would show the English form of the amounts.
    services.appContext = chinese;
    StorePage page(StorePageArgs{}, context, services);
    ASSERT_TRUE(waitUntil([&] { return page.selectedPlan().has_value(); }));
    const PlanRecord& plan = *page.selectedPlan();
    const QString price = formatPlanPrice(QStringLiteral("zh_hans"), plan, page.total());
    // Guards the checks below: if both languages wrote the amount alike, they would pass whichever
    // context the page used.
    ASSERT_NE(price, formatPlanPrice(QStringLiteral("en"), plan, page.total()));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("checkout_price"))->text(), price);
    const QList<PlanCard*>& cards = page.tab(page.currentTab())->cards();
    ASSERT_FALSE(cards.isEmpty());
    EXPECT_EQ(cards.front()->findChild<QLabel*>(QStringLiteral("plan_price"))->text(),
              formatPlanPrice(QStringLiteral("zh_hans"), cards.front()->plan()));
}

TEST_F(StorePagesTest, TheRegularVersusVipPopUpShowsUpToTheLimitOnTapsOnly)
{
    struct Case {
        const char* name;
        bool tickFirst;
        int shown;
    };
    // Four taps are made in each row. Left alone, the pop-up appears three times and the fourth
    // tap shows nothing; ticked at the first, it does not come back.
    const Case cases[] = {{"three times", false, 3}, {"ticked at the first", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count lives in the settings, which outlast the page, so the second row would
        // otherwise start at the limit the first one reached.
        settings->remove(QStringLiteral("planDiffPopupCount"));
        const auto page = openStore();
        page->resize(400, 700);
        page->show();
        int shown = 0;
        for (int tap = 0; tap < 4; ++tap) {
            // The task is held and not run to its end here, because it finishes only after the
            // dialog is answered. Waiting for it before the click would wait for a click that
            // never comes.
            auto pending = page->onTabTapped(1);
            settle();
            auto* dialog = page->findChild<AppDialog*>();
            // No dialog means the limit is reached. The task still has to be finished before the
            // next tap.
            if (!dialog) {
                run(std::move(pending));
                continue;
            }
            ++shown;
            if (c.tickFirst)
                dialog->findChild<QCheckBox*>()->setChecked(true);
            dialog->findChild<QPushButton*>(QStringLiteral("popup_dismiss_button"))->click();
            run(std::move(pending));
            settle();
        }
        EXPECT_EQ(shown, c.shown);
        // Both rows end at 3: one counted up by showing, the other set to the limit by the tick.
        // The tick therefore needs no setting of its own.
        EXPECT_EQ(settings->getInt(QStringLiteral("planDiffPopupCount")), 3);
        // The regular tab and a tab the page moves to itself show nothing.
        run(page->onTabTapped(0));
        EXPECT_EQ(page->findChild<AppDialog*>(), nullptr);
    }
}

TEST_F(StorePagesTest, AVipPreselectionMovesToTheVipTabAndADroppedPlanIsReplaced)
{
    StorePageArgs args(std::nullopt, QStringLiteral("4"), std::nullopt, std::nullopt, std::nullopt);
    const auto page = openStore(args);
    // The preselection "4" finds the plan whose pid is "abc", so it is matched by something other
    // than the pid, which is the argument after it.
    EXPECT_EQ(page->selectedPlan()->pid, QStringLiteral("abc"));
    // The tab follows the selection a little later, so it has to be waited for even though the
    // plan is already chosen.
    ASSERT_TRUE(waitUntil([&] { return page->currentTab() == 1; }));
    const auto vipCards = page->tab(1)->cards();
    ASSERT_FALSE(vipCards.isEmpty());
    // Counts the selected cards instead of testing one, so a card that failed to lose its mark
    // would show up as a second.
    int selectedCards = 0;
    for (PlanCard* card : vipCards)
        selectedCards += card->isSelected();
    EXPECT_EQ(selectedCards, 1);

    // A refresh whose reply lacks the chosen pid drops it; the tab then
    // selects its first plan.
    backend().server->pushOverride(
        "/api/v3/plan/get",
        planReply(Json::array({planEntry("1", "regular", 30, 44640, 1), planEntry("9", "vip", 50, 44640, 1)})));
    run(page->tab(1)->refresh());
    EXPECT_EQ(page->tab(1)->refreshState(), PlanListTab::RefreshState::completed);
    // The old choice "abc" is not in the new reply. The selection passes through empty on the way
    // to "p9", hence the test that there is one before its pid is read.
    ASSERT_TRUE(waitUntil([&] { return page->selectedPlan() && page->selectedPlan()->pid == QStringLiteral("p9"); }));

    // Without a preselection the first regular plan (the lowest weight) is chosen.
    store->resetPlanStore();
    const auto plain = openStore();
    EXPECT_EQ(plain->currentTab(), 0);
    EXPECT_EQ(plain->selectedPlan()->pid, store->regularPlans().front().pid);
}

TEST_F(StorePagesTest, ASignInChangeLoadsThePlansOnce)
{
    const auto page = openStore();
    backend().server->clearRequestLog();
    user->setUser(std::nullopt);
    // The signal is sent after the record is replaced, because the page reads the user's state
    // when it hears of a change.
    Q_EMIT user->changed();
    ASSERT_TRUE(waitUntil([] { return backend().logOf("/api/v3/plan/get").size() == 1; }));
    settle();
    // The signal comes again but nobody signed in or out in between, so the page must compare the
    // state and not load on each signal.
    Q_EMIT user->changed();
    settle();
    EXPECT_EQ(backend().logOf("/api/v3/plan/get").size(), 1u);
}

TEST_F(StorePagesTest, CouponRepliesTable)
{
    struct Case {
        const char* name;
        QString code;
        std::optional<std::string> reply;
        bool applied;
        std::optional<QString> finalPrice;
        std::optional<QString> error;
        // False only for the empty field, which is caught on the page before anything is sent.
        bool requested = true;
    };
    // Fen from the reply become yuan in the text: 3000 less 500 leaves 2500, shown as 25. A coupon
    // accepted with a discount of 0 counts as applied but shows no final price. A reply without
    // any amounts is a refusal, even if its status is "ok".
    const Case cases[] = {
        {"20 % off the backend", QStringLiteral("SAVE20"), std::nullopt, true, QStringLiteral("24"), std::nullopt},
        {"expired", QStringLiteral("EXPIRED"), std::nullopt, false, std::nullopt, std::nullopt},
        {"an empty field", QString(), std::nullopt, false, std::nullopt,
         translated(QStringLiteral("required_field_empty")), false},
        {"500 off", QStringLiteral("X"),
         R"({"status": "ok", "discount_amounts": {"rmb": 500}, "final_prices": {"rmb": 2500}})", true,
         QStringLiteral("25"), std::nullopt},
        {"accepted without a discount", QStringLiteral("X"), R"({"status": "ok", "discount_amounts": {"rmb": 0}})",
         true, std::nullopt, std::nullopt},
        {"refused without a reason", QStringLiteral("X"), R"({"status": "ok", "invalid_coupons": []})", false,
         std::nullopt, translated(QStringLiteral("invalid_coupon"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = openStore();
        choosePid(*page, QStringLiteral("101"));
        if (c.reply) {
            backend::Override reply;
            reply.data = *c.reply;
            backend().server->pushOverride("/api/v3/coupons/validate", reply);
        }
        // Opening the page and choosing the plan sent requests too, so the log is emptied just
        // before the check.
        backend().server->clearRequestLog();
        page->toggleCouponField();
        page->setCouponText(c.code);
        run(page->validateCoupon());
        EXPECT_FALSE(page->busy());
        EXPECT_EQ(backend().logOf("/api/v3/coupons/validate").size(), c.requested ? 1u : 0u);
        // `checked` means that an attempt was made, whatever came of it: it is true for a refused
        // code and for the empty field as well. `applied` and `invalid` tell the results apart.
        EXPECT_TRUE(page->coupon().checked);
        EXPECT_EQ(page->coupon().applied, c.applied);
        EXPECT_EQ(page->coupon().invalid, !c.applied);
        EXPECT_EQ(page->coupon().appliedCoupons, c.applied ? QStringList{c.code} : QStringList{});
        auto* finalPrice = page->findChild<QLabel*>(QStringLiteral("checkout_final_price"));
        EXPECT_EQ(!finalPrice->isHidden(), c.finalPrice.has_value());
        if (c.finalPrice) {
            EXPECT_EQ(page->coupon().finalPriceText, *c.finalPrice);
        }
        auto* error = page->findChild<QLabel*>(QStringLiteral("coupon_error"));
        EXPECT_EQ(!error->isHidden(), !c.applied);
        // A row without an expected text leaves the wording to the backend's reason and asks only
        // that something is shown.
        if (c.error) {
            EXPECT_EQ(error->text(), *c.error);
        } else if (!c.applied) {
            EXPECT_FALSE(error->text().isEmpty());
        }
    }
}

TEST_F(StorePagesTest, ACheckedCouponIsCheckedAgainWithTheNewDeviceCount)
{
    const auto page = openStore();
    choosePid(*page, QStringLiteral("101"));
    page->setCouponText(QStringLiteral("SAVE20"));
    run(page->validateCoupon());
    ASSERT_TRUE(page->coupon().applied);
    backend().server->clearRequestLog();
    // A discount depends on the amount, so the page checks the coupon again on each change of the
    // count, and setDevices() ends only after that check. The new request carries 3 - 1 = 2 extra
    // devices.
    run(page->setDevices(3));
    ASSERT_EQ(backend().logOf("/api/v3/coupons/validate").size(), 1u);
    EXPECT_EQ(backend().logOf("/api/v3/coupons/validate").back()["params"]["link"], "2");
    // Applying the same code again keeps one entry.
    run(page->validateCoupon());
    EXPECT_EQ(page->coupon().appliedCoupons, QStringList{QStringLiteral("SAVE20")});

    // A refusal keeps checking on changes until the user edits the field.
    page->setCouponText(QStringLiteral("EXPIRED"));
    // Clears the result of SAVE20 before the new code is checked, so that the state read below
    // comes from EXPIRED alone.
    page->resetCouponState();
    run(page->validateCoupon());
    ASSERT_TRUE(page->coupon().invalid);
    backend().server->clearRequestLog();
    run(page->setDevices(2));
    EXPECT_EQ(backend().logOf("/api/v3/coupons/validate").size(), 1u);
    // Typing into the field drops the earlier result. The next change of the device count then
    // sends nothing, so the request count stays at one until the user applies the code again.
    page->findChild<QLineEdit*>(QStringLiteral("coupon_input"))->setText(QStringLiteral("EXPIRED2"));
    EXPECT_FALSE(page->coupon().checked);
    run(page->setDevices(3));
    EXPECT_EQ(backend().logOf("/api/v3/coupons/validate").size(), 1u);
    // Clears more than resetCouponState() does: the text goes too, and the field folds up again.
    page->clearCoupon();
    EXPECT_TRUE(page->couponText().isEmpty());
    EXPECT_FALSE(page->coupon().fieldOpen);
}

TEST_F(StorePagesTest, ARouteCouponIsCheckedAtTheFirstSelectionAndNotWhenSignedOut)
{
    // The signed-in turn has to come first, because the second signs the user out for the rest of
    // the test.
    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn);
        if (!signedIn)
            user->setUser(std::nullopt);
        backend().server->clearRequestLog();
        StorePageArgs args(std::nullopt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("SAVE20"));
        const auto page = openStore(args);
        settle();
        // Signed in, the check starts by itself at the first selection and takes a request. Signed
        // out, the condition holds at once, and settle() above has given an unwanted request its
        // chance.
        waitUntil([&] { return !signedIn || page->coupon().checked; }, 3000);
        EXPECT_EQ(page->couponText(), QStringLiteral("SAVE20"));
        EXPECT_EQ(backend().logOf("/api/v3/coupons/validate").size(), signedIn ? 1u : 0u);
        EXPECT_EQ(page->coupon().applied, signedIn);
        // Signed out, the code stays pending and is not used up. The field shows it in both cases.
        EXPECT_EQ(page->pendingCoupon().has_value(), !signedIn);
    }
}

// alice's order in use (9001) as the access path answers it.
backend::Override accessReply(Json order, std::optional<Json> upgrade = std::nullopt)
{
    // An enabled order that can be upgraded, so each test names only what differs. The amount paid
    // is a JSON text like a plan's price, here 80 yuan.
    Json base = Json{{"app", "brask"},
                     {"oid", "9001"},
                     {"pid", "102"},
                     {"name", "Quarterly"},
                     {"type", "regular"},
                     {"state", "enable"},
                     {"payamount", R"({"rmb": 8000})"},
                     {"time", 129600},
                     {"flow", -1},
                     {"link", 3}};
    // Keys of `order` replace those of the base and new ones are added. {"state": "disable"}
    // therefore gives the same order, only disabled.
    for (auto it = order.begin(); it != order.end(); ++it)
        base[it.key()] = it.value();
    Json data = Json{{"status", "ok"}, {"access", base}};
    // The upgrade order has a key of its own beside the current one. Without it the page takes it
    // that no upgrade is being paid.
    if (upgrade)
        data["upgrade_access"] = *upgrade;
    backend::Override reply;
    reply.data = data.dump();
    return reply;
}

backend::Override dataReply(const char* data)
{
    backend::Override reply;
    reply.data = data;
    return reply;
}

class PlanUpgradeTest : public StorePagesTest {
protected:
    // Returns after the order, the plans and the first price have been answered. Canned replies
    // therefore have to be queued before this call; pushed later, they would meet the page's next
    // request instead.
    std::unique_ptr<PlanUpgradePage> openUpgrade(PlanUpgradeArgs args = {})
    {
        auto page = std::make_unique<PlanUpgradePage>(std::move(args), context, pageServices());
        EXPECT_TRUE(waitUntil([&] { return page->loaded() && !page->busy(); }));
        return page;
    }
    static size_t priceRequests() { return backend().logOf("/api/v3/pay/discount").size(); }
};

TEST_F(PlanUpgradeTest, NotUpgradeableTable)
{
    struct Case {
        const char* name;
        std::optional<backend::Override> access;
        std::optional<backend::Override> price;
        // Only an order that is no longer enabled gets the "expired" title and text. Every other
        // obstacle in the table gets the general "not upgradeable" text.
        bool expired;
    };
    backend::Override refused = dataReply(R"({"status": "fail", "reason": "not found order"})");
    const Case cases[] = {
        {"a disabled order", accessReply(Json{{"state", "disable"}}), std::nullopt, true},
        {"an order of another app", accessReply(Json{{"app", "elsewhere"}}), std::nullopt, false},
        {"a plan the store does not offer", accessReply(Json{{"pid", "p-year"}}), std::nullopt, false},
        {"no order", refused, std::nullopt, false},
        {"a refused price", accessReply(Json::object()), dataReply(R"({"status": "fail", "reason": "not found pid"})"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order is asked for before the price, and each path has its own queue of replies. A
        // row that sets none gets the backend's real answer.
        if (c.access)
            backend().server->pushOverride("/api/v3/access/get", *c.access);
        if (c.price)
            backend().server->pushOverride("/api/v3/pay/discount", *c.price);
        const auto page = openUpgrade();
        EXPECT_FALSE(page->upgradeable());
        EXPECT_EQ(!page->findChild<QLabel*>(QStringLiteral("plan_expired_title"))->isHidden(), c.expired);
        EXPECT_EQ(
            page->findChild<QLabel*>(QStringLiteral("upgrade_blocked_msg"))->text(),
            translated(c.expired ? QStringLiteral("plan_expired_msg") : QStringLiteral("plan_not_upgradeable_msg")));
    }

    // No answer at all keeps the form and says why.
    backend().server->pushOverride("/api/v3/access/get", accessReply(Json::object()));
    backend::Override dropped;
    dropped.drop = true;
    // Every host the client tries drops the connection.
    for (int attempt = 0; attempt < 8; ++attempt)
        backend().server->pushOverride("/api/v3/pay/discount", dropped);
    const auto page = openUpgrade();
    // The client may need fewer attempts than were queued. The rest is removed so that no later
    // request is dropped by accident.
    backend().server->clearOverrides();
    // A lost connection says nothing about the order, so the form stays open with its plan and an
    // error text, unlike the refused price in the table above.
    EXPECT_TRUE(page->upgradeable());
    EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("upgrade_error"))->text().isEmpty());
    EXPECT_TRUE(page->selectedPlan().has_value());
}

TEST_F(PlanUpgradeTest, RequestedPlanAndDevices)
{
    struct Case {
        const char* name;
        std::optional<QString> pid;
        std::optional<int> devices;
        QString chosen;
        int expected;
    };
    // The request is moved into the range from the plan's 3 devices to 3 + 20 = 23: 30 becomes 23,
    // 1 becomes 3, and 5 stays.
    const Case cases[] = {
        {"5 devices", QStringLiteral("102"), 5, QStringLiteral("102"), 5},
        {"30 devices", QStringLiteral("102"), 30, QStringLiteral("102"), 23},
        {"1 device", QStringLiteral("102"), 1, QStringLiteral("102"), 3},
        {"an unknown pid takes the suggestion", QStringLiteral("nope"), std::nullopt, QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend().server->pushOverride("/api/v3/access/get", accessReply(Json::object()));
        const auto page = openUpgrade(PlanUpgradeArgs{c.pid, c.devices});
        ASSERT_TRUE(page->selectedPlan());
        if (!c.chosen.isEmpty()) {
            EXPECT_EQ(page->selectedPlan()->pid, c.chosen);
            EXPECT_EQ(page->devices(), c.expected);
        } else {
            // With no count asked for, the page starts at what the suggested plan itself covers.
            EXPECT_EQ(page->devices(), int(page->selectedPlan()->link));
            EXPECT_EQ(page->plans().front().type, QStringLiteral("vip")) << "the suggestion sorts VIP first";
        }
    }
}

TEST_F(PlanUpgradeTest, PriceRepliesTable)
{
    struct Case {
        const char* name;
        const char* reply;
        std::optional<double> tradeIn;
        double due;
        bool dynamic;
        QString dueKey;
    };
    // A price in the reply is taken as it is, 99 here, even though 80 - 25 would give 55. Only
    // without one does the page subtract the trade-in itself. The price counts as dynamic when the
    // reply holds one and does not say "dynamic" is "false", which arrives as text.
    const Case cases[] = {
        {"both amounts", R"({"status": "ok", "discount": {"rmb": 2500}, "price": {"rmb": 9900}})", 25, 99, true,
         QStringLiteral("plan_upgrade_price_total")},
        {"no price: worked out here", R"({"status": "ok", "discount": {"rmb": 2500}})", 25, 80 - 25, false,
         QStringLiteral("plan_upgrade_difference")},
        {"a fixed price", R"({"status": "ok", "discount": {"rmb": 2500}, "price": {"rmb": 9900}, "dynamic": "false"})",
         25, 99, false, QStringLiteral("plan_upgrade_price_total")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend().server->pushOverride("/api/v3/access/get", accessReply(Json::object()));
        backend().server->pushOverride("/api/v3/pay/discount", dataReply(c.reply));
        const auto page = openUpgrade(PlanUpgradeArgs{QStringLiteral("102"), std::nullopt});
        EXPECT_EQ(page->tradeInAmount(), c.tradeIn);
        EXPECT_DOUBLE_EQ(page->amountDue(), c.due);
        EXPECT_EQ(page->dynamicPrice(), c.dynamic);
        // Compares the part of the text in front of the first placeholder, which is enough to tell
        // the total from the difference.
        EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("upgrade_due"))
                        ->text()
                        .startsWith(translated(c.dueKey).section(QStringLiteral("{{"), 0, 0)));
        backend().server->clearRequestLog();
        // Queued only where a request is expected. An unused reply would stay in the queue and
        // answer the page of the next row.
        if (c.dynamic)
            backend().server->pushOverride("/api/v3/pay/discount", dataReply(c.reply));
        run(page->setDevices(4));
        EXPECT_EQ(page->devices(), 4);
        // A dynamic price comes from the backend, so a new device count has to ask for it again.
        // Otherwise the page works out the new amount without a request.
        EXPECT_EQ(priceRequests(), c.dynamic ? 1u : 0u);
    }
}

TEST_F(PlanUpgradeTest, TheAmountDueMustReachTheMinimum)
{
    // The minimum is 10 yuan and itself allowed: 999 fen are 9.99 and block the payment, 1000 fen
    // are exactly 10 and do not.
    for (const auto& [fen, payable] : {std::pair{999, false}, std::pair{1000, true}}) {
        SCOPED_TRACE(fen);
        backend().server->pushOverride("/api/v3/access/get", accessReply(Json::object()));
        const std::string reply =
            Json{{"status", "ok"}, {"discount", {{"rmb", 100}}}, {"price", {{"rmb", fen}}}}.dump();
        backend().server->pushOverride("/api/v3/pay/discount", dataReply(reply.c_str()));
        const auto page = openUpgrade(PlanUpgradeArgs{QStringLiteral("102"), std::nullopt});
        EXPECT_EQ(page->canPay(), payable);
        EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("upgrade"))->isEnabled(), payable);
        auto* minimum = page->findChild<QLabel*>(QStringLiteral("upgrade_min_amount"));
        EXPECT_EQ(!minimum->isHidden(), !payable);
        // The text is filled in for both rows; only its visibility depends on the amount.
        EXPECT_TRUE(minimum->text().contains(QStringLiteral("10.0")));
    }
}

TEST_F(PlanUpgradeTest, AnUpgradePaymentGoesToThePendingPageWithBothOrders)
{
    // alice's real current order on the ledger, upgraded for real.
    backend().server->pushOverride("/api/v3/access/get", accessReply(Json::object()));
    const auto page = openUpgrade(PlanUpgradeArgs{QStringLiteral("102"), 4});
    run(page->pay(QStringLiteral("creditcard")));
    ASSERT_EQ(backend().logOf("/api/v3/pay").size(), 1u);
    // Four devices on a plan that covers three leave one extra. The old order goes along in
    // "upgrading_from_oid", which tells an upgrade from a new purchase.
    EXPECT_EQ(backend().logOf("/api/v3/pay").back()["params"]["link"], "1");
    EXPECT_EQ(backend().logOf("/api/v3/pay").back()["params"]["upgrading_from_oid"], "9001");
    // The pending page takes the place of the upgrade page, where the store pushes it on top.
    // Going back therefore does not return to a form whose payment has already begun.
    const auto* replaced = lastOperation(QStringLiteral("replace"));
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->target, QStringLiteral("paymentPending"));
    EXPECT_EQ(replaced->extra.toMap().value(QStringLiteral("fromOid")), "9001");

    // Opening the page again resumes that payment.
    context->operations.clear();
    // An upgrade order in the state "paying" under its own oid. This is what makes the page resume
    // the payment instead of offering the form.
    const Json paying = Json{{"app", "brask"},      {"oid", "9100"},     {"pid", "102"},
                             {"name", "Quarterly"}, {"state", "paying"}, {"link", 4}};
    backend().server->pushOverride("/api/v3/access/get", accessReply(Json::object(), paying));
    // Built without openUpgrade(), because the thing to wait for is the move to the pending page
    // and not a loaded form.
    const auto again = std::make_unique<PlanUpgradePage>(PlanUpgradeArgs{}, context, pageServices());
    ASSERT_TRUE(waitUntil([&] { return lastOperation(QStringLiteral("replace")) != nullptr; }));
    const QVariantMap extra = lastOperation(QStringLiteral("replace"))->extra.toMap();
    EXPECT_EQ(extra.value(QStringLiteral("oid")), "9100");
    EXPECT_EQ(extra.value(QStringLiteral("fromOid")), "9001");
    // The orders travel as Access values inside the variant, so the pending page can use both
    // without fetching them again.
    EXPECT_TRUE(extra.value(QStringLiteral("currentOrder")).canConvert<Access>());
    EXPECT_EQ(extra.value(QStringLiteral("upgradeOrder")).value<Access>().oid, QStringLiteral("9100"));
}

TEST_F(StorePagesTest, UpgradeEntriesTable)
{
    struct Case {
        const char* name;
        std::optional<std::string> status;
        bool review;
        QString app;
        QString oid;
        bool shown;
    };
    // Upgrades are on unless the setting turns them off. The entries also need an order of this
    // app, the order the user is using now, and an app that is not in review mode; each further
    // row breaks one of these.
    const Case cases[] = {
        {"no switch", std::nullopt, false, QStringLiteral("brask"), QStringLiteral("9001"), true},
        {"off", "off", false, QStringLiteral("brask"), QStringLiteral("9001"), false},
        {"under review", "true", true, QStringLiteral("brask"), QStringLiteral("9001"), false},
        {"another app", std::nullopt, false, QStringLiteral("elsewhere"), QStringLiteral("9001"), false},
        {"another order", std::nullopt, false, QStringLiteral("brask"), QStringLiteral("8001"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status)
            config["plan_upgrade_status"] = *c.status;
        else
            config.erase("plan_upgrade_status");
        TargetingSources sources;
        sources.reviewMode = [review = c.review] { return review; };
        Access order = Access::fromJson(
            Json{{"app", c.app.toStdString()}, {"oid", c.oid.toStdString()}, {"pid", "102"}, {"link", 2}});
        QWidget holder;
        // The holder owns the row and deletes it with itself. isVisibleTo() tells whether the row
        // would show if its parent did, so no window has to be opened.
        auto* row = new UpgradeActionsRow(pageServices(), order, QStringLiteral("9001"), sources, context, &holder);
        EXPECT_EQ(row->isVisibleTo(&holder), c.shown);
        // Callers can ask the same question without building the row, so the two answers have to
        // agree.
        EXPECT_EQ(UpgradeActionsRow::shownFor(pageServices(), order, QStringLiteral("9001"), sources), c.shown);
    }
    config.erase("plan_upgrade_status");
    // "add device" asks for one device more on the same plan.
    UpgradeActionsRow row(pageServices(),
                          Access::fromJson(Json{{"app", "brask"}, {"oid", "9001"}, {"pid", "102"}, {"link", 2}}),
                          QStringLiteral("9001"), {}, context);
    row.findChild<QPushButton*>(QStringLiteral("add_device_btn"))->click();
    settle();
    const auto* pushed = lastOperation(QStringLiteral("push"));
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->target, QStringLiteral("planUpgrade"));
    // The order covers 2 devices, and the upgrade page is asked for 2 + 1 = 3 on the same pid.
    EXPECT_EQ(pushed->extra.toMap().value(QStringLiteral("devices")).toInt(), 3);
    EXPECT_EQ(pushed->extra.toMap().value(QStringLiteral("pid")), "102");
}

TEST_F(StorePagesTest, AccountStatusCardFollowsTheClockAndTheUser)
{
    const QDateTime now = clock_->now();
    // Changes a copy of the current record and puts it back, then signals the change the card
    // listens for. It needs a signed-in user, so it cannot be called after the record is removed
    // at the end.
    auto withUser = [&](std::optional<QDateTime> end, qint64 flowLeft) {
        User record = *user->current();
        record.endTime = end;
        record.flow = double(flowLeft);
        user->setUser(record);
        Q_EMIT user->changed();
    };
    AccountStatusCard card(pageServices(), context, AccountStatusCard::Options{false, clock_.get()});
    auto* value = card.findChild<QLabel*>(QStringLiteral("plan_status_value"));

    // 30 minutes left: counting down, red only at the tick that finds a minute or less.
    withUser(now.addSecs(30 * 60), 1 << 30);
    EXPECT_TRUE(card.countingDown());
    EXPECT_FALSE(card.timeUp());
    // The clock stands still here, so the card counts by its ticks. After 29 of 30 minutes one is
    // left and the text is not yet red; the 30th tick finds that last minute and turns it.
    for (int minute = 0; minute < 29; ++minute)
        card.minuteTick();
    EXPECT_FALSE(card.timeUp());
    card.minuteTick();
    EXPECT_TRUE(card.timeUp());
    EXPECT_TRUE(value->styleSheet().contains(QStringLiteral("#f44336")));

    // A renewal clears it.
    withUser(now.addDays(30), 1 << 30);
    EXPECT_FALSE(card.timeUp());
    // Thirty days are shown as a date in local time and not as a countdown.
    EXPECT_FALSE(card.countingDown());
    EXPECT_EQ(value->text(), now.addDays(30).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));

    // No data left: the data view in red; the button flips back.
    withUser(now.addDays(30), 0);
    // The card moves to the data view by itself when nothing is left there. The button lets the
    // user look at the expiry all the same.
    EXPECT_TRUE(card.showDataLeft());
    EXPECT_EQ(value->text(), QStringLiteral("0 B"));
    card.findChild<QPushButton*>(QStringLiteral("plan_status_button"))->click();
    EXPECT_FALSE(card.showDataLeft());

    // Nobody: the expiry view with "not_applicable" in red.
    user->setUser(std::nullopt);
    Q_EMIT user->changed();
    EXPECT_FALSE(card.showDataLeft());
    EXPECT_TRUE(card.timeUp());
    EXPECT_EQ(value->text(), translated(QStringLiteral("not_applicable")));
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("points_value"))->text(), QStringLiteral("0"));
}

TEST_F(StorePagesTest, PlanDaysTable)
{
    const struct {
        qint64 seconds;
        // Days are whole days rounded down, with a plus where something is left over: 90000
        // seconds are one day and an hour, so "1+", while 86400 are exactly one.
        const char* text;
    } cases[] = {{90000, "1+ days left"}, {86400, "1 days left"}, {0, "0 days left"}, {2592000, "30 days left"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(planDaysText(c.seconds), QString::fromUtf8(c.text));
    }
}

// alice's orders as the order list answers them: hers in use (9001), a
// second enabled one and a disabled one.
backend::Override orderList()
{
    // Order lengths are in seconds, unlike the minutes of the plan entries: 2592000 / 86400 = 30
    // days, and 7776000 are 90. The second order has no "end" and the third no "paytime", which
    // gives the rows their cases without a date.
    const Json enabled = Json::array({Json{{"app", "brask"},
                                           {"oid", "9001"},
                                           {"pid", "102"},
                                           {"name", "Quarterly"},
                                           {"state", "enable"},
                                           {"time", 7776000},
                                           {"end", "2099-01-01 00:00:00"},
                                           {"paytime", "2026-01-02 03:04:05"},
                                           {"link", 3}},
                                      Json{{"app", "brask"},
                                           {"oid", "9002"},
                                           {"pid", "101"},
                                           {"name", "Monthly"},
                                           {"state", "enable"},
                                           {"time", 2592000},
                                           {"paytime", "2026-02-03 12:05:06"},
                                           {"link", 1}},
                                      Json{{"app", "brask"},
                                           {"oid", "8001"},
                                           {"pid", "101"},
                                           {"name", "Old"},
                                           {"state", "disable"},
                                           {"time", 2592000},
                                           {"link", 2}}});
    backend::Override reply;
    reply.data = Json{{"status", "ok"}, {"accesses", enabled}}.dump();
    return reply;
}

// Opens the plan list over three fixed orders, with a recording tunnel control in place, so a test
// can see whether a switch touched the tunnel.
class MyPlansTest : public StorePagesTest {
protected:
    void SetUp() override
    {
        StorePagesTest::SetUp();
        // Set after the base SetUp(), but before any page asks for it through pageServices().
        vpn = switchedVpn;
    }
    std::unique_ptr<MyPlansContent> openPlans()
    {
        // Has to be queued before the content is built, because the content fetches the orders
        // itself.
        backend().server->pushOverride("/api/v3/user/access/get", orderList());
        auto content = std::make_unique<MyPlansContent>(pageServices(), TargetingSources{}, context);
        content->resize(400, 600);
        content->show();
        // Two of the three orders are enabled, so a count of 2 means the canned list has arrived.
        // The user's own refresh must be over too, or it could rebuild rows while a test looks at
        // them.
        EXPECT_TRUE(waitUntil([&] { return access->enabled().size() == 2 && !access->busy() && !user->statusBusy(); }));
        settle();
        return content;
    }
    QWidget* rowOf(MyPlansContent& content, const QString& oid) const
    {
        return content.findChild<QWidget*>(QStringLiteral("plan_row_") + oid);
    }
    // Confirms the dialog the choice opened over the content.
    void confirm(MyPlansContent& content)
    {
        // The dialog belongs to the window and not to the content, so it is searched from there.
        // It appears after choose() has started, hence the wait.
        ASSERT_TRUE(waitUntil([&] { return content.window()->findChild<ConfirmDialog*>() != nullptr; }));
        content.window()->findChild<ConfirmDialog*>()->answerWith(QStringLiteral("confirm"));
    }
    std::shared_ptr<FakeStartupVpn> switchedVpn = std::make_shared<FakeStartupVpn>();
};

TEST_F(MyPlansTest, RowsShowDaysDevicesAndState)
{
    const auto content = openPlans();
    ASSERT_NE(rowOf(*content, QStringLiteral("9001")), nullptr);
    auto text = [&](const QString& oid, const char* name) {
        return rowOf(*content, oid)->findChild<QLabel*>(QString::fromLatin1(name))->text();
    };
    EXPECT_EQ(text(QStringLiteral("9002"), "plan_row_days"), QStringLiteral("30 days left"))
        << "the full length of another plan";
    // The payment time is shown as a date alone, with slashes. The disabled order has none and
    // shows "not_applicable" instead.
    EXPECT_EQ(text(QStringLiteral("9002"), "plan_row_paid"), QStringLiteral("2026/02/03"));
    EXPECT_EQ(text(QStringLiteral("8001"), "plan_row_paid"), translated(QStringLiteral("not_applicable")));
    EXPECT_EQ(text(QStringLiteral("8001"), "plan_row_devices"), QStringLiteral("2 devices"));
    auto* current = rowOf(*content, QStringLiteral("9001"))->findChild<QRadioButton*>(QStringLiteral("plan_radio"));
    EXPECT_TRUE(current->isChecked());
    // The order in use is marked and locked, since switching to it would change nothing. The
    // disabled one cannot be chosen either, which leaves 9002 as the only choice.
    EXPECT_FALSE(current->isEnabled());
    EXPECT_FALSE(rowOf(*content, QStringLiteral("8001"))->findChild<QRadioButton*>()->isEnabled());
    EXPECT_TRUE(rowOf(*content, QStringLiteral("9002"))->findChild<QRadioButton*>()->isEnabled());
    EXPECT_TRUE(rowOf(*content, QStringLiteral("8001"))
                    ->findChild<QLabel*>(QStringLiteral("plan_row_name"))
                    ->styleSheet()
                    .contains(QStringLiteral("#f44336")));
    EXPECT_NE(content->findChild<QWidget*>(QStringLiteral("upgrade_actions_row")), nullptr);
}

// A press on a radio with a refresh before its release: the refreshes that
// bring nothing new keep the rows, so the release still opens the
// confirmation (and leaves the radio as it was); a changed order is shown.
TEST_F(MyPlansTest, RowsStayThroughRefreshesThatChangeNothingAndFollowAChange)
{
    const auto content = openPlans();
    const auto sameOrders = [this] {
        // The list is queued anew for each refresh, because a canned reply answers one request. A
        // refresh without it would get the backend's real orders.
        backend().server->pushOverride("/api/v3/user/access/get", orderList());
        run(access->refreshAccesses(aliceToken));
    };
    const auto userAgain = [this] {
        RefreshUserOptions options;
        options.devices = true;
        run(user->refreshUser(std::move(options)));
    };
    const auto moreDevices = [this] {
        backend::Override reply = orderList();
        Json data = Json::parse(reply.data);
        // Index 1 is order 9002, the row being pressed. One changed field is enough for the row to
        // be rebuilt.
        data["accesses"][1]["link"] = 2;
        reply.data = data.dump();
        backend().server->pushOverride("/api/v3/user/access/get", reply);
        run(access->refreshAccesses(aliceToken));
    };
    const struct {
        const char* refresh;
        std::function<void()> run;
        bool kept;
        QString devices;
    } cases[] = {
        {"the same orders", sameOrders, true, QStringLiteral("1 device")},
        {"the user's record", userAgain, true, QStringLiteral("1 device")},
        {"another device count", moreDevices, false, QStringLiteral("2 devices")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refresh);
        // A QPointer turns null when its widget is deleted, so the test can tell a kept row from a
        // rebuilt one without touching freed memory.
        const QPointer<QWidget> row = rowOf(*content, QStringLiteral("9002"));
        ASSERT_TRUE(row);
        const QPointer<QRadioButton> radio = row->findChild<QRadioButton*>(QStringLiteral("plan_radio"));
        ASSERT_TRUE(radio);
        // Press and release are sent separately, with the refresh in between. A click counts only
        // if both reach the same button, so a rebuilt row would swallow it.
        QTest::mousePress(radio.data(), Qt::LeftButton, {}, radio->rect().center());
        c.run();
        settle();
        EXPECT_EQ(
            rowOf(*content, QStringLiteral("9002"))->findChild<QLabel*>(QStringLiteral("plan_row_devices"))->text(),
            c.devices);
        EXPECT_EQ(!row.isNull(), c.kept);
        // Where the row was rebuilt, the pressed button is gone and there is nothing to release.
        if (!c.kept || !radio)
            continue;
        QTest::mouseRelease(radio.data(), Qt::LeftButton, {}, radio->rect().center());
        ASSERT_TRUE(waitUntil([&] { return content->window()->findChild<ConfirmDialog*>() != nullptr; }));
        EXPECT_FALSE(radio->isChecked()) << "marked only once the switch is done";
        // An empty answer cancels, so the same order can be pressed again in the next row.
        content->window()->findChild<ConfirmDialog*>()->answerWith(std::nullopt);
        settle();
        EXPECT_EQ(content->window()->findChild<ConfirmDialog*>(), nullptr);
    }
}

TEST_F(MyPlansTest, TheConfirmationAsksAboutDevicesOnlyWhenFewerThanSessions)
{
    const auto content = openPlans();
    ASSERT_EQ(content->deviceSessions(), 2);
    const struct {
        const char* oid;
        qint64 link;
        bool body;
    } cases[] = {{"9002", 1, true}, {"9003", 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        // The order need not be in the list: choose() works from the record it is given, and so
        // 9003 is enough to try a second device count.
        Access order = Access::fromJson(Json{{"oid", c.oid}, {"link", c.link}, {"state", "enable"}});
        auto pending = content->choose(order);
        ASSERT_TRUE(waitUntil([&] { return content->window()->findChild<ConfirmDialog*>() != nullptr; }));
        auto* dialog = content->window()->findChild<ConfirmDialog*>();
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("switch_plan_confirm_body")) != nullptr, c.body);
        // Emptied once the dialog is open, so the count below covers just what follows the answer.
        backend().server->clearRequestLog();
        dialog->answerWith(std::nullopt);
        run(std::move(pending));
        settle();
        EXPECT_EQ(backend().logOf("/api/v3/user/plan/switch").size(), 0u) << "a cancel sends nothing";
        EXPECT_EQ(content->currentOid(), QStringLiteral("9001"));
    }
}

TEST_F(MyPlansTest, ARefusedSwitchKeepsTheUserAndItsStoredRecord)
{
    const auto content = openPlans();
    const std::optional<QString> stored = secure_->read(QStringLiteral("user"));
    // 8001 is disabled and "nope" does not exist. Both are handed in as enabled, so the request
    // goes out and the refusal comes from the backend.
    for (const char* oid : {"8001", "nope"}) {
        SCOPED_TRACE(oid);
        auto pending = content->choose(Access::fromJson(Json{{"oid", oid}, {"link", 3}, {"state", "enable"}}));
        confirm(*content);
        run(std::move(pending));
        EXPECT_EQ(backend().logOf("/api/v3/user/plan/switch").size(), 1u);
        backend().server->clearRequestLog();
        EXPECT_EQ(user->current()->oid, QStringLiteral("9001"));
        EXPECT_TRUE(user->isSignedIn());
        EXPECT_EQ(secure_->read(QStringLiteral("user")), stored);
        // Both marks have to fall after a refusal, or the list would stay locked on an order that
        // was never switched to.
        EXPECT_FALSE(content->switching());
        EXPECT_FALSE(content->pendingOid().has_value());
        settle();
        // The refusal opens a dialog of its own. It is closed here so that it does not lie over
        // the confirmation of the next turn.
        auto dialogs = content->window()->findChildren<AppDialog*>();
        ASSERT_FALSE(dialogs.isEmpty());
        dialogs.back()->answerWith(std::nullopt);
        settle();
    }
    // A refused switch leaves the tunnel alone, but both attempts are reported to analytics.
    EXPECT_TRUE(switchedVpn->calls.isEmpty());
    EXPECT_EQ(analyticsClient->named(QStringLiteral("switch_plan")).size(), 2u);
}

TEST_F(MyPlansTest, ASwitchInstallsTheAnsweredUserAndAUsedUpPlanTurnsTheTunnelOff)
{
    const auto content = openPlans();
    // An empty reason stands for a plain success. "not flow" comes with the status "fail", yet the
    // reply still carries the new user, so the switch counts as done and the tunnel is turned off
    // because the plan has no data left.
    for (const char* reason : {"", "not flow"}) {
        SCOPED_TRACE(reason);
        Json data = Json{{"status", std::string(reason).empty() ? "ok" : "fail"},
                         {"token", {{"token", "test-token-alice-0001"}, {"id", 4101}}},
                         {"user",
                          {{"app", "brask"},
                           {"uid", "1001"},
                           {"oid", "9002"},
                           {"name", "alice"},
                           {"access", {{"type", "regular"}}}}},
                         {"tokens", Json::array({Json::object(), Json::object()})}};
        if (!std::string(reason).empty())
            data["reason"] = reason;
        backend::Override answer;
        answer.data = data.dump();
        backend().server->pushOverride("/api/v3/user/plan/switch", answer);
        auto pending = content->choose(Access::fromJson(Json{{"oid", "9002"}, {"link", 1}, {"state", "enable"}}));
        confirm(*content);
        run(std::move(pending));
        EXPECT_EQ(backend().logOf("/api/v3/user/plan/switch").back()["params"]["oid"], "9002");
        EXPECT_EQ(user->current()->oid, QStringLiteral("9002"));
        EXPECT_EQ(content->currentOid(), QStringLiteral("9002"));
        // The new record has to reach the secure store as well, or the next start would bring back
        // the old order.
        EXPECT_TRUE(secure_->read(QStringLiteral("user")).value_or(QString()).contains(QStringLiteral("9002")));
        // The recorded calls are not cleared between the turns, so the plain success has to come
        // first.
        EXPECT_EQ(switchedVpn->calls.contains(QStringLiteral("turnOff")), !std::string(reason).empty());
        settle();
        auto* success = content->window()->findChild<QLabel*>(QStringLiteral("plan_switch_success_icon"));
        EXPECT_NE(success, nullptr);
        // Both outcomes show the success dialog. Every dialog is closed so that the next turn
        // finds only its own.
        for (AppDialog* dialog : content->window()->findChildren<AppDialog*>())
            dialog->answerWith(std::nullopt);
        settle();
    }
}

TEST_F(MyPlansTest, TheAccountPageHoldsTheStatusCardAndThePlansOnBothThemes)
{
    // The sections are process-wide and their functions capture this test. The destructor empties
    // them also when an ASSERT leaves the test early, so no later page calls into a fixture that
    // is gone.
    struct SectionsFilled {
        SectionsFilled(std::function<StorePageServices()> services, std::function<ContextPointer()> on)
        {
            fillAccountPageSections(std::move(services), {}, std::move(on));
        }
        ~SectionsFilled() { accountPageSections() = AccountPageSections{}; }
    } filled([this] { return pageServices(); }, [this]() -> ContextPointer { return context; });
    LocaleModel& locale = AppModels::instance().locale();
    // The Chinese table is loaded beforehand for the language change further down, and the
    // language is then set back to English for the first checks.
    locale.loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("zh_hans"));
    locale.setLanguageCode(QStringLiteral("en"));
    const struct {
        const char* app;
        bool heading;
    } cases[] = {{"brask", false}, {"kivrun", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        // The theme depends on this setting, so the setting is written first and the theme reset
        // after it, both before the page is built.
        settings->setString(QStringLiteral("app"), QString::fromLatin1(c.app));
        resetTheme();
        AccountPage page(user, {});
        page.resize(420, 900);
        page.show();
        EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("account_summary")), nullptr)
            << "the card takes the plain summary's place";
        auto* card = page.findChild<AccountStatusCard*>();
        auto* plans = page.findChild<MyPlansContent*>();
        ASSERT_NE(card, nullptr);
        ASSERT_NE(plans, nullptr);
        // The heading exists under both themes and is merely hidden on one, so its visibility is
        // compared and not its presence.
        EXPECT_EQ(plans->findChild<QLabel*>(QStringLiteral("my_plans_heading"))->isVisibleTo(&page), c.heading);
        EXPECT_TRUE(waitUntil([&] { return plans->findChild<QWidget*>(QStringLiteral("plan_row_9001")) != nullptr; }));
        EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("plan_status_value"))->text(),
                  user->current()->endTime->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        // The card opens the referral centre on the context the sections were filled with.
        context->operations.clear();
        card->findChild<QPushButton*>(QStringLiteral("points_button"))->click();
        settle();
        const auto* replaced = lastOperation(QStringLiteral("replace"));
        ASSERT_NE(replaced, nullptr);
        // Since this context was handed over by a function, the check also shows that the card
        // asked that function and not the page it sits in.
        EXPECT_EQ(replaced->target, QStringLiteral("share"));

        // Inside the account page both follow the language by themselves.
        locale.applyLanguage(QStringLiteral("zh_hans"), {});
        EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("plan_status_label"))->text(),
                  translated(QStringLiteral("expiry")));
        EXPECT_EQ(plans->findChild<QLabel*>(QStringLiteral("my_plans_plan"))->text(),
                  translated(QStringLiteral("plan")));
        // Guards the comparison above: if the Chinese text were missing and English came back, the
        // label would match without having changed.
        EXPECT_NE(translated(QStringLiteral("plan")), QStringLiteral("Plan"));
        // Back to English for the next theme, whose checks expect it, and for the tests that
        // follow.
        locale.applyLanguage(QStringLiteral("en"), {});
        // The page is destroyed at the end of this turn, so the refreshes it began must be over by
        // then.
        waitUntil([this] { return !user->statusBusy() && !access->busy(); });
    }
    // Removes the app setting and resets the theme once more, so that later tests do not run under
    // the last theme of this loop.
    settings->remove(QStringLiteral("app"));
    resetTheme();
}

}  // namespace
}  // namespace app::testing
