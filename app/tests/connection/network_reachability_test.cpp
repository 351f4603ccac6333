// The controller's network check over the system's reachability: what each
// answer of the backend means, and the interface list where it cannot tell.
#include "connection/network_reachability.h"

#include <gtest/gtest.h>

namespace app::testing {
namespace {

class FakeReachability final : public NetworkReachability {
public:
    Reachability reachability() const override { return answer; }
    Reachability answer = Reachability::Unknown;
};

TEST(NetworkReachabilityTest, EachAnswerMeansANetworkOrNone)
{
    const struct {
        Reachability answer;
        bool fallback;
        bool available;
        int fallbackAsks;
    } cases[] = {
        {Reachability::Online, false, true, 0}, {Reachability::Site, false, true, 0},
        {Reachability::Local, true, false, 0},  {Reachability::Disconnected, true, false, 0},
        {Reachability::Unknown, true, true, 1}, {Reachability::Unknown, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.answer));
        auto reachability = std::make_shared<FakeReachability>();
        reachability->answer = c.answer;
        int asks = 0;
        const auto available = networkAvailableFrom(reachability, [&] {
            ++asks;
            return c.fallback;
        });
        EXPECT_EQ(available(), c.available);
        EXPECT_EQ(asks, c.fallbackAsks);
    }
}

// Whatever backend this machine has, asking twice gives one answer and no crash.
TEST(NetworkReachabilityTest, TheSystemsBackendAnswersTheSameTwice)
{
    QtNetworkReachability system;
    EXPECT_EQ(system.reachability(), system.reachability());
}

}  // namespace
}  // namespace app::testing
