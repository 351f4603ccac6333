/*
 * Calls from the app are logged, shown to the observer and only then answered, while calls from
 * the host go straight to the installed handler.
 */
#include "harness/fake_host_channel.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace app::testing {

QCoro::Task<HostReply> FakeHostChannel::invokeMethod(QString method, Json arguments)
{
    calls_.append({method, arguments});
    if (observer_)
        observer_(calls_.last());
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // A failure is taken before the queue is looked at, so the failed call leaves its queued reply
    // for the next one. removeOne spends one entry, so two failNextCall calls fail two calls.
    if (failing_.removeOne(method))
        throw HostChannelError("fake host channel: " + method.toStdString() + " failed");
    auto queued = queued_.find(method);
    if (queued != queued_.end() && !queued->empty()) {
        HostReply reply = std::move(queued->front());
        queued->pop_front();
        co_return reply;
    }
    co_return standing_.value(method, HostReply::success());
}

QStringList FakeHostChannel::methods() const
{
    QStringList names;
    for (const Call& call : calls_)
        names.append(call.method);
    return names;
}

QCoro::Task<HostReply> FakeHostChannel::callFromHost(const QString& method, Json arguments)
{
    if (!handler_)
        co_return HostReply::notImplemented();
    co_return co_await handler_(method, std::move(arguments));
}

}  // namespace app::testing
