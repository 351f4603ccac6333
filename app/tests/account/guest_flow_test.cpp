// The guest flow against testing/backend in-process over HTTPS, on a screen
// that records what it is asked to show.
#include "account/guest/guest_flow.h"

#include "account_fixture.h"

#include "backend/message_exception.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/secure_settings.h"
#include "foundation/settings_store.h"

#include "device_signature.h"

#include <QMap>

namespace app {
namespace {

using testing::AccountFixture;

// Screen double that appends a short word to `seen` for what it is asked to show, so a test can
// compare a whole run with one ordered list. The slot overlay is kept as a flag instead, and
// opening or closing it adds nothing to those lists. The dialog coroutines contain no co_await, so
// they finish without waiting for a user.
class RecordingGuestScreen final : public GuestScreen {
public:
    bool isShown() const override { return shown; }
    void showLoading() override { seen.append(QStringLiteral("loading")); }
    void hideLoading() override { seen.append(QStringLiteral("loaded")); }
    void openSlotOverlay() override { slotOpen = true; }
    void closeSlotOverlay() override { slotOpen = false; }
    bool slotOverlayOpen() const override { return slotOpen; }
    // The answer is taken from `offerAnswer`, which a test sets before the flow runs. Left at its
    // default it leads to no guest request, which the gate test relies on.
    QCoro::Task<DialogAnswer> showOfferDialog() override
    {
        seen.append(QStringLiteral("offer"));
        co_return offerAnswer;
    }
    // append() returns void, so co_return may take it directly: the entry is added, then the
    // coroutine ends without a value.
    QCoro::Task<> showAccountRequiredDialog() override { co_return seen.append(QStringLiteral("account_required")); }
    QCoro::Task<> showGuestStatusDialog() override { co_return seen.append(QStringLiteral("guest_status")); }
    QCoro::Task<> showGuestModeOffDialog() override { co_return seen.append(QStringLiteral("off")); }
    QCoro::Task<> showGuestSuccessDialog() override { co_return seen.append(QStringLiteral("success")); }
    // The message becomes part of the entry, so comparing lists also checks the exact text a user
    // would read.
    QCoro::Task<> showGuestFailedDialog(QString message) override
    {
        co_return seen.append(QStringLiteral("failed: ") + message);
    }
    void openAccountPage(const QString& route) override { seen.append(QStringLiteral("open ") + route); }
    QCoro::Task<> toggleConnection() override { co_return seen.append(QStringLiteral("connect")); }

    bool shown = true;
    bool slotOpen = false;
    DialogAnswer offerAnswer;
    QStringList seen;
};

class GuestFlowTest : public AccountFixture {
protected:
    // The hooks and the device identity are filled in before makeModel(), so they are ready for
    // whatever the model reads from then on.
    void SetUp() override
    {
        AccountFixture::SetUp();
        // The reprobe argument is written into the entry, so a plain reload cannot pass for one
        // that probes again. This hook and the next share `nodeSteps`, which makes their relative
        // order testable.
        hooks.reloadNodeList = [this](bool reprobe) -> QCoro::Task<> {
            nodeSteps.append(reprobe ? QStringLiteral("reload reprobe") : QStringLiteral("reload"));
            co_return;
        };
        hooks.pickFirstFreeRegion = [this]() -> QCoro::Task<> {
            nodeSteps.append(QStringLiteral("pick free"));
            co_return;
        };
        // The id here must equal the "1526" signed in signatureOfTestDevice(), because the backend
        // refuses a signature that does not fit the device.
        vpn->readIdentity = {QStringLiteral("1526"), signatureOfTestDevice()};
        makeModel();
    }

    // Builds a new flow over the current model, the shared settings and the one recording screen.
    // The model goes in as a raw pointer, so after another makeModel() a test has to call this
    // again instead of using an earlier flow.
    std::shared_ptr<GuestFlow> makeFlow()
    {
        GuestFlowServices services;
        services.model = model.get();
        services.settings = settings;
        // Looks the key up at call time, so a test can change `config` after the flow exists.
        // Values arrive as JSON strings, "true" and not a boolean, and a missing key gives
        // nullopt.
        services.configValue = [this](const QString& key) -> std::optional<Json> {
            if (!config.contains(key))
                return std::nullopt;
            return Json(config.value(key).toStdString());
        };
        // Counts the refresh and leaves `config` as it is, so the flow sees the same values before
        // and after.
        services.refreshConfig = [this]() -> QCoro::Task<> {
            ++configRefreshes;
            co_return;
        };
        services.prepareContent = [this](const QString& placement) { prepared.append(placement); };
        services.logEvent = [this](const QString& name, const Json& parameters) {
            logged.push_back(Json{{"name", name.toStdString()}, {"parameters", parameters}});
        };
        return GuestFlow::create(std::move(services), screen);
    }

    // A missing setting reads as false, the same as one stored as false.
    bool guestSetting() const { return settings->getBool(QStringLiteral("guest")).value_or(false); }
    // Counts requests that reached the backend, refused ones included, over the whole test.
    // Clearing the screen does not reset it.
    qsizetype guestRequests() const { return qsizetype(backend().logOf("/api/v3/guest/get").size()); }

    // Signs the identity the way the backend expects for this machine. Device name, model and OS
    // version are lower-cased first, while "1526", "apple" and "Brask" go in as written.
    static QString signatureOfTestDevice()
    {
        const auto keys = backend::EngineKeys::load(BACKEND_ENGINE_CONFIG_FILE);
        const AppContext& context = AppContext::instance();
        return QString::fromStdString(backend::deviceSignature(keys, "1526",
                                                               {context.deviceName().toLower().toStdString(), "apple",
                                                                context.deviceModel().toLower().toStdString(),
                                                                context.osVersion().toLower().toStdString(), "Brask"}));
    }
    // Translates through the app's current locale, so expected texts follow the language in use
    // and are not fixed strings.
    static QString text(const char* key)
    {
        return translateKey(AppModels::instance().locale(), QString::fromLatin1(key));
    }

    std::shared_ptr<RecordingGuestScreen> screen = std::make_shared<RecordingGuestScreen>();
    // Guest mode starts switched on, with no value for the repeat key.
    QMap<QString, QString> config{{QStringLiteral("guest_mode_status"), QStringLiteral("true")}};
    int configRefreshes = 0;
    QStringList prepared;
    QStringList nodeSteps;
    std::vector<Json> logged;
};

// Which dialog the connect and log-in buttons lead to, before any request.
TEST_F(GuestFlowTest, TheGateOffersAGuestSessionOnlyWhileAllowed)
{
    struct Case {
        const char* name;
        const char* status;
        const char* repeat;
        bool used;
        bool guestRecord;
        bool fromConnect;
        const char* shown;
        // Also decides whether the loading pair is expected: 1 means "loading", "loaded" and then
        // the dialog, 0 means the dialog alone.
        int refreshes;
    };
    // With the status on, an unused device gets the offer, and so does a used one when repeats are
    // on. Otherwise a used device with a guest record gets "guest_status" from the log-in button
    // but "account_required" from the connect button. With the status off the config is not
    // refreshed, and repeats being on does not bring the offer back.
    const Case cases[] = {
        {"never used", "true", "false", false, false, false, "offer", 1},
        {"never used, flag as 1", "1", "off", false, false, true, "offer", 1},
        {"used, repeats on", "TRUE", "on", true, true, false, "offer", 1},
        {"used, guest record, log-in button", "true", "false", true, true, false, "guest_status", 1},
        {"used, guest record, connect button", "true", "false", true, true, true, "account_required", 1},
        {"used, no record", "true", "false", true, false, false, "account_required", 1},
        {"off with repeats on", "false", "true", false, true, false, "account_required", 0},
        {"off, guest record", "no", "false", true, true, false, "guest_status", 0},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        config = {{QStringLiteral("guest_mode_status"), QString::fromLatin1(given.status)},
                  {QStringLiteral("guest_mode_repeat_status"), QString::fromLatin1(given.repeat)}};
        settings->setBool(QStringLiteral("guest"), given.used);
        // The plan ends in 2099, so the record counts as having time left. Rows without a record
        // pass nullopt, which clears the user left by the row before.
        model->setUser(given.guestRecord ? std::optional<User>(User::fromGuest(Json::parse(R"({"guest":
            {"token":{"token":"g","uid":"g1","roles":"guest"},"access":{"oid":"o","type":"free","end":"2099-01-01 00:00:00","flow":1}}})")))
                                         : std::nullopt);
        screen->seen.clear();
        configRefreshes = 0;
        run(makeFlow()->offerGuestMode(given.fromConnect));
        const QString shown = QString::fromLatin1(given.shown);
        const QStringList expected = given.refreshes
            ? QStringList{QStringLiteral("loading"), QStringLiteral("loaded"), shown}
            : QStringList{shown};
        EXPECT_EQ(screen->seen, expected);
        EXPECT_EQ(configRefreshes, given.refreshes);
    }
    // Checked once after the loop, so it covers all the rows: showing the offer alone must not
    // contact the backend.
    EXPECT_EQ(guestRequests(), 0);
}

// The offer's "guest" takes a session from the backend once; the device
// stays a guest in a new model (a restart), and a second grant is refused.
TEST_F(GuestFlowTest, AGrantedGuestStaysAGuestAndASecondGrantIsRefused)
{
    screen->offerAnswer = QStringLiteral("guest");
    const auto flow = makeFlow();
    run(flow->pressLogin());
    // The grant may still be in progress when pressLogin() finishes, so the test waits for the
    // last dialog before checking anything else. On a timeout the entries seen so far are printed.
    ASSERT_TRUE(waitUntil([this] { return screen->seen.contains(QStringLiteral("success")); }))
        << screen->seen.join(", ").toStdString();
    EXPECT_EQ(screen->seen,
              (QStringList{QStringLiteral("loading"), QStringLiteral("loaded"), QStringLiteral("offer"),
                           QStringLiteral("success")}));
    EXPECT_FALSE(screen->slotOpen);
    EXPECT_EQ(prepared, QStringList{QStringLiteral("guest")});
    // The node list has to be reloaded before a free region is picked from it.
    EXPECT_EQ(nodeSteps, (QStringList{QStringLiteral("reload reprobe"), QStringLiteral("pick free")}));
    EXPECT_TRUE(guestSetting());
    EXPECT_EQ(model->userStatus(), QStringLiteral("guest"));
    // The stored token must match the one in use, since the restart below restores the guest from
    // this record.
    EXPECT_EQ(secure_->readJson(QStringLiteral("user")).value_or(Json())["token"], model->token().toStdString());
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), (Json{{"name", "guest_mode"}, {"parameters", {{"value", 1}}}}));

    // A restart: the stored guest record is current again, with plan time
    // left, so the log-in button shows the guest's status.
    makeModel();
    EXPECT_EQ(model->userStatus(), QStringLiteral("guest"));
    screen->seen.clear();
    // No "loading" entry appears although the config still says "true": for a current guest,
    // pressLogin() reaches the status dialog without the refresh that offerGuestMode() makes.
    run(makeFlow()->pressLogin());
    EXPECT_EQ(screen->seen, QStringList{QStringLiteral("guest_status")});

    // The backend grants one session per device, even when the setting is gone.
    settings->remove(QStringLiteral("guest"));
    screen->seen.clear();
    // Called directly, this passes by the offer, and with the setting removed the refusal has to
    // come from the backend. That is why the request count below is 2.
    run(makeFlow()->startGuestSession(false));
    EXPECT_EQ(screen->seen, QStringList{QStringLiteral("failed: ") + text("guest_mode_limit_reached")});
    EXPECT_TRUE(guestSetting()) << "\"over limit guest\" marks the device as used";
    EXPECT_EQ(logged.back()["parameters"], (Json{{"value", 0}, {"type", "over limit guest"}}));
    EXPECT_EQ(guestRequests(), 2);
}

// From the connect button the node list is reloaded before connecting, and
// no success dialog is shown.
TEST_F(GuestFlowTest, AGrantFromTheConnectButtonConnects)
{
    run(makeFlow()->startGuestSession(true));
    ASSERT_TRUE(waitUntil([this] { return screen->seen.contains(QStringLiteral("connect")); }));
    // Starting the session directly skips the gate, so "connect" must be the sole entry, with
    // neither a loading pair nor a success dialog.
    EXPECT_EQ(screen->seen, QStringList{QStringLiteral("connect")});
    EXPECT_EQ(nodeSteps, (QStringList{QStringLiteral("reload reprobe"), QStringLiteral("pick free")}));
}

// Both tasks are created before either is awaited. A QCoro task starts running when it is called,
// so the second choice arrives while the first is under way and must not send a request of its
// own.
TEST_F(GuestFlowTest, TwoQuickChoicesSendOneRequest)
{
    const auto flow = makeFlow();
    QCoro::Task<> first = flow->startGuestSession(false);
    QCoro::Task<> second = flow->startGuestSession(false);
    run(std::move(first));
    // The second task is run to its end too, so the request count is taken after both calls have
    // finished.
    run(std::move(second));
    ASSERT_TRUE(waitUntil([this] { return screen->seen.contains(QStringLiteral("success")); }));
    EXPECT_EQ(guestRequests(), 1);
}

// A forged device signature is refused without marking the device, and
// guest mode switched off meanwhile sends nothing.
TEST_F(GuestFlowTest, RefusalsLeaveTheDeviceUnmarked)
{
    // The id stays the right one and just the signature differs, so the refusal comes from the
    // signature check.
    vpn->readIdentity = {QStringLiteral("1526"), QStringLiteral("0123456789abcdef0123456789abcdef")};
    run(makeFlow()->startGuestSession(false));
    EXPECT_EQ(screen->seen, QStringList{QStringLiteral("failed: ") + text("guest_mode_limit_reached")});
    // The user reads the same text as for a used-up limit, but the device stays unmarked, so the
    // text alone does not tell the two refusals apart.
    EXPECT_FALSE(guestSetting());
    EXPECT_FALSE(model->current().has_value());
    EXPECT_FALSE(screen->slotOpen);

    config[QStringLiteral("guest_mode_status")] = QStringLiteral("false");
    screen->seen.clear();
    run(makeFlow()->startGuestSession(false));
    EXPECT_EQ(screen->seen, QStringList{QStringLiteral("off")});
    // The single request is the forged one above; the run with guest mode off added none.
    EXPECT_EQ(guestRequests(), 1);
}

// Reasons are matched whole, with case and spaces counting. "over limit guest" gives the limit
// text and marks the device, while "Over limit guest" or a trailing space makes it an unknown
// reason, shown as received and without a mark. An empty reason has nothing to show, so it falls
// back to the "unexpected_error" text.
TEST_F(GuestFlowTest, RefusalTextsByTheWholeReason)
{
    struct Case {
        const char* reason;
        const char* key;  // nullptr: the reason itself
        bool markUsed;
    };
    const Case cases[] = {
        {"not connect redis", "guest_mode_off_msg", false},
        {"not found pid", "guest_mode_off_msg", false},
        {"record not found", "guest_mode_off_msg", false},
        {"invalid client ip", "guest_mode_limit_reached", false},
        {"invalid request", "guest_mode_limit_reached", false},
        {"over limit guest", "guest_mode_limit_reached", true},
        {"Over limit guest", nullptr, false},
        {"over limit guest ", nullptr, false},
        {"", "unexpected_error", false},
    };
    for (const Case& given : cases) {
        const GuestFailure failure = guestFailureFor(QString::fromLatin1(given.reason));
        EXPECT_EQ(failure.text, given.key ? text(given.key) : QString::fromLatin1(given.reason)) << given.reason;
        EXPECT_EQ(failure.markUsed, given.markUsed) << given.reason;
    }
}

}  // namespace
}  // namespace app
