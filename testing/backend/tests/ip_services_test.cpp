// The public IP services and the provider look-up: unsigned answers about
// the caller's own address, and the signed ISP look-up.
#include "test_backend.h"

namespace backend::test {
namespace {

class IpServicesTest : public BackendTest {
 protected:
  // Merges the common fields, then signs, in that order, because the signature has to cover the
  // merged map.
  Answer signedPost(const std::string& path, ordered_json params) const {
    params = withCommonFields(std::move(params));
    signMap(params);
    return post(path, params);
  }
};

TEST_F(IpServicesTest, AnswerAboutTheCallerUnsigned) {
  const Answer echo = get("/");
  ASSERT_EQ(echo.status, 200);
  // The plain-text services end their answer with a line break, and the exact comparison includes
  // it.
  EXPECT_EQ(echo.body, "127.0.0.1\n");

  const struct {
    std::string target;
    int status;
    std::string body;
  } countries[] = {
      {"/v1/ip/country/127.0.0.1", 200, "SG\n"},
      {"/v1/ip/country/198.18.0.2", 200, "SG\n"},
      {"/v1/ip/country/192.0.2.77", 404, ""},
  };
  for (const auto& row : countries) {
    SCOPED_TRACE(row.target);
    const Answer answer = get(row.target);
    EXPECT_EQ(answer.status, row.status);
    // The body is compared only for a 200; the empty body in the 404 row is just a filler.
    if (row.status == 200) {
      EXPECT_EQ(answer.body, row.body);
    }
  }

  const ordered_json info = ordered_json::parse(get("/json").body);
  EXPECT_EQ(info["ip"], "127.0.0.1");
  EXPECT_EQ(info["country"], "SG");
  EXPECT_EQ(info["org"], "AS64500 Loopback Net & Co");
  EXPECT_EQ(info["hostname"], "localhost");
  // Entry 0 is the request for "/" above. A missing signature is noted in the log without the
  // request being refused.
  EXPECT_EQ(log().at(0)["signature"], "missing") << "logged like every request";
}

TEST_F(IpServicesTest, ProviderLookUpIsSignedAndSaysWhyItFails) {
  EXPECT_EQ(signedPost("/api/v3/isp/lookup", {{"ip", "127.0.0.1"}}).json()["data"],
            (ordered_json{{"status", "ok"}, {"isp", "Loopback Net & Co"}, {"isp_keyword", "loopnet"}}));
  // An unknown address is a "fail" inside the data, whereas the country service answers 404 for
  // the same address.
  EXPECT_EQ(signedPost("/api/v3/isp/lookup", {{"ip", "192.0.2.77"}}).json()["data"],
            (ordered_json{{"status", "fail"}, {"reason", "unknown ip"}}));
  // The common fields are there but signMap is left out, so the 403 comes from the signature
  // alone.
  EXPECT_EQ(post("/api/v3/isp/lookup", withCommonFields({{"ip", "127.0.0.1"}})).status, 403);
}

}  // namespace
}  // namespace backend::test
