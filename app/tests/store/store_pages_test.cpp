// The store's pages offscreen, over testing/backend in-process (real HTTPS):
// the payment method list, the checkout from a plan to the pending page,
// the pending page's polling on a fake clock with stepped ticks, and the
// result page.
#include "account/access_model.h"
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
#include "store/pages/store_page.h"

#include "backend_fixture.h"
#include "harness/fake_navigation.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace app::testing {
namespace {

const QString aliceToken = QStringLiteral("test-token-alice-0001");

class StorePagesTest : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        AppModels::instance().reset();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        setConfigValueSource([this](const QString& key) -> std::optional<Json> {
            if (!config.contains(key.toStdString()))
                return std::nullopt;
            return config[key.toStdString()];
        });
        setLinkLauncher(launcher);
        setCurrentContextSource([this] { return context; });

        access = std::make_shared<AccessModel>(client);
        UserModelServices services;
        services.client = client;
        services.settings = settings;
        services.access = access;
        services.sessionEnd = [] { return static_cast<SessionEnd*>(nullptr); };
        user = std::make_shared<UserModel>(std::move(services));
        access->attach(user.get());
        registerReady(user);
        RefreshUserOptions options;
        options.token = aliceToken;
        run(user->refreshUser(std::move(options)));
        ASSERT_TRUE(user->isSignedIn());

        StoreModelServices storeServices;
        storeServices.client = client;
        storeServices.token = [this] { return user->token(); };
        storeServices.sessionEnd = [] { return static_cast<SessionEnd*>(nullptr); };
        store = std::make_shared<StoreModel>(std::move(storeServices));
        AppModels::instance().setStoreFactory([this] { return store; });
        AppModels::instance().setAccessFactory([this] { return access; });
        backend().server->clearRequestLog();
    }
    void TearDown() override
    {
        waitUntil([this] { return !store->isPaying() && !store->isLoading() && !user->statusBusy() && !access->busy(); });
        settle();
        setCurrentContextSource({});
        setLinkLauncher(nullptr);
        setConfigValueSource({});
        AppModels::instance().reset();
        store.reset();
        user.reset();
        access.reset();
        BackendFixture::TearDown();
    }
    static void settle()
    {
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::unique_ptr<StorePage> openStore(StorePageArgs args = {})
    {
        auto page = std::make_unique<StorePage>(std::move(args));
        EXPECT_TRUE(waitUntil([&] { return page->selectedPlan().has_value(); }));
        return page;
    }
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
        for (auto it = context->operations.rbegin(); it != context->operations.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }
    // A real order of the backend for alice, as its pay reply.
    Json payFor(const QString& method, const QString& pid = QStringLiteral("101"))
    {
        Json reply;
        run(store->pay(method, makePlanMap(pid, 0, QStringList()), [](std::exception_ptr) { ADD_FAILURE(); },
                       [&](const Json& r) { reply = r; }));
        return reply;
    }

    Json config = Json{{"payment_methods", "usdt|creditcard|qrpay"},
                       {"rec_payment_methods", "creditcard"},
                       {"payment_inquiry_link", "https://help.example.org/orders?oid={{oid}}"}};
    std::shared_ptr<FakeLinkLauncher> launcher = std::make_shared<FakeLinkLauncher>();
    std::shared_ptr<FakeNavigationContext> context = std::make_shared<FakeNavigationContext>();
    std::shared_ptr<AccessModel> access;
    std::shared_ptr<UserModel> user;
    std::shared_ptr<StoreModel> store;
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
    const Case cases[] = {
        {"case and spaces", QStringLiteral(" USDT | CreditCard "), QStringLiteral("usdt|paypal"), {"usdt", "creditcard"}, {"usdt"}, {}},
        {"empty pieces", QStringLiteral("|creditcard||"), std::nullopt, {"creditcard"}, {}, {}},
        {"an id that is no file name", QStringLiteral("../../x|creditcard"), std::nullopt, {"../../x", "creditcard"}, {}, {"../../x"}},
        {"nothing configured", std::nullopt, std::nullopt, {}, {}, {}},
        {"an empty text", QString(), std::nullopt, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaymentMethodDialog dialog(PaymentMethodList{parsePaymentMethods(c.methods), parsePaymentMethods(c.recommended)});
        QStringList tiles, marked, fallbacks;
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
        EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("plan_pay")) != nullptr, !c.tiles.isEmpty());
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("payment_method_empty")) != nullptr, c.tiles.isEmpty());
        EXPECT_EQ(dialog.selectedMethod(), c.tiles.value(0));
    }
    EXPECT_EQ(paymentMethodIconPath(QStringLiteral("creditcard")), QStringLiteral("assets/images/themes/kivrun/card.png"));

    // Pay answers the selected id; close answers nothing.
    PaymentMethodDialog dialog(PaymentMethodList{{"usdt", "creditcard"}, {}});
    QList<DialogAnswer> answers;
    QObject::connect(&dialog, &DialogPanel::answered, [&](const DialogAnswer& a) { answers.append(a); });
    dialog.findChild<QPushButton*>(QStringLiteral("payment_tile_creditcard"))->click();
    dialog.findChild<QPushButton*>(QStringLiteral("plan_pay"))->click();
    dialog.findChild<QPushButton*>(QStringLiteral("payment_method_close"))->click();
    EXPECT_EQ(answers, (QList<DialogAnswer>{QStringLiteral("creditcard"), std::nullopt}));
}

TEST_F(StorePagesTest, ACheckoutOfThreeDevicesPaysTheExtraTwoAndOpensItsLink)
{
    const auto page = openStore();
    choosePid(*page, QStringLiteral("101"));
    page->setDevices(3);
    run(page->checkout(QStringLiteral("creditcard")));
    EXPECT_FALSE(page->busy());

    ASSERT_EQ(backend().logOf("/api/v3/pay").size(), 1u);
    EXPECT_EQ(backend().logOf("/api/v3/pay").back()["params"]["link"], "2");
    const std::vector<Json> begun = analyticsClient->named(QStringLiteral("begin_checkout"));
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_EQ(begun[0]["value"], 90.0);
    EXPECT_EQ(begun[0]["items"][0]["item_category2"], "link-1");
    EXPECT_EQ(begun[0]["items"][0]["item_variant"], "link-3");
    EXPECT_EQ(begun[0]["items"][0]["price"], 30.0);
    EXPECT_FALSE(begun[0].contains("coupon"));

    ASSERT_TRUE(waitUntil([&] { return !launcher->launched.isEmpty(); }));
    EXPECT_TRUE(launcher->launched.front().toString().startsWith(backend().base() + QStringLiteral("/checkout/")));
    const auto* pushed = lastOperation(QStringLiteral("push"));
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->target, QStringLiteral("paymentPending"));
    EXPECT_FALSE(pushed->extra.toMap().value(QStringLiteral("qrcode")).toBool());
    EXPECT_EQ(pushed->extra.toMap().value(QStringLiteral("payment")).toMap().value(QStringLiteral("method")), "creditcard");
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
    const Case cases[] = {
        {"a link", Json{{"payurl", "https://pay.example.org/p?x=1"}, {"oid", "1"}}, true, true, false},
        {"a QR code in capitals", Json{{"payurl", "https://pay.example.org:8443/p?x=1"}, {"mode", "QRCODE"}, {"oid", "1"}}, false, true, true},
        {"no payurl", Json{{"oid", "1"}}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context->operations.clear();
        launcher->launched.clear();
        analyticsClient->events.clear();
        handlePayReply(c.reply, QStringLiteral("qrpay"), std::nullopt);
        settle();
        waitUntil([&] { return !c.launches || !launcher->launched.isEmpty(); }, 2000);
        EXPECT_EQ(!launcher->launched.isEmpty(), c.launches);
        const auto* pushed = lastOperation(QStringLiteral("push"));
        EXPECT_EQ(pushed != nullptr, c.pending);
        if (pushed) {
            EXPECT_EQ(pushed->extra.toMap().value(QStringLiteral("qrcode")).toBool(), c.qr);
        }
    }
    ASSERT_EQ(analyticsClient->named(QStringLiteral("payment_link")).size(), 0u);
    handlePayReply(cases[1].reply, QStringLiteral("qrpay"), std::nullopt);
    ASSERT_EQ(analyticsClient->named(QStringLiteral("payment_link")).size(), 1u);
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
    run(page->checkout(QStringLiteral("creditcard")));
    EXPECT_FALSE(page->busy());
    EXPECT_EQ(lastOperation(QStringLiteral("push")), nullptr);

    // A second checkout while the first one's pay request is out sends nothing.
    backend().server->pushOverride("/api/v3/pay", overrideWith(0, std::nullopt, 300));
    auto first = page->checkout(QStringLiteral("creditcard"));
    EXPECT_TRUE(page->busy());
    run(page->checkout(QStringLiteral("creditcard")));
    run(std::move(first));
    EXPECT_FALSE(page->busy());
    EXPECT_EQ(backend().logOf("/api/v3/pay").size(), 2u);
}

TEST_F(StorePagesTest, ThePendingPagePollsEveryFiveSecondsAndActsOnTheFirstPaidAnswerOnly)
{
    const Json reply = payFor(QStringLiteral("creditcard"));
    PendingPayment payment(reply, false);
    PaymentPendingPage page(payment, PaymentPendingPage::Options{false});
    EXPECT_EQ(page.stateWord(), QStringLiteral("pending"));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("payment_countdown"))->text(), QStringLiteral("0:15:00"));
    EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("payment_desc"))) << "the HTML instructions of the method";
    backend().server->clearRequestLog();

    // Ticks 1 to 4 send nothing, the fifth polls.
    for (int second = 1; second <= 5; ++second) {
        clock_->advance(1000);
        page.tick();
    }
    ASSERT_TRUE(waitUntil([] { return backend().logOf("/api/v3/access/get").size() == 1; }));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("payment_countdown"))->text(), QStringLiteral("0:14:55"));
    settle();
    EXPECT_EQ(lastOperation(QStringLiteral("replace")), nullptr) << "still paying";

    // Two polls overlap, both answer "enable": one result, one event.
    ASSERT_TRUE(backend().server->setOrderState(reply["oid"], "enable"));
    backend().server->pushOverride("/api/v3/access/get", overrideWith(0, std::nullopt, 200));
    clock_->advance(5000);
    page.tick();
    clock_->advance(5000);
    page.tick();
    ASSERT_TRUE(waitUntil([&] { return analyticsClient->named(QStringLiteral("payment_success")).size() == 1; }));
    ASSERT_TRUE(waitUntil([] { return backend().logOf("/api/v3/access/get").size() == 3; }));
    settle();
    EXPECT_EQ(analyticsClient->named(QStringLiteral("payment_success")).size(), 1u);
    int results = 0;
    for (const auto& operation : context->operations)
        results += operation.kind == QLatin1String("replace") && operation.target == QLatin1String("paymentStatus");
    EXPECT_EQ(results, 1);
    EXPECT_EQ(lastOperation(QStringLiteral("replace"))->extra.toMap().value(QStringLiteral("status")), "success");
    EXPECT_FALSE(page.ticking());
    ASSERT_TRUE(waitUntil([&] { return !user->statusBusy(); }));
}

TEST_F(StorePagesTest, ExpiryEndsInTheResultPageWithTheInquiryLink)
{
    struct Case {
        const char* name;
        std::optional<QString> fromOid;
        QVariant status;
    };
    const Case cases[] = {{"store payment", std::nullopt, QVariant()}, {"upgrade", QStringLiteral("9001"), QStringLiteral("pending")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context->operations.clear();
        PaymentPendingPage page(PendingPayment(Json{{"oid", "o/1&x"}, {"payurl", "https://p"}}, false, c.fromOid),
                                PaymentPendingPage::Options{false});
        EXPECT_EQ(page.inquiryLink(), QStringLiteral("https://help.example.org/orders?oid=o%2F1%26x"));
        EXPECT_FALSE(page.findChild<QLabel*>(QStringLiteral("payment_countdown"))) << "no expire, no countdown";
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
    for (const bool fromLink : {false, true}) {
        SCOPED_TRACE(fromLink);
        PendingPayment qr(Json{{"oid", "1"}, {"payurl", "https://pay.example.org/x"}, {"method", "qrpay"}, {"expire", "15"}}, true);
        qr.fromLink = fromLink;
        PaymentPendingPage qrPage(qr, PaymentPendingPage::Options{false});
        EXPECT_EQ(qrPage.findChild<QLabel*>(QStringLiteral("payment_qr_code")) != nullptr, !fromLink);
        PendingPayment usdt(Json{{"oid", "2"}, {"payurl", "TXaddress"}, {"method", "usdt"}, {"amount", "1234567"}}, false);
        usdt.fromLink = fromLink;
        PaymentPendingPage usdtPage(usdt, PaymentPendingPage::Options{false});
        const auto* amount = usdtPage.findChild<QLabel*>(QStringLiteral("payment_usdt_amount"));
        EXPECT_EQ(amount != nullptr, !fromLink);
        if (amount) {
            EXPECT_EQ(amount->text(), QStringLiteral("1.234567 USDT"));
        }
        EXPECT_EQ(usdtPage.findChild<QLabel*>(QStringLiteral("payment_usdt_address")) != nullptr, !fromLink);
    }
    // The numbered alert of a QR payment sits at the start edge.
    PaymentPendingPage qrPage(PendingPayment(Json{{"oid", "1"}, {"payurl", "https://p/x"}, {"method", "qrpay"}}, true),
                              PaymentPendingPage::Options{false});
    const auto* alert = qrPage.findChild<QLabel*>(QStringLiteral("payment_alert"));
    ASSERT_NE(alert, nullptr);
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
    const Case cases[] = {
        {"success", QStringLiteral("success"), std::nullopt, QStringLiteral("https://help.example.org/x"), true, false},
        {"success said false", QStringLiteral("success"), false, QStringLiteral("https://help.example.org/x"), false, true},
        {"no status", std::nullopt, std::nullopt, QStringLiteral("https://help.example.org/x"), false, true},
        {"no link", QStringLiteral("pending"), std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaymentResultPage page(PaymentResultArgs(c.link, c.status, c.success));
        settle();
        waitUntil([&] { return !launcher->asked.isEmpty() || !c.inquiry; }, 2000);
        settle();
        auto* inquiry = page.findChild<QPushButton*>(QStringLiteral("payment_inquiry_button"));
        EXPECT_EQ(inquiry && !inquiry->isHidden(), c.inquiry);
        EXPECT_EQ(page.args().succeeded(), c.succeeded);
        const QString message = page.findChild<QLabel*>(QStringLiteral("payment_result_msg"))->text();
        EXPECT_EQ(message, translated(c.succeeded || c.status == QStringLiteral("success") ? QStringLiteral("payment_success_msg")
                                      : c.status == QStringLiteral("pending")               ? QStringLiteral("payment_pending_msg")
                                                                                            : QStringLiteral("payment_not_receive_msg")));
        launcher->asked.clear();
    }
}

}  // namespace
}  // namespace app::testing
