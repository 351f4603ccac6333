// The posters over the ledger: a gift card's poster texts change for its
// issuer only, a poster e-mail lands in the outbox with the fields that were
// sent (one domain is refused), and the pictures the poster configuration
// names are served from /media without a signature.
#include <fstream>
#include <iterator>

#include "test_backend.h"

namespace backend::test {
namespace {

// Sends signed requests as a client would, then checks their effect in the server's own state: the
// ledger for gift cards, the outbox for poster e-mails and the request log for picture downloads.
// The fixture's two readers parse a new snapshot on each call, so a value read before a request
// can be compared with one read after it. The two tokens belong to different users, which the
// ownership checks depend on.
constexpr const char* alice = "test-token-alice-0001";
constexpr const char* bob = "test-token-bob-0002";

class PostersTest : public BackendTest {
 protected:
  // Searches a new ledger snapshot by card number and gives JSON null when no card matches. One
  // null compares equal to another, so the refusal loop can also use this for a card that does not
  // exist.
  ordered_json card(const std::string& number) const {
    const ordered_json ledger = ordered_json::parse(server->ledgerSnapshot());
    for (const auto& held : ledger["cards"])
      if (held["number"] == number) return held;
    return nullptr;
  }
  ordered_json outbox() const { return ordered_json::parse(server->outbox()); }
};

TEST_F(PostersTest, OnlyTheIssuerChangesACardsPosterTexts) {
  const auto update = [this](const char* token, const char* number) {
    return call("/api/v3/store_credit/poster/update",
                {{"token", token}, {"cardno", number}, {"sender_name", "Ann"}, {"message", "For you"}});
  };
  EXPECT_EQ(update(alice, "SC-ALICE-2")["status"], "ok");
  EXPECT_EQ(card("SC-ALICE-2")["sender_name"], "Ann");
  EXPECT_EQ(card("SC-ALICE-2")["message"], "For you");

  const struct {
    const char* name;
    const char* token;
    const char* number;
    // The first three rows expect the same reason, so a caller cannot tell another user's card
    // from one that was never issued or does not exist.
    const char* reason;
  } refusals[] = {
      {"another user's card", bob, "SC-ALICE-1", "record not found"},
      {"a card nobody issued", alice, "GIFT-0001", "record not found"},
      {"no such card", alice, "NOPE-1", "record not found"},
      {"no session", "test-token-nobody", "SC-ALICE-1", "invalid token"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    // Taken before the refused call so that the whole card can be compared afterwards: a refusal
    // must leave each field as it was, not just the two texts.
    const ordered_json before = card(r.number);
    const ordered_json refused = update(r.token, r.number);
    EXPECT_EQ(refused["status"], "fail");
    EXPECT_EQ(refused["reason"], r.reason);
    EXPECT_EQ(card(r.number), before);
  }
}

TEST_F(PostersTest, APosterEmailLandsInTheOutboxUnlessItsDomainIsRefused) {
  EXPECT_EQ(call("/api/v3/email/poster", {{"token", alice},
                                          {"to", "bob@example.org"},
                                          {"pass_type", "share"},
                                          {"redeem_code", "1001"},
                                          {"sender_name", "Ann"},
                                          {"message", "Come along"},
                                          {"qr_link", "https://www.example.org/r?u=1001"}})["status"],
            "ok");
  EXPECT_EQ(call("/api/v3/email/poster", {{"token", alice},
                                          {"to", "eve@example.org"},
                                          {"pass_type", "store_credit"},
                                          {"sender_name", ""},
                                          {"message", ""}})["status"],
            "ok");
  const ordered_json refused =
      call("/api/v3/email/poster", {{"token", alice}, {"to", "x@refused.example"}, {"pass_type", "share"}});
  EXPECT_EQ(refused["reason"], "email domain not supported");

  const ordered_json sent = outbox();
  // Two accepted mails and one refused make 2 entries, so the refused one left nothing behind. A
  // wrong count ends the test here, because the lines below index entries 0 and 1 of a const array
  // without a bounds check.
  ASSERT_EQ(sent.size(), 2u) << sent.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : sent[0].items()) keys.push_back(key);
  // This compares order as well as names, since ordered_json keeps insertion order. The request's
  // "to" is stored as "contact" and its "pass_type" as "kind", and the token is not stored at all.
  EXPECT_EQ(keys, (std::vector<std::string>{"contact", "flow", "kind", "redeem_code", "sender_name", "message",
                                            "qr_link", "uid", "time"}));
  EXPECT_EQ(sent[0]["contact"], "bob@example.org");
  EXPECT_EQ(sent[0]["flow"], "poster");
  EXPECT_EQ(sent[0]["message"], "Come along");
  EXPECT_EQ(sent[0]["uid"], "1001");
  // What was not sent is not made up.
  EXPECT_FALSE(sent[1].contains("redeem_code"));
  EXPECT_FALSE(sent[1].contains("qr_link"));
  EXPECT_EQ(sent[1]["kind"], "store_credit");
}

TEST_F(PostersTest, TheConfiguredPicturesComeFromMediaUnsigned) {
  ordered_json params = withCommonFields({{"active", true}, {"token", ""}});
  // Signing comes last because the signature covers the parameters; a field added afterwards would
  // make it bad.
  signMap(params);
  const ordered_json config = post("/api/v3/configurations", params).json()["data"]["config"];
  const std::string background = config.value("gift_poster_bg_url", "");
  const std::string logo = config.value("poster_logo_url", "");
  const std::string prefix = "https://127.0.0.1:" + std::to_string(server->httpsPorts().at(0));
  // With position 0, rfind can match only at the start, so this is a prefix test. It must hold
  // before substr below cuts off the origin and leaves a path that begins with /media/.
  ASSERT_EQ(background.rfind(prefix + "/media/", 0), 0u) << background;
  ASSERT_EQ(logo.rfind(prefix + "/media/", 0), 0u) << logo;

  // Drops the configuration request from the log, so that entry 0 below is the picture's.
  server->clearRequestLog();
  const Answer picture = get(background.substr(prefix.size()));
  ASSERT_EQ(picture.status, 200);
  std::ifstream file(std::string(BACKEND_DATA_DIR) + "/web_media/media/gift_poster_bg.png", std::ios::binary);
  EXPECT_EQ(picture.body, std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
  EXPECT_EQ(log().at(0)["signature"], "missing") << "no signature is asked for";
  // The logo is one that fails, so that a poster falls back to its own.
  EXPECT_EQ(get(logo.substr(prefix.size())).status, 404);
  // A path that climbs out of the media directory gets the same 404 as a missing picture.
  EXPECT_EQ(get("/media/../configuration.json").status, 404);
}

}  // namespace
}  // namespace backend::test
