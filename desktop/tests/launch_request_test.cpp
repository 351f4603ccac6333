#include "launch_request.h"

#include <gtest/gtest.h>

namespace brask {
namespace {

TEST(LaunchRequestTest, LinkIsTheFirstAbsoluteUrlAfterTheProgram) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {{"Brask"}, std::nullopt},
      {{"Brask", "--lang=zh_hans"}, std::nullopt},
      {{"https://kivrun.test/not-the-program"}, std::nullopt},
      {{"Brask", "--lang=en", "https://kivrun.test/open/store?type=vip", "kivrun://second"},
       "https://kivrun.test/open/store?type=vip"},
      {{"Brask", "store", "kivrun://open/store"}, "kivrun://open/store"},
      {{"Brask", "-https://kivrun.test/"}, std::nullopt},
      {{"Brask", "://no-scheme"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LaunchRequest::fromArguments(c.arguments).link, c.link) << c.arguments.back();
  }
}

TEST(LaunchRequestTest, RequestsSurviveTheLineAndBadLinesAreRefused) {
  for (const LaunchRequest& request : {LaunchRequest{}, LaunchRequest{"kivrun://open/a b\n\"c\""}}) {
    const std::string line = request.encode();
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one request, one line";
    EXPECT_EQ(LaunchRequest::decode(line), request) << line;
  }
  for (const char* bad : {"", "show", "[]", R"({"request":1})", R"({"request":"link"})",
                          R"({"request":"link","link":""})", R"({"request":"quit"})"}) {
    EXPECT_EQ(LaunchRequest::decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace brask
