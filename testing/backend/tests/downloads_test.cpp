// Installer downloads: files of the downloads folder served unsigned, and
// the body shapes a client's download must cope with (chunked, compressed,
// cut short, a generated size), seen through curl as any HTTP client sees them.
#include <fstream>

#include "test_backend.h"

namespace backend::test {
namespace {

class DownloadsTest : public BackendTest {
 protected:
  Options options() const override {
    Options o = BackendTest::options();
    o.downloadsDir = downloads.path();
    return o;
  }
  void SetUp() override {
    std::ofstream(downloads.path() / "brask.pkg", std::ios::binary) << package;
    BackendTest::SetUp();
  }
  // curl's headers and body of a download; `flags` adds curl options.
  std::string curl(const std::string& flags, const std::string& target) const {
    return run("curl -s -S --max-time 20 --cacert " + testCerts().ca().string() + " " + flags + " '" +
               server->httpsBase() + target + "' 2>&1");
  }
  void queue(const std::string& json) { server->pushOverride("/downloads/brask.pkg", Override::fromJson(json)); }

  TempDir downloads;
  const std::string package = std::string(100000, 'p') + "end";
};

TEST_F(DownloadsTest, ServesTheFolderUnsignedAndNothingOutsideIt) {
  EXPECT_EQ(curl("", "/downloads/brask.pkg?v=1.1.0"), package);
  EXPECT_EQ(log().at(0)["path"], "/downloads/brask.pkg");
  for (const std::string target : {"/downloads/missing.pkg", "/downloads/../users.json", "/downloads/"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}'", target), "404");
  }
}

TEST_F(DownloadsTest, ShapesTheBodyAsAnOverrideAsks) {
  queue(R"({"chunked": true})");
  const std::string chunked = curl("-i", "/downloads/brask.pkg");
  EXPECT_NE(chunked.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(chunked.find("Content-Length"), std::string::npos);
  EXPECT_EQ(chunked.substr(chunked.size() - package.size()), package);

  queue(R"({"gzip": true})");
  const std::string gzip = curl("-i --compressed", "/downloads/brask.pkg");
  EXPECT_NE(gzip.find("Content-Encoding: gzip"), std::string::npos);
  EXPECT_EQ(gzip.substr(gzip.size() - package.size()), package);

  // The whole length announced, the connection cut after 1000 bytes.
  queue(R"({"truncate_after": 1000})");
  const std::string cut = curl("-i", "/downloads/brask.pkg");
  EXPECT_NE(cut.find("Content-Length: " + std::to_string(package.size())), std::string::npos);
  EXPECT_NE(cut.find("curl: (18)"), std::string::npos) << cut.substr(0, 400);

  // A generated body of a size no file has: announced, and streamed as far
  // as the client reads.
  queue(R"({"body_bytes": 600000000})");
  const std::string huge = curl("-D - -o /dev/null --max-filesize 1000", "/downloads/brask.pkg");
  EXPECT_NE(huge.find("Content-Length: 600000000"), std::string::npos) << huge;
  EXPECT_NE(huge.find("curl: (63)"), std::string::npos) << huge;
  queue(R"({"body_bytes": 30})");
  EXPECT_EQ(curl("", "/downloads/brask.pkg"), "abcdefghijklmnopqrstuvwxyzabcd");

  EXPECT_THROW(Override::fromJson(R"({"truncate_after": -1})"), std::invalid_argument);
}

// The update description that comes with the configuration takes live
// patches too, laid over the data file's.
TEST_F(DownloadsTest, TheUpdateDescriptionTakesLivePatches) {
  const auto description = [this] {
    ordered_json params = withCommonFields({{"active", true}, {"token", ""}});
    signMap(params);
    return post("/api/v3/configurations", params).json()["data"]["app_update"];
  };
  const ordered_json before = description();
  server->patchConfiguration(R"({"app_update": {"version": "1.1.0", "url": "https://example.org/brask.pkg"}})");
  const ordered_json after = description();
  EXPECT_EQ(after["version"], "1.1.0");
  EXPECT_EQ(after["url"], "https://example.org/brask.pkg");
  EXPECT_EQ(after["force_version"], before["force_version"]);
  EXPECT_THROW(server->patchConfiguration(R"({"app_update": "1.2.0"})"), std::invalid_argument);
}

// The stored variants of the configuration, each laid over by name.
TEST_F(DownloadsTest, StoredVariantsLayOverTheConfiguration) {
  const auto answer = [this] {
    ordered_json params = withCommonFields({{"active", true}, {"token", ""}});
    signMap(params);
    return post("/api/v3/configurations", params).json()["data"];
  };
  struct Row {
    const char* variant;
    const char* section;
    const char* key;
    std::string value;
  };
  const std::vector<Row> rows = {
      {"update_newer", "app_update", "url", server->httpsBase() + "/downloads/brask_update.pkg"},
      {"update_forced", "app_update", "force_version", "1.1.0"},
      {"update_manual_only", "app_update", "manual_check_version", "1.1.0"},
      {"update_all_channel_check", "config", "update_all_channel", "check"},
      {"channel_reset_silent", "config", "app_reset_channel_and_source",
       R"({"days": 0, "silent": "1", "channel": "web", "source": "partner"})"},
      {"home_notice", "config", "home_popup_link", "https://www.example.org/maintenance"},
      {"home_notice_plain", "config", "home_popup_link", ""},
      {"shop_notice", "config", "shop_popup_link", "https://www.example.org/sale"},
      {"shop_notice_plain", "config", "shop_popup_link", ""},
      {"shop_notice_none", "config", "shop_popup", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variant);
    server->useConfigurationVariant(row.variant);
    EXPECT_EQ(answer()[row.section][row.key], row.value);
  }
  // Laid over, not replacing: the last home notice stays beside the shop's.
  EXPECT_EQ(answer()["config"]["home_popup"], "Maintenance tonight from 22:00.");

  server->useConfigurationVariant("notifications");
  const ordered_json list = ordered_json::parse(answer()["config"]["notification_list"].get<std::string>());
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list.front()["title"], "Welcome");
  EXPECT_THROW(server->useConfigurationVariant("no_such_variant"), std::out_of_range);
}

}  // namespace
}  // namespace backend::test
