// Verification codes and what they unlock: the outbox and its resend pause,
// sign-up with its refusals, a forgotten password set anew, contact and
// password changes of a signed-in account, and deletion.
#include "test_backend.h"

#include <openssl/evp.h>

namespace backend::test {
namespace {

// Adds a control port to the shared fixture, so tests can read sent codes from the outbox instead
// of a mailbox. The helpers boil an answer down to one word and look into the server's ledger to
// check what a request really changed.
class VerificationTest : public BackendTest {
 protected:
  Options options() const override {
    Options o = BackendTest::options();
    // Port 0 lets the system pick a free one; outboxOf asks the running server which it got.
    o.controlPort = 0;
    return o;
  }
  // Gives "ok" or the reason for the refusal, so one comparison covers both. "(none)" marks an
  // answer that is not ok yet names no reason, which then shows up in the failure text.
  std::string reasonOf(const std::string& path, ordered_json params) const {
    const ordered_json data = call(path, std::move(params));
    return data.value("status", "") == "ok" ? "ok" : data.value("reason", "(none)");
  }
  // The codes sent to `contact`, read over the control port.
  ordered_json outboxOf(const std::string& contact) const {
    // A failed request is recorded as a test failure and yields an empty list, so callers such as
    // lastCode can go on without a crash.
    httplib::Client control("127.0.0.1", server->controlPort());
    const auto answer = control.Get("/outbox?contact=" + contact);
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? ordered_json::parse(answer->body) : ordered_json::array();
  }
  // Takes the last entry as the newest. With nothing sent it gives an empty text, which a sign-up
  // then refuses as "invalid code".
  std::string lastCode(const std::string& contact) const {
    const ordered_json sent = outboxOf(contact);
    return sent.empty() ? "" : sent.back().value("code", "");
  }
  // Takes a new snapshot on each call, so it sees the effect of the request just made. An unknown
  // name gives JSON null, which the tests use to check that an account is absent. The match is on
  // "name", not on e-mail or phone.
  ordered_json ledgerUser(const std::string& name) const {
    const ordered_json ledger = ordered_json::parse(server->ledgerSnapshot());
    for (const auto& user : ledger["users"])
      if (user.value("name", "") == name) return user;
    return nullptr;
  }
  // The contact doubles as the account name, and the password is fixed to "secret-1", which later
  // sign-ins must use. Without an invitation the field is left out rather than sent empty.
  std::string signUp(const std::string& contact, const std::string& kind, const std::string& code,
                     const std::string& invitation = "") const {
    ordered_json params = {{"name", contact}, {"password", "secret-1"}};
    if (!invitation.empty()) params["invitation_code"] = invitation;
    params.update({{"src", "brask"}, {"code", code}, {"type", kind}});
    return reasonOf("/api/v3/user/signup", params);
  }
};

TEST_F(VerificationTest, ASignUpTakesTheCodeFromTheOutboxAndGetsAnHourOfFreePlan) {
  const std::string send = "/api/v3/send_verification/signup";
  const ordered_json sent = call(send, {{"name", "new@example.org"}, {"type", "email"}, {"resend", false}});
  ASSERT_EQ(sent["status"], "ok");
  EXPECT_EQ(sent["contact"], "new@example.org");
  EXPECT_EQ(sent["contact_type"], "email");
  EXPECT_FALSE(sent.contains("base64_verification_image")) << "an e-mail account gets a message";
  const ordered_json outbox = outboxOf("new@example.org");
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0]["flow"], "register");
  EXPECT_EQ(outbox[0]["kind"], "email");
  const std::string code = outbox[0]["code"];
  EXPECT_EQ(code.size(), 6u);
  // Sent right after the first request with the clock unmoved, so it falls within the resend
  // pause. The outbox count below shows that the refusal comes before any sending.
  EXPECT_EQ(reasonOf(send, {{"name", "new@example.org"}, {"type", "email"}}), "over limit");
  EXPECT_EQ(outboxOf("new@example.org").size(), 1u) << "a refused repeat sends nothing";
  EXPECT_EQ(reasonOf(send, {{"name", "alice@example.org"}, {"type", "email"}}), "already exists");

  // Picks a code that is sure to differ from the real one, even if that happens to be 123456.
  const std::string wrong = code == "123456" ? "654321" : "123456";
  const struct {
    const char* name;
    std::string code;
    std::string invitation;
    const char* reason;
  } refusals[] = {
      {"wrong code", wrong, "", "invalid code"},
      {"no code", "", "", "invalid code"},
      {"unknown invitation", code, "nobody", "not found source"},
  };
  // The last row carries the right code and still fails on its invitation. The successful sign-up
  // after the loop uses that same code, so refused attempts must not use it up.
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(signUp("new@example.org", "email", c.code, c.invitation), c.reason);
  }
  EXPECT_EQ(signUp("new@example.org", "email", code, "1001"), "ok") << "an account's uid invites";
  EXPECT_EQ(signUp("new@example.org", "email", code), "already exists");

  const ordered_json signedIn = call("/api/v3/user/signin", {{"name", "new@example.org"}, {"password", "secret-1"}});
  ASSERT_EQ(signedIn["status"], "ok") << signedIn.dump();
  EXPECT_EQ(signedIn["user"]["email"], "new@example.org");
  EXPECT_EQ(signedIn["user"]["access"]["type"], "free");
  const ordered_json ledger = ordered_json::parse(server->ledgerSnapshot());
  const ordered_json user = ledgerUser("new@example.org");
  // The times are compared as text, which works only while the ledger writes them in a form whose
  // text order is time order.
  EXPECT_GT(user["plan"]["end"].get<std::string>(), ledger["now"].get<std::string>());
  // Moves the server's clock one second past the hour instead of waiting. The token itself must
  // still be known, since the expected reason is "not time" and not "invalid token".
  server->setClockOffset(3601);
  EXPECT_EQ(call("/api/v3/user/get", {{"token", signedIn["token"]["token"]}})["reason"], "not time")
      << "the free plan ends an hour after the sign-up";
}

TEST_F(VerificationTest, ACodeCountsForTenMinutesAndAPauseAllowsANewOne) {
  const std::string send = "/api/v3/send_verification/signup";
  ASSERT_EQ(reasonOf(send, {{"name", "late@example.org"}, {"type", "email"}}), "ok");
  const std::string first = lastCode("late@example.org");
  server->setClockOffset(61);
  ASSERT_EQ(reasonOf(send, {{"name", "late@example.org"}, {"type", "email"}}), "ok") << "after the resend pause";
  const std::string second = lastCode("late@example.org");
  // Two random codes can come out equal, and then the first would rightly be accepted; the check
  // is skipped in that case.
  if (first != second) {
    EXPECT_EQ(signUp("late@example.org", "email", first), "invalid code") << "the newest counts";
  }
  // The offset is a total, not a step: the second code was sent at 61 seconds, and 601 more puts
  // the clock at 662, one second past its ten minutes.
  server->setClockOffset(61 + 601);
  EXPECT_EQ(signUp("late@example.org", "email", second), "expired code");
}

TEST_F(VerificationTest, AUserNameAccountGetsTheCodeAsAPicture) {
  const ordered_json sent =
      call("/api/v3/send_verification/signup", {{"name", "picture_user"}, {"type", "username"}, {"resend", true}});
  ASSERT_EQ(sent["status"], "ok");
  const std::string text = sent["base64_verification_image"];
  // Base64 text is longer than the bytes it holds, so a buffer of the text's length is big enough
  // for the decoded picture.
  std::string png(text.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  // EVP_DecodeBlock returns -1 for text that is not base64, so this also catches a bad encoding
  // before the bytes are looked at.
  ASSERT_GT(length, 8);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // A PNG starts with an 8-byte signature and a 4-byte chunk length, which puts the name of the
  // first chunk at offset 12.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The picture does not replace the outbox entry, so tests can get the code without reading the
  // image.
  EXPECT_EQ(outboxOf("picture_user").size(), 1u);
}

// commonFields sends the same device for every call, so all four sign-ups count against one
// device. A new contact each time keeps the resend pause and "already exists" out of the way. The
// fourth code is still sent; only the sign-up itself is refused.
TEST_F(VerificationTest, OneDeviceMakesAtMostThreeAccounts) {
  for (int n = 1; n <= 4; ++n) {
    const std::string contact = "many" + std::to_string(n) + "@example.org";
    ASSERT_EQ(reasonOf("/api/v3/send_verification/signup", {{"name", contact}, {"type", "email"}}), "ok");
    EXPECT_EQ(signUp(contact, "email", lastCode(contact)), n <= 3 ? "ok" : "over limit users") << n;
  }
}

TEST_F(VerificationTest, AForgottenPasswordIsSetWithACode) {
  const std::string send = "/api/v3/send_verification/password_reset";
  const struct {
    const char* name;
    const char* contact;
    const char* kind;
    const char* reason;
  } refusals[] = {
      {"unknown e-mail", "nobody@example.org", "email", "not found email"},
      {"inactive", "ivan", "username", "not active user"},
      {"suspicious", "sybil@example.org", "email", "suspicious activity"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reasonOf(send, {{"name", c.contact}, {"type", c.kind}}), c.reason);
  }
  // The account is found by the digits in "name"; "original_username" carries the number as a user
  // might type it.
  ASSERT_EQ(reasonOf(send, {{"name", "8613812345678"}, {"type", "phone"}, {"original_username", "+86 138 1234 5678"}}),
            "ok");
  const std::string code = lastCode("8613812345678");
  // Kept as one constant so that the very same request can be repeated after the clock has moved.
  const ordered_json change = {{"name", "8613812345678"}, {"password", "renewed-7"}, {"code", code}, {"type", "phone"}};
  EXPECT_EQ(reasonOf("/api/v3/user/change", change), "ok");
  // Signing in shows that the new password works, and the ledger check after it that exactly this
  // text was stored.
  EXPECT_EQ(reasonOf("/api/v3/user/signin", {{"name", "8613812345678"}, {"password", "renewed-7"}}), "ok");
  EXPECT_EQ(ledgerUser("8613812345678")["password"], "renewed-7");
  server->setClockOffset(601);
  // The code was already used once, yet the expected answer is "expired code" and not "invalid
  // code": its age decides here.
  EXPECT_EQ(reasonOf("/api/v3/user/change", change), "expired code");
}

TEST_F(VerificationTest, ASignedInAccountChangesItsContactWithItsPasswordAndACode) {
  const std::string token = "test-token-alice-0001";
  const std::string send = "/api/v3/users/contact/verify/send";
  // Covers only e-mail contacts with the live token, so the rows with a phone or a dead token
  // spell out their maps.
  const auto request = [&token](const std::string& contact, const std::string& password) {
    return ordered_json{{"type", "email"}, {"contact", contact}, {"password", password}, {"token", token}};
  };
  const struct {
    const char* name;
    ordered_json params;
    const char* reason;
  } refusals[] = {
      {"wrong password", request("alice2@example.org", "wrong"), "invalid password"},
      {"someone else's", request("bob@example.org", "alice-pass-1"), "already exists"},
      {"dead session",
       ordered_json{{"type", "email"}, {"contact", "x@example.org"}, {"password", "alice-pass-1"}, {"token", "gone"}},
       "invalid token"},
      {"unreachable",
       ordered_json{{"type", "phone"}, {"contact", "8613900000000"}, {"password", "alice-pass-1"}, {"token", token}},
       "sms server timeout"},
  };
  // The rows differ from a good request in one respect each, so the reason points at a single
  // check. The first uses the same contact as the request that succeeds later.
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reasonOf(send, c.params), c.reason);
  }
  ASSERT_EQ(reasonOf(send, request("alice2@example.org", "alice-pass-1")), "ok");
  const ordered_json sent = outboxOf("alice2@example.org");
  // Exactly one message also proves that the earlier try with a wrong password sent nothing to
  // this address.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["flow"], "change");
  ordered_json confirm = request("alice2@example.org", "alice-pass-1");
  confirm["code"] = "000000";
  EXPECT_EQ(reasonOf("/api/v3/users/contact/verify/confirm", confirm), "invalid code");
  // The code still works after a wrong guess, so one failed confirmation must not void it.
  confirm["code"] = sent[0]["code"];
  EXPECT_EQ(reasonOf("/api/v3/users/contact/verify/confirm", confirm), "ok");
  // Found under "alice" as before: an account whose name is not its contact keeps that name when
  // the e-mail changes.
  EXPECT_EQ(ledgerUser("alice")["email"], "alice2@example.org");

  // An account named by its phone keeps its name in step with it.
  const ordered_json session = call("/api/v3/user/signin", {{"name", "8613812345678"}, {"password", "phone-pass-7"}});
  // The token comes from a sign-in just above, as this account has no fixed token in the test.
  const ordered_json phone = {{"type", "phone"},
                              {"contact", "8613700001111"},
                              {"password", "phone-pass-7"},
                              {"token", session["token"]["token"]}};
  ASSERT_EQ(reasonOf(send, phone), "ok");
  ordered_json phoneConfirm = phone;
  phoneConfirm["code"] = lastCode("8613700001111");
  ASSERT_EQ(reasonOf("/api/v3/users/contact/verify/confirm", phoneConfirm), "ok");
  // The lookup by the new digits succeeds only if the name moved along with the phone. The name
  // has no plus sign, while the stored phone has one.
  const ordered_json renamed = ledgerUser("8613700001111");
  ASSERT_TRUE(renamed.is_object());
  EXPECT_EQ(renamed["phone"], "+8613700001111");
}

TEST_F(VerificationTest, PasswordChangeSuggestionsAndDeletion) {
  const std::string token = "test-token-alice-0001";
  // This is the password alice already has, and setting it again is refused with "already exists".
  EXPECT_EQ(reasonOf("/api/v3/users/password/reset", {{"new_password", "alice-pass-1"}, {"token", token}}),
            "already exists");
  // The spaces at both ends are part of the password and must be stored untrimmed. The session
  // outlives the change, since the same token is used again below.
  EXPECT_EQ(reasonOf("/api/v3/users/password/reset", {{"new_password", " new pass "}, {"token", token}}), "ok");
  EXPECT_EQ(ledgerUser("alice")["password"], " new pass ");

  const ordered_json suggested = call("/api/v3/username/suggestion", ordered_json::object());
  ASSERT_EQ(suggested["status"], "ok");
  ASSERT_EQ(suggested["username_suggestions"].size(), 3u);
  // A suggestion is of use only if no account has that name yet, so each lookup must come back
  // null.
  for (const auto& name : suggested["username_suggestions"]) EXPECT_TRUE(ledgerUser(name).is_null()) << name;

  // Uid 1002 is not the account behind this token. This has to come before the real deletion,
  // after which the token is refused for any request and the check would prove nothing.
  EXPECT_EQ(reasonOf("/api/v3/user/delete", {{"uid", "1002"}, {"token", token}}), "invalid token")
      << "a session deletes only its own account";
  // Goes through the /api/app path where the refusal used /api/v3, so both routes to deletion are
  // exercised. The account must then be gone from the ledger and its session dead.
  EXPECT_EQ(reasonOf("/api/app/user/delete", {{"uid", "1001"}, {"token", token}}), "ok");
  EXPECT_TRUE(ledgerUser("alice").is_null());
  EXPECT_EQ(reasonOf("/api/v3/user/get", {{"token", token}}), "invalid token");
}

}  // namespace
}  // namespace backend::test
