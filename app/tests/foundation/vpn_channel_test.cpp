/*
 * Checks how invokeVpnMethodOn turns a host channel's reply into an optional JSON value. A success
 * passes through and a failure gives nothing, except for get_status, whose failures are thrown to
 * the caller. Replies are scripted on a fake channel by method name, and the calls it recorded are
 * then read back, including the extra print call that reports an error to the host.
 */
#include "foundation/vpn_channel.h"

#include "harness/app_test_fixture.h"

namespace app::testing {
namespace {

class VpnChannelTest : public AppTestFixture {
protected:
    std::shared_ptr<FakeHostChannel> channel_ = std::make_shared<FakeHostChannel>();
};

TEST_F(VpnChannelTest, AnswersArePassedThrough)
{
    channel_->setReply(QStringLiteral("access"), HostReply::success("0"));
    EXPECT_EQ(run(invokeVpnMethodOn(channel_, QStringLiteral("access"))), Json("0"));
    // Arguments left out are sent as an empty object, not as null.
    EXPECT_EQ(channel_->calls()[0].arguments, Json::object());
}

TEST_F(VpnChannelTest, AnErrorTripleIsPrintedBackToTheHostAndGivesNothing)
{
    channel_->setReply(QStringLiteral("init"),
                       HostReply::failure({QStringLiteral("1000"), QStringLiteral("no core"), nullptr}));
    EXPECT_EQ(run(invokeVpnMethodOn(channel_, QStringLiteral("init"), {{"app", "brask"}})), std::nullopt);
    // Asserted, since the second call is read by index next. Its message joins the method, the
    // error code and the error text; the null details are left out.
    ASSERT_EQ(channel_->methods(), (QStringList{QStringLiteral("init"), QStringLiteral("print")}));
    EXPECT_EQ(channel_->calls()[1].arguments, (Json{{"message", "init: HostError(1000, no core)"}}));
}

TEST_F(VpnChannelTest, OtherFailuresGiveNothingWithoutAPrint)
{
    // Neither a missing implementation nor a call that fails outright carries an error triple, so
    // there is nothing to print and the list below holds just the two calls.
    channel_->setReply(QStringLiteral("on"), HostReply::notImplemented());
    EXPECT_EQ(run(invokeVpnMethodOn(channel_, QStringLiteral("on"))), std::nullopt);
    channel_->failNextCall(QStringLiteral("off"));
    EXPECT_EQ(run(invokeVpnMethodOn(channel_, QStringLiteral("off"))), std::nullopt);
    EXPECT_EQ(channel_->methods(), (QStringList{QStringLiteral("on"), QStringLiteral("off")}));
}

TEST_F(VpnChannelTest, StatusFailuresReachTheCaller)
{
    channel_->queueReply(QStringLiteral("get_status"),
                         HostReply::failure({QStringLiteral("2000"), QStringLiteral("busy"), nullptr}));
    EXPECT_THROW(run(invokeVpnMethodOn(channel_, QStringLiteral("get_status"))), HostErrorException);
    channel_->failNextCall(QStringLiteral("get_status"));
    EXPECT_THROW(run(invokeVpnMethodOn(channel_, QStringLiteral("get_status"))), HostChannelError);
    // The queued reply and the forced failure each served one call. This one succeeds with a JSON
    // null, which differs from the empty optional that a failed call gives.
    EXPECT_EQ(run(invokeVpnMethodOn(channel_, QStringLiteral("get_status"))), Json(nullptr));
    EXPECT_FALSE(channel_->methods().contains(QStringLiteral("print")));
}

TEST_F(VpnChannelTest, CallsFromTheHostReachTheInstalledHandler)
{
    // With no handler installed, a call from the host is answered as not implemented.
    EXPECT_TRUE(run(channel_->callFromHost(QStringLiteral("vpn_helper_unavailable"), {})).isNotImplemented());
    // Echoes the method name, so the reply proves that the name arrived unchanged.
    channel_->setCallHandler(
        [](QString method, Json) -> QCoro::Task<HostReply> { co_return HostReply::success(method.toStdString()); });
    EXPECT_EQ(run(channel_->callFromHost(QStringLiteral("vpn_helper_unavailable"), {})).value(),
              "vpn_helper_unavailable");
}

TEST_F(VpnChannelTest, WithoutAChannelCallsGiveNothing)
{
    // A null channel is accepted and gives nothing, without throwing.
    EXPECT_EQ(run(invokeVpnMethodOn(nullptr, QStringLiteral("init"))), std::nullopt);
}

}  // namespace
}  // namespace app::testing
