// The code, sign-up, password and contact requests and the account
// deletion against testing/backend: what goes out, which checks refuse
// before anything is sent, how each refusal reads, and how the model keeps
// these steps in order with a status refresh.
#include "account_fixture.h"

#include "backend/config_service.h"
#include "backend/message_exception.h"
#include "foundation/app_context.h"
#include "foundation/secure_settings.h"

namespace app {
namespace {

using testing::AccountFixture;
using testing::overrideWith;

const QString aliceToken = QStringLiteral("test-token-alice-0001");

// Turns steps that report through callbacks into a single text, so a table can list the expected
// outcome of each row. The helpers all work on the model made in SetUp and need no call to
// makeModel in the tests.
class CodeRequestsTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // The machine facts live in the application-wide context, and a sign-up is refused when
        // the first value is false. They are set here and again in TearDown, so the virtual
        // machine test cannot affect the cases after it.
        AppContext::instance().setMachine(true, QStringLiteral("0"));
        makeModel();
    }
    void TearDown() override
    {
        AppContext::instance().setMachine(true, QStringLiteral("0"));
        AccountFixture::TearDown();
    }
    // The latest code the backend sent to `contact`.
    static QString codeSentTo(const QString& contact)
    {
        const Json sent = Json::parse(backend().server->outbox());
        // The loop runs to the end of the outbox without stopping at a match, so a later code for
        // the same contact replaces an earlier one. If nothing was sent to the contact the result
        // is empty.
        QString code;
        for (const Json& entry : sent)
            if (entry["contact"] == contact.toStdString())
                code = QString::fromStdString(entry["code"].get<std::string>());
        return code;
    }
    // The message a failing step gave, "ok" when it succeeded.
    template <typename Start>
    QString outcomeOf(Start start)
    {
        // Starts with a text no step can produce. A step that ends without calling back shows up
        // as "(no callback)" in the failed comparison, and an error without a message as "(none)".
        QString outcome = QStringLiteral("(no callback)");
        run(start([&outcome] { outcome = QStringLiteral("ok"); },
                  [&outcome](std::exception_ptr error) {
                      outcome = errorMessageOf(error).value_or(QStringLiteral("(none)"));
                  }));
        return outcome;
    }
    QString sendCode(const QString& contact, const QString& flow, std::optional<QString> kind)
    {
        // The callbacks from outcomeOf take no value on success, while the model passes its answer
        // along. The small wrapper drops that answer, and signUp does the same with the user.
        return outcomeOf([&](auto ok, auto failed) {
            return model->sendVerificationCode(
                contact, flow, kind, false, [ok](const Json&) { ok(); }, failed);
        });
    }
    QString signUp(SignUpForm form)
    {
        return outcomeOf([&](auto ok, auto failed) {
            return model->signUp(
                form, [ok](const User&) { ok(); }, failed);
        });
    }
    // The default code has the six digits the local check asks for, so a form built from it alone
    // gets past that check. A test that needs the backend to accept the form passes the code that
    // was really sent.
    SignUpForm formFor(const QString& contact, const QString& code = QStringLiteral("123456"))
    {
        SignUpForm form;
        form.contact = contact;
        form.kind = QStringLiteral("email");
        form.code = code;
        form.password = QStringLiteral("secret-1");
        return form;
    }
    // Reads the last logged request of the path, so at least one must have been sent before; an
    // empty log has no last entry.
    static Json lastParams(const char* path) { return backend().logOf(path).back()["params"]; }
};

TEST_F(CodeRequestsTest, LengthsAndTheLocalChecksOfTheCodeAndTheSignUp)
{
    const QString five = QStringLiteral("a@b.c");  // 5
    const QString six = QStringLiteral("ab@c.d");  // 6
    // 26 letters and the 6 characters of "@b.org" make 32, the longest accepted contact; one more
    // letter in front makes the 33 that is refused.
    const QString thirtyTwo = QString(26, QLatin1Char('a')) + QStringLiteral("@b.org");
    const QString thirtyThree = QLatin1Char('a') + thirtyTwo;
    const struct {
        const char* name;
        QString contact;
        const char* outcome;
    } sends[] = {
        {"5 characters", five, "The account must have 6 to 32 characters."},
        {"6 characters", six, "ok"},
        {"32 characters", thirtyTwo, "ok"},
        {"33 characters", thirtyThree, "The account must have 6 to 32 characters."},
        {"not an e-mail address", QStringLiteral("someone"), "Please enter a valid e-mail address."},
        {"already taken", QStringLiteral("alice@example.org"), "This e-mail address is already in use."},
    };
    for (const auto& c : sends) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sendCode(c.contact, QStringLiteral("register"), QStringLiteral("email")),
                  QString::fromUtf8(c.outcome));
    }
    EXPECT_EQ(sendCode(QStringLiteral("user;name"), QStringLiteral("register"), QStringLiteral("username")),
              QStringLiteral("The text contains a character that is not allowed."));
    // Three of the seven sends go out: the two contacts at the edges of the length range and the
    // address already taken, which only the backend can know. Both wrong lengths, "someone" and
    // the name with a semicolon stop in the model.
    EXPECT_EQ(backend().logOf("/api/v3/send_verification/signup").size(), 3u) << "only checked contacts go out";

    const struct {
        const char* name;
        QString password;
        QString code;
        const char* outcome;
    } signUps[] = {
        {"5-character password", QStringLiteral("12345"), QStringLiteral("123456"),
         "The password must have 6 to 32 characters."},
        {"33-character password", QString(33, QLatin1Char('p')), QStringLiteral("123456"),
         "The password must have 6 to 32 characters."},
        {"a code with letters", QStringLiteral("secret-1"), QStringLiteral("12a456"),
         "The verification code is not valid."},
        {"no code", QStringLiteral("secret-1"), QString(), "Please fill in the account, the code and the password."},
    };
    for (const auto& c : signUps) {
        SCOPED_TRACE(c.name);
        // Every row starts from a form that is otherwise complete and changes the password and the
        // code, so the message can be traced to the one value that is wrong.
        SignUpForm form = formFor(six);
        form.password = c.password;
        form.code = c.code;
        EXPECT_EQ(signUp(form), QString::fromUtf8(c.outcome));
    }
    EXPECT_TRUE(backend().logOf("/api/v3/user/signup").empty());
}

TEST_F(CodeRequestsTest, APhoneTypedForAPasswordResetGoesOutNormalisedASignUpPhoneAsItIs)
{
    const QString typed = QStringLiteral("+86 138 1234 5678");
    // No kind is given for a password reset. The model works it out from the typed text, which is
    // why the request below carries the type "phone". The sign-up further down states its kind
    // instead.
    EXPECT_EQ(sendCode(typed, QStringLiteral("pass_set"), std::nullopt), QStringLiteral("ok"));
    const Json reset = lastParams("/api/v3/send_verification/password_reset");
    EXPECT_EQ(reset["name"], "8613812345678");
    EXPECT_EQ(reset["type"], "phone");
    EXPECT_EQ(reset["resend"], false);
    EXPECT_EQ(reset["original_username"], typed.toStdString());

    const QString fresh = QStringLiteral("+86 139 0000 1111");
    // The outcome is left unchecked because this step is about the request: the name has to keep
    // its plus sign and blanks, and no original is sent beside it.
    sendCode(fresh, QStringLiteral("register"), QStringLiteral("phone"));
    const Json signUp = lastParams("/api/v3/send_verification/signup");
    EXPECT_EQ(signUp["name"], fresh.toStdString()) << "a sign-up never normalises";
    EXPECT_EQ(signUp["type"], "phone");
    EXPECT_FALSE(signUp.contains("original_username"));

    EXPECT_EQ(sendCode(typed, QStringLiteral("pass_set"), std::nullopt), QStringLiteral("over limit"))
        << "the resend refusal is shown as the server words it";
}

TEST_F(CodeRequestsTest, AUserNamesPictureIsKeptUnderTheContactAsTyped)
{
    // The map of pictures outlives a single model, so entries left by other cases would upset the
    // size check at the end.
    verificationImages().clear();
    EXPECT_EQ(sendCode(QStringLiteral("picture_user"), QStringLiteral("register"), QStringLiteral("username")),
              QStringLiteral("ok"));
    EXPECT_TRUE(verificationImages().value(QStringLiteral("picture_user")).startsWith(QStringLiteral("iVBOR")))
        << "a base64 PNG";
    sendCode(QStringLiteral("someone@example.org"), QStringLiteral("register"), QStringLiteral("email"));
    EXPECT_EQ(verificationImages().size(), 1) << "an answer without a picture keeps the map";
}

TEST_F(CodeRequestsTest, ASignUpSendsWhatItHasCutsLongTextsAndSignsIn)
{
    const QString contact = QStringLiteral("fresh@example.org");
    ASSERT_EQ(sendCode(contact, QStringLiteral("register"), QStringLiteral("email")), QStringLiteral("ok"));
    // 250 characters here and 201 for the channel below are both cut to 200. The second is just
    // one over the limit and shows that the cut falls exactly there.
    AppContext::instance().setSourceId(QString(250, QLatin1Char('s')));
    // The model asks the VPN side for the current address and sends it as "ip" with the sign-up.
    vpn->ip = QStringLiteral("203.0.113.7");
    SignUpForm form = formFor(contact, codeSentTo(contact));
    form.signupChannel = QString(201, QLatin1Char('c'));
    EXPECT_EQ(signUp(form), QStringLiteral("ok"));
    const Json sent = lastParams("/api/v3/user/signup");
    EXPECT_EQ(sent["src"], std::string(200, 's'));
    EXPECT_EQ(sent["signupChannel"], std::string(200, 'c'));
    EXPECT_EQ(sent["ip"], "203.0.113.7");
    EXPECT_FALSE(sent.contains("invitation_code")) << "no referral code typed";
    EXPECT_FALSE(sent.contains("newsletter")) << "the newsletter box cleared";
    EXPECT_TRUE(model->isSignedIn());
    EXPECT_EQ(model->name(), contact);
    EXPECT_EQ(model->userStatus(), QStringLiteral("new"));
    // The source id belongs to the application-wide context, so the long text is taken out again
    // before the second sign-up and for the tests that follow.
    AppContext::instance().setSourceId(QStringLiteral("brask"));

    const QString second = QStringLiteral("second@example.org");
    ASSERT_EQ(sendCode(second, QStringLiteral("register"), QStringLiteral("email")), QStringLiteral("ok"));
    form = formFor(second, codeSentTo(second));
    form.referral = QStringLiteral("1001");
    form.newsletter = true;
    EXPECT_EQ(signUp(form), QStringLiteral("ok"));
    // The optional fields are sent only when the form has them: the first sign-up lacked both
    // keys, this one carries the referral under "invitation_code" and the ticked box as the number
    // 1.
    EXPECT_EQ(lastParams("/api/v3/user/signup")["invitation_code"], "1001");
    EXPECT_EQ(lastParams("/api/v3/user/signup")["newsletter"], 1);
}

TEST_F(CodeRequestsTest, RefusalsOfTheSignUpAndThePasswordSet)
{
    const QString contact = QStringLiteral("refused@example.org");
    ASSERT_EQ(sendCode(contact, QStringLiteral("register"), QStringLiteral("email")), QStringLiteral("ok"));
    const QString code = codeSentTo(contact);
    // Picks a code that differs from the one sent even if that happens to be "111111". Both
    // candidates have six digits, so the refusal comes from the backend and not from the local
    // check.
    const QString wrong = code == QLatin1String("111111") ? QStringLiteral("222222") : QStringLiteral("111111");
    SignUpForm unknownReferral = formFor(contact, code);
    unknownReferral.referral = QStringLiteral("nobody");
    // The order matters. The wrong code and the unknown referral must leave the sent code usable,
    // since the third attempt has to fail for its age alone.
    EXPECT_EQ(signUp(formFor(contact, wrong)), QStringLiteral("The verification code is not valid."));
    EXPECT_EQ(signUp(unknownReferral), QStringLiteral("The referral code is not valid."));
    // Moves the backend's clock 601 seconds ahead, which is past the life of a code sent a moment
    // ago, so the test does not have to wait.
    backend().server->setClockOffset(601);
    EXPECT_EQ(signUp(formFor(contact, code)), QStringLiteral("The verification code has expired."));

    // The same server word on a password set is shown as it came.
    backend().server->setClockOffset(0);
    // The clock is back in place before this code is made. Sent under the shifted clock, it would
    // not have aged after the second shift.
    ASSERT_EQ(sendCode(QStringLiteral("alice@example.org"), QStringLiteral("pass_set"), std::nullopt),
              QStringLiteral("ok"));
    const QString aliceCode = codeSentTo(QStringLiteral("alice@example.org"));
    backend().server->setClockOffset(601);
    const QString outcome = outcomeOf([&](auto ok, auto failed) {
        return model->setPassword(
            QStringLiteral("alice@example.org"), aliceCode, QStringLiteral("renewed-1"), [ok](const User&) { ok(); },
            failed);
    });
    // The sign-up turns this refusal into its own sentence, as checked above, whereas here the
    // backend's words pass through unchanged.
    EXPECT_EQ(outcome, QStringLiteral("expired code"));
    // The backend is shared between the tests, so a shifted clock must not stay behind.
    backend().server->setClockOffset(0);
}

TEST_F(CodeRequestsTest, OnAVirtualMachineTheSignUpIsRefusedBeforeAnyRequest)
{
    const struct {
        const char* name;
        const char* code;
        const char* outcome;
    } cases[] = {
        {"hypervisor unknown", "0", "Accounts cannot be created on a virtual machine."},
        {"kvm", "3", "Accounts cannot be created on this virtual machine (type 3)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // False marks the machine as virtual. With the code "0" the message names no type, while
        // "3" is put into the sentence. The form itself is complete, so the machine alone causes
        // the refusal.
        AppContext::instance().setMachine(false, QString::fromLatin1(c.code));
        EXPECT_EQ(signUp(formFor(QStringLiteral("vm@example.org"))), QString::fromUtf8(c.outcome));
    }
    EXPECT_TRUE(backend().logOf("/api/v3/user/signup").empty());
}

TEST_F(CodeRequestsTest, APasswordSetSignsInWithTheNewPassword)
{
    ASSERT_EQ(sendCode(QStringLiteral("dave@example.org"), QStringLiteral("pass_set"), std::nullopt),
              QStringLiteral("ok"));
    const QString outcome = outcomeOf([&](auto ok, auto failed) {
        return model->setPassword(
            QStringLiteral("dave@example.org"), codeSentTo(QStringLiteral("dave@example.org")),
            QStringLiteral("dave-new-4"), [ok](const User&) { ok(); }, failed);
    });
    EXPECT_EQ(outcome, QStringLiteral("ok"));
    EXPECT_TRUE(model->isSignedIn());
    EXPECT_EQ(model->name(), QStringLiteral("dave"));
    // Setting the password is followed by a sign-in with the contact the user typed. The name
    // "dave" in the model comes from the backend's answer, not from that text.
    EXPECT_EQ(lastParams("/api/v3/user/signin")["name"], "dave@example.org");
}

TEST_F(CodeRequestsTest, ChecksAndRefusalsOfTheContactAndPasswordChanges)
{
    // The steps below need a signed-in user: the model has to know the current address to say that
    // the new one is the same.
    signInWithToken(aliceToken);
    const QString pass = QStringLiteral("alice-pass-1");
    const auto send = [this](QString contact, QString type, QString password, std::optional<QString> confirmation) {
        return outcomeOf([&](auto ok, auto failed) {
            return model->requestContactCode(contact, type, password, confirmation, {ok, failed, {}});
        });
    };
    const struct {
        const char* name;
        QString contact;
        QString type;
        QString password;
        std::optional<QString> confirmation;
        const char* outcome;
    } sends[] = {
        {"no password", QStringLiteral("new@example.org"), QStringLiteral("email"), QString(), std::nullopt,
         "Please enter the new contact and your password."},
        {"refused character first", QStringLiteral("n;w@example.org"), QStringLiteral("email"), pass, std::nullopt,
         "The text contains a character that is not allowed."},
        {"not an address", QStringLiteral("nowhere"), QStringLiteral("email"), pass, QStringLiteral("nowhere"),
         "Please enter a valid e-mail address."},
        {"confirmation differs in case", QStringLiteral("new@example.org"), QStringLiteral("email"), pass,
         QStringLiteral("New@example.org"), "The two e-mail addresses differ."},
        {"the same address", QStringLiteral("alice@example.org"), QStringLiteral("email"), pass,
         QStringLiteral("alice@example.org"), "This is already your e-mail address."},
        {"a 5-digit phone", QStringLiteral("86138"), QStringLiteral("phone"), pass, std::nullopt,
         "The account must have 6 to 32 characters."},
        {"wrong password", QStringLiteral("new@example.org"), QStringLiteral("email"), QStringLiteral("wrong-1"),
         QStringLiteral("new@example.org"), "The password is incorrect."},
        {"someone else's", QStringLiteral("bob@example.org"), QStringLiteral("email"), pass,
         QStringLiteral("bob@example.org"), "This e-mail address is already in use."},
        {"message service timeout on send", QStringLiteral("8613900000000"), QStringLiteral("phone"), pass,
         std::nullopt, "The verification service did not answer in time. Please try again."},
    };
    for (const auto& c : sends) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(c.contact, c.type, c.password, c.confirmation), QString::fromUtf8(c.outcome));
    }
    // Just the wrong password, the address of another user and the message service timeout got as
    // far as a request.
    EXPECT_EQ(backend().logOf("/api/v3/users/contact/verify/send").size(), 3u);

    const auto confirm = [this](QString code, QString contact, QString type) {
        return outcomeOf([&](auto ok, auto failed) {
            return model->changeContact(code, contact, type, QStringLiteral("alice-pass-1"),
                                        {[ok](const User&) { ok(); }, failed, {}});
        });
    };
    EXPECT_EQ(confirm(QStringLiteral("12x"), QStringLiteral("new@example.org"), QStringLiteral("email")),
              QStringLiteral("The verification code is not valid."));
    EXPECT_EQ(confirm(QStringLiteral("123456"), QStringLiteral("8613900000000"), QStringLiteral("phone")),
              QStringLiteral("sms server timeout"))
        << "the confirm table has no time-out row";
    // "12x" is not a valid code and stops in the model, so only the well-formed "123456" was sent.
    EXPECT_EQ(backend().logOf("/api/v3/users/contact/verify/confirm").size(), 1u);

    const auto change = [this](QString password) {
        return outcomeOf([&](auto ok, auto failed) { return model->changePassword(password, {ok, failed, {}}); });
    };
    EXPECT_EQ(change(pass), QStringLiteral("The new password is the same as the current one."));
    EXPECT_EQ(change(QStringLiteral("a#bcdef")), QStringLiteral("The text contains a character that is not allowed."));
    // A password is not trimmed. Cutting the blanks would store another password than the one
    // typed, and the next sign-in with the typed one would fail.
    EXPECT_EQ(change(QStringLiteral(" blank ")), QStringLiteral("ok"));
    EXPECT_EQ(Json::parse(backend().server->ledgerSnapshot())["users"][0]["password"], " blank ")
        << "sent with its blanks";
}

TEST_F(CodeRequestsTest, AContactChangeShowsOnlyThroughTheRefreshThatFollows)
{
    signInWithToken(aliceToken);
    const QString pass = QStringLiteral("alice-pass-1");
    const QString address = QStringLiteral("alice.new@example.org");
    std::vector<QString> calls;
    run(model->requestContactCode(address, QStringLiteral("email"), pass, address,
                                  {[&calls] { calls.push_back(QStringLiteral("success")); },
                                   {},
                                   [&calls] { calls.push_back(QStringLiteral("done")); }}));
    // The done callback comes before the success callback. A caller that clears its waiting state
    // in the first can rely on that having happened when the second runs.
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("done"), QStringLiteral("success")}));
    std::optional<User> changed;
    run(model->changeContact(codeSentTo(address), address, QStringLiteral("email"), pass,
                             {[&changed](const User& user) { changed = user; }, {}, {}}));
    // The callback gets the user as it stands after the refresh, which is why the new address is
    // in both the passed record and the model's own. The refresh is over by the time the task
    // ends, as the busy check shows.
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->email, address);
    EXPECT_EQ(model->current()->email, address);
    EXPECT_FALSE(model->statusBusy());
}

TEST_F(CodeRequestsTest, StepsStartedDuringARefreshWaitForItAndAlwaysEndInACallback)
{
    signInWithToken(aliceToken);
    // Holds back the next status answer, so the refresh is still running while the three steps are
    // started behind it.
    backend().server->pushOverride("/api/v3/user/get", overrideWith(0, std::nullopt, 800));
    RefreshUserOptions slow;
    startDetached(model->refreshUser(std::move(slow)), QStringLiteral("slow refresh"));
    // The steps may start only once the refresh is known to be running. Otherwise they could go
    // first and the test would show nothing about waiting.
    ASSERT_TRUE(waitUntil([this] { return model->statusBusy(); }));

    QStringList ended;
    // Nothing awaits the three tasks, so their callbacks are the only sign that they ended. No
    // code was sent for these contacts, which means each must fail, and therefore only the error
    // callbacks are set.
    startDetached(
        model->changeContact(QStringLiteral("123456"), QStringLiteral("x@example.org"), QStringLiteral("email"),
                             QStringLiteral("alice-pass-1"),
                             {{}, [&ended](std::exception_ptr) { ended.append(QStringLiteral("contact")); }, {}}),
        QStringLiteral("contact"));
    startDetached(model->signUp(formFor(QStringLiteral("queued@example.org")), {},
                                [&ended](std::exception_ptr) { ended.append(QStringLiteral("sign-up")); }),
                  QStringLiteral("sign-up"));
    startDetached(model->setPassword(QStringLiteral("alice@example.org"), QStringLiteral("123456"),
                                     QStringLiteral("whatever-1"), {},
                                     [&ended](std::exception_ptr) { ended.append(QStringLiteral("password")); }),
                  QStringLiteral("password"));
    ASSERT_TRUE(waitUntil([&ended] { return ended.size() == 3; }));
    EXPECT_EQ(ended, (QStringList{QStringLiteral("contact"), QStringLiteral("sign-up"), QStringLiteral("password")}))
        << "in the order they were asked, each after the refresh";
    // One request belongs to signInWithToken and one to the slow refresh. The three failed steps
    // started no refresh of their own.
    EXPECT_EQ(backend().logOf("/api/v3/user/get").size(), 2u);
}

TEST_F(CodeRequestsTest, ADeletionIsDoneOnlyOnOkAndThenForgetsTheAccountForGood)
{
    signInWithToken(aliceToken);
    // These values are written by hand so that the deletion has something to remove; the refused
    // attempt must leave them in place.
    secure_->write(QStringLiteral("username"), QStringLiteral("alice"));
    secure_->write(QStringLiteral("password"), QStringLiteral("alice-pass-1"));
    secure_->write(QStringLiteral("lastOid"), QStringLiteral("9001"));
    int clears = 0;
    // The hook is set on the model already in use, not on the fixture's copy, which was handed
    // over when the model was made.
    model->hooks().clearNodeSelection = [&clears]() -> QCoro::Task<> {
        ++clears;
        co_return;
    };
    // With the tunnel reported as on, the deletion is expected to turn it off. The count of one
    // further down also shows that the refused attempt did not.
    vpn->tunneled = true;

    // The request itself succeeds with 200 and the refusal stands in the body. A deletion
    // therefore counts as done only when the status inside says so, not because an answer arrived.
    backend().server->pushOverride("/api/v3/user/delete",
                                   overrideWith(200, R"({"data": {"status": "fail", "reason": "busy"}})"));
    std::optional<QString> refused;
    run(model->deleteAccount([&refused](std::exception_ptr error) { refused = errorMessageOf(error); }, {}));
    EXPECT_EQ(refused, QStringLiteral("busy"));
    EXPECT_TRUE(model->isSignedIn()) << "a refusal changes nothing here";
    EXPECT_EQ(secure_->read(QStringLiteral("password")), QStringLiteral("alice-pass-1"));
    EXPECT_EQ(clears, 0);
    // The scripted refusal still let the backend's own handler run.
    backend().server->resetLedger();

    // A status answer on its way while the account goes must not bring it back.
    backend().server->pushOverride("/api/v3/user/get", overrideWith(0, std::nullopt, 600));
    bool refreshFailed = false;
    RefreshUserOptions late;
    late.onError = [&refreshFailed](std::exception_ptr) { refreshFailed = true; };
    startDetached(model->refreshUser(std::move(late)), QStringLiteral("late refresh"));
    // The deletion may start only once the status request is on its way, or there would be no late
    // answer to drop.
    ASSERT_TRUE(waitUntil([this] { return model->statusBusy(); }));
    std::optional<bool> deleted;
    std::optional<QString> failure;
    run(model->deleteAccount([&failure](std::exception_ptr error) { failure = errorMessageOf(error); },
                             [&deleted](bool done) { deleted = done; }));
    // Both callbacks are watched, so the test would notice a deletion that reports success and
    // failure together, or neither.
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(deleted, true);
    EXPECT_FALSE(model->current());
    for (const char* key : {"user", "username", "password", "lastOid"})
        EXPECT_EQ(secure_->read(QString::fromLatin1(key)), std::nullopt) << key;
    // One clearing for two attempts: it belongs to the deletion that went through.
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(vpn->turnOffs, 1);
    // The refresh that was overtaken still ends in its error callback, so its caller is not left
    // waiting. Only after this point can the last check on the user tell whether the late answer
    // brought the account back.
    ASSERT_TRUE(waitUntil([&refreshFailed] { return refreshFailed; }));
    EXPECT_FALSE(model->current()) << "the late answer was dropped";
    EXPECT_EQ(lastParams("/api/v3/user/delete")["uid"], "1001");
}

}  // namespace
}  // namespace app
