/*
 * Sends a method call to the host over the VPN channel and sorts the outcome into a value, nothing
 * or an exception. What is thrown inside the try block, including for an error reply to
 * "get_status", lands in the catch below it, which either throws it on or logs it and gives
 * nothing.
 */
#include "foundation/vpn_channel.h"

#include "foundation/logging.h"

namespace app {

namespace {

// Method and arguments come by reference, so a caller must await the task while they are alive, as
// both callers here do.
QCoro::Task<HostReply> callVpnChannel(std::shared_ptr<HostChannel> channel, const QString& method,
                                      const Json& arguments)
{
    if (!channel)
        throw HostChannelError("vpn channel: not installed, cannot call " + method.toStdString());
    co_return co_await channel->invokeMethod(method, arguments);
}

QCoro::Task<> reportToHost(std::shared_ptr<HostChannel> channel, const QString& method, const HostError& error)
{
    const Json message = {{"message", (method + QStringLiteral(": ") + error.text()).toStdString()}};
    // A failed print ends here in the log; thrown on, it would be logged as a failure of the
    // reported method.
    try {
        co_await callVpnChannel(std::move(channel), QStringLiteral("print"), message);
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("vpn channel print failed: ") + QString::fromUtf8(failure.what()));
    }
}

}  // namespace

QCoro::Task<std::optional<Json>> invokeVpnMethodOn(std::shared_ptr<HostChannel> channel, QString method, Json arguments)
{
    const bool passFailuresOn = method == QLatin1String("get_status");
    try {
        const HostReply reply = co_await callVpnChannel(channel, method, arguments);
        if (reply.isSuccess())
            co_return reply.value();
        if (reply.isError()) {
            if (passFailuresOn)
                throw HostErrorException(reply.error());
            co_await reportToHost(channel, method, reply.error());
            co_return std::nullopt;
        }
        throw HostErrorException(HostError{QStringLiteral("not_implemented"),
                                           QStringLiteral("vpn channel has no method ") + method, nullptr});
    } catch (const std::exception& failure) {
        if (passFailuresOn)
            throw;
        appLog(QStringLiteral("vpn channel ") + method + QStringLiteral(" failed: ")
               + QString::fromUtf8(failure.what()));
    }
    co_return std::nullopt;
}

}  // namespace app
