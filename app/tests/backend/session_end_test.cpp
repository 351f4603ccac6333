// The common error handler and the end of a rejected session, with the
// rejections coming from testing/backend over real HTTPS.
#include "backend/session_end.h"

#include "backend_fixture.h"

#include "backend/api_exception.h"
#include "backend/message_exception.h"
#include "foundation/locale_model.h"

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace app {
namespace {

// Stands in for the signed-in user: it keeps the argument of each signOut and reports itself
// signed out from then on, so a test can tell both how often and in which way the session was
// ended.
class FakeSessionUser final : public SessionUser {
public:
    bool isSignedIn() const override { return signedIn; }
    QCoro::Task<> signOut(bool keepServerSession) override
    {
        signOuts.push_back(keepServerSession);
        signedIn = false;
        co_return;
    }
    void notifyListeners() override { ++notifications; }

    bool signedIn = true;
    std::vector<bool> signOuts;
    int notifications = 0;
};

// The dialog stays open until the test closes it, as a user would.
class FakeSessionScreens final : public SessionEndScreens {
public:
    bool hasMountedContext() const override { return mounted; }
    QCoro::Task<> showSessionEndedDialog() override
    {
        ++dialogs;
        // The count goes up before this suspension, so a test can see the dialog as open while the
        // session end is still waiting for it. The coroutine resumes when the timer fires.
        co_await qCoro(&closer, &QTimer::timeout);
    }
    void returnHome() override { ++homeReturns; }

    bool mounted = true;
    int dialogs = 0;
    int homeReturns = 0;
    // Nothing in the fixture starts this timer; a test that wants the dialog closed has to start
    // it.
    QTimer closer;
};

class SessionEndTest : public testing::BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        model.loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        session = std::make_unique<SessionEnd>(user, screens, std::chrono::milliseconds(1));
    }

    // The error of a message request with a token the backend does not know.
    QCoro::Task<Json> unknownTokenError()
    {
        RequestOptions options;
        options.params = Json{{"token", "expired-token"}};
        // The rejection comes back as an answer with an "error" entry, not as an exception, so the
        // caller wraps it in an ApiException itself.
        const ApiResult answer = co_await client->request(QStringLiteral("/api/v3/in-app-message/get"), options);
        const Json& result = answer.map();
        EXPECT_TRUE(result.contains("error")) << result.dump();
        co_return result.value("error", Json());
    }

    // The error of a request that the backend rejects with `message`.
    std::exception_ptr rejected(const char* message)
    {
        const Json error{{"code", 401}, {"reason", message}, {"message", message}};
        // The override has to be queued before the request goes out, since it is what the server
        // answers that request with.
        backend().server->pushOverride("/api/v3/in-app-message/get",
                                       testing::overrideWith(401, Json{{"error", error}}.dump()));
        const Json result = run(client->request(QStringLiteral("/api/v3/in-app-message/get"))).map();
        EXPECT_TRUE(result.contains("error")) << result.dump();
        return std::make_exception_ptr(ApiException(result["error"], client->requestLocale()));
    }

    LocaleModel model;
    // The fixture keeps its own pointers to the fakes it shares with the session, so the tests can
    // change and inspect them while the session uses them.
    std::shared_ptr<FakeSessionUser> user = std::make_shared<FakeSessionUser>();
    std::shared_ptr<FakeSessionScreens> screens = std::make_shared<FakeSessionScreens>();
    std::unique_ptr<SessionEnd> session;
    std::vector<std::optional<QString>> callbackMessages;
    ErrorCallback callback = [this](std::exception_ptr error) { callbackMessages.push_back(errorMessageOf(error)); };
};

TEST_F(SessionEndTest, TwoConcurrentInvalidTokensGiveOneDialogAndOneSignOut)
{
    // Both requests are in flight together; each is handled as it fails.
    const auto failAndHandle = [this]() -> QCoro::Task<> {
        const Json error = co_await unknownTokenError();
        handleError(model, std::make_exception_ptr(ApiException(error, client->requestLocale())), callback,
                    session.get());
    };
    // A QCoro task runs as soon as it is called, up to its first suspension. Both requests are
    // therefore sent before either one is waited for.
    auto first = failAndHandle();
    auto second = failAndHandle();
    run(std::move(first));
    run(std::move(second));
    EXPECT_TRUE(session->guardOn());
    // The dialog is opened while the event loop turns, so its count is waited for and not read at
    // once.
    ASSERT_TRUE(waitUntil([this] { return screens->dialogs == 1; }));
    // A third rejection while the dialog is up changes nothing either.
    handleError(model, rejected("invalid user"), callback, session.get());

    bool ended = false;
    // Connected before the timer is started, so the signal cannot be missed.
    QObject::connect(session.get(), &SessionEnd::ended, [&ended] { ended = true; });
    screens->closer.setSingleShot(true);
    screens->closer.start(0);
    ASSERT_TRUE(waitUntil([&ended] { return ended; }));
    EXPECT_EQ(screens->dialogs, 1);
    // One entry means one sign-out for three rejections, and its value true is the
    // keepServerSession argument.
    EXPECT_EQ(user->signOuts, std::vector<bool>{true});
    EXPECT_EQ(screens->homeReturns, 1);
    EXPECT_FALSE(session->guardOn());
    EXPECT_TRUE(callbackMessages.empty());
}

TEST_F(SessionEndTest, InvalidUserWhileNobodyIsSignedInGoesToTheCallback)
{
    // With nobody signed in there is no session to end, so the same "invalid user" text that opens
    // the dialog elsewhere is handed on as an ordinary error.
    user->signedIn = false;
    handleError(model, rejected("invalid user"), callback, session.get());
    ASSERT_EQ(callbackMessages.size(), 1u);
    EXPECT_EQ(callbackMessages[0], QStringLiteral("invalid user"));
    EXPECT_EQ(screens->dialogs, 0);
    EXPECT_TRUE(user->signOuts.empty());
}

TEST_F(SessionEndTest, ErrorsWithoutAMessageBecomeTheUnexpectedErrorText)
{
    const QString unexpected = translateKey(model, QStringLiteral("unexpected_error"));
    // Four ways to have no usable message: the field is absent, it is a number, the exception is
    // of a foreign type, or the text is a null string.
    const std::vector<std::exception_ptr> errors = {
        std::make_exception_ptr(ApiException(Json{{"code", 500}, {"reason", "no message"}}, client->requestLocale())),
        std::make_exception_ptr(ApiException(Json{{"message", 42}}, client->requestLocale())),
        std::make_exception_ptr(std::runtime_error("not a service error")),
        std::make_exception_ptr(MessageException(QString())),
    };
    for (const std::exception_ptr& error : errors) {
        std::exception_ptr handed;
        handleError(
            model, error, [&handed](std::exception_ptr replaced) { handed = replaced; }, session.get());
        ASSERT_NE(handed, nullptr);
        // The handler replaces the error instead of passing it on: even the ApiException and the
        // runtime_error arrive as a MessageException.
        EXPECT_THROW(std::rethrow_exception(handed), MessageException);
        EXPECT_EQ(errorMessageOf(handed), unexpected);
    }
}

TEST_F(SessionEndTest, OtherErrorsAndRejectionsWithoutANavigatorReachTheCallback)
{
    // This text does not reject the session, so it reaches the callback although a user is signed
    // in and a screen is mounted.
    handleError(model, rejected("not enough points"), callback, session.get());
    // Without a mounted context no dialog can be shown; the rejection then goes to the callback
    // and the guard stays off.
    screens->mounted = false;
    handleError(model, rejected("invalid token"), callback, session.get());
    EXPECT_EQ(
        callbackMessages,
        (std::vector<std::optional<QString>>{QStringLiteral("not enough points"), QStringLiteral("invalid token")}));
    EXPECT_FALSE(session->guardOn());
}

}  // namespace
}  // namespace app
