// The content side of the stand-in: the web-content proxy serves the media
// folder unsigned, the live configuration lays patches over the data file,
// and the logo replies a client's edge cases need.
#include <fstream>
#include <iterator>

#include "test_backend.h"

namespace backend::test {
namespace {

// Reads in binary mode so that no byte is altered. A file that cannot be opened gives an empty
// string, not an error.
std::string mediaBytes(const std::string& relative) {
  std::ifstream in(std::string(BACKEND_DATA_DIR) + "/web_media/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ContentTest : public BackendTest {
 protected:
  // `params` is taken by value because it is merged and signed in place. The signature comes last,
  // over the merged map.
  Answer signedPost(const std::string& path, ordered_json params, const std::string& lang = "en") const {
    params = withCommonFields(std::move(params), lang);
    signMap(params);
    return post(path, params);
  }
  // Returns the data without testing the status, so a refusal shows only in the caller's
  // comparisons.
  ordered_json configuration(const std::string& lang) const {
    return signedPost("/api/v3/configurations", {{"active", true}, {"token", ""}}, lang).json()["data"];
  }
};

TEST_F(ContentTest, WebContentProxyServesTheMediaFolderUnsigned) {
  const Answer image = get("/proxy/web-content/en/refund.png");
  ASSERT_EQ(image.status, 200);
  EXPECT_EQ(image.body, mediaBytes("en/refund.png"));
  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["path"], "/proxy/web-content/en/refund.png");
  EXPECT_EQ(lines[0]["transport"], "get");

  // Nothing outside the folder, and no folder listing.
  for (const std::string target :
       {"/proxy/web-content/missing.png", "/proxy/web-content/../configuration.json",
        "/proxy/web-content/en/../../web_logos.json", "/proxy/web-content/en", "/proxy/web-content/"}) {
    SCOPED_TRACE(target);
    // "en" is a real folder, the one refund.png was just served from, so its 404 shows that
    // folders are not listed.
    EXPECT_EQ(get(target).status, 404);
  }
}

TEST_F(ContentTest, WebContentProxyTakesOverrides) {
  Override failing;
  failing.status = 503;
  failing.rawBody = "busy";
  server->pushOverride("/proxy/web-content/en/refund.png", failing);
  // An override is used up by one request: the first get is answered 503, the next one gets the
  // file again.
  EXPECT_EQ(get("/proxy/web-content/en/refund.png").status, 503);
  EXPECT_EQ(get("/proxy/web-content/en/refund.png").status, 200);
  EXPECT_EQ(log().at(0)["overridden"], true);
}

TEST_F(ContentTest, LiveConfigurationIsLaidOverTheDataFile) {
  // Taken before any patch, as the reference for the entries and stamps that must or must not
  // move.
  const ordered_json before = configuration("zh_hans");
  server->patchConfiguration(R"({"config": {"faq_link": "https://example.org/more", "menu_font_scale": "1.5"},
                                 "by_language": {"zh_hans": {"welcome_text": "你好"}}})");
  const ordered_json first = configuration("zh_hans");
  EXPECT_EQ(first["config"]["faq_link"], "https://example.org/more");
  // The entry under "by_language" reaches only its own language; the English text is compared
  // below to show it did not leak.
  EXPECT_EQ(first["config"]["welcome_text"], "你好");
  EXPECT_EQ(first["config"]["api_version"], before["config"]["api_version"]);
  EXPECT_NE(configuration("en")["config"]["welcome_text"], "你好");
  // Stamps are compared as strings, so their text has to sort in the order of time.
  EXPECT_GT(first["last_modified"]["config"].get<std::string>(), before["last_modified"]["config"].get<std::string>());
  // Other stamps stay as the file has them.
  EXPECT_EQ(first["last_modified"]["ads"], before["last_modified"]["ads"]);

  // A later patch keeps the earlier entries and moves the stamp on again.
  server->patchConfiguration(R"({"config": {"menu_font_scale": "2"}})");
  const ordered_json second = configuration("zh_hans");
  EXPECT_EQ(second["config"]["faq_link"], "https://example.org/more");
  EXPECT_EQ(second["config"]["menu_font_scale"], "2");
  // The comparison is strict, so two patches made in quick succession must still give different
  // stamps.
  EXPECT_GT(second["last_modified"]["config"].get<std::string>(), first["last_modified"]["config"].get<std::string>());

  // In turn: not a map, "config" as a list, a language entry that is a number, and text that is
  // not JSON. All four must throw the same type.
  for (const std::string bad : {"[]", "{\"config\": []}", "{\"by_language\": {\"en\": 1}}", "not json"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(server->patchConfiguration(bad), std::invalid_argument);
  }
  // The refused patches left nothing behind; the value is still "2" from the last good one.
  EXPECT_EQ(configuration("zh_hans")["config"]["menu_font_scale"], "2");
}

TEST_F(ContentTest, LogoRepliesCoverAMissingLogoAndARefusal) {
  const auto logo = [this](const std::string& url) {
    return signedPost("/api/v3/web-logo", {{"url", url}}).json()["data"];
  };
  // The whole object is compared, so a missing logo means "ok" with no logo entry at all, not an
  // empty one.
  EXPECT_EQ(logo("https://nologo.example.org/"), ordered_json({{"status", "ok"}}));
  EXPECT_EQ(logo("https://broken.example.org/")["status"], "fail");
  EXPECT_EQ(logo("https://broken.example.org/")["reason"], "logo unavailable");
  EXPECT_EQ(logo("https://www.example.org/")["status"], "ok");
}

TEST_F(ContentTest, ChineseFaqIsOnlyUnderItsOwnCode) {
  const auto faq = [this](const std::string& language) {
    return signedPost("/api/v3/web-contents", {{"content_type", "faq"}, {"content_language", language}});
  };
  // The hyphen form is not mapped to the underscore form, and there is no fall-back to another
  // language.
  EXPECT_EQ(faq("zh-hans").status, 404);
  EXPECT_EQ(faq("zh_hans").status, 200);
  EXPECT_EQ(faq("en").status, 200);
}

}  // namespace
}  // namespace backend::test
