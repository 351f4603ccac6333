#pragma once

#include "foundation/host_channel.h"

#include <QHash>
#include <QList>

#include <deque>
#include <functional>

namespace app::testing {

// A host channel that records every call and answers from a script: per
// method a queue of replies, then the method's standing reply, then success
// with nothing. Answers arrive on a later turn of the event loop, as the real
// channel's do.
class FakeHostChannel final : public HostChannel {
public:
    struct Call {
        QString method;
        Json arguments;
    };

    explicit FakeHostChannel(QString name = QStringLiteral("com.kivrun.app/vpn")) : name_(std::move(name)) {}

    QString name() const override { return name_; }
    QCoro::Task<HostReply> invokeMethod(QString method, Json arguments) override;
    void setCallHandler(HostCallHandler handler) override { handler_ = std::move(handler); }

    // The next call of `method` gets `reply`; queued replies go first.
    void queueReply(const QString& method, HostReply reply) { queued_[method].push_back(std::move(reply)); }
    // Every call of `method` without a queued reply gets `reply`.
    void setReply(const QString& method, HostReply reply) { standing_.insert(method, std::move(reply)); }
    // The next call of `method` fails as if the channel were gone.
    void failNextCall(const QString& method) { failing_.append(method); }
    // Told of every call as it is made, before its answer.
    void setCallObserver(std::function<void(const Call&)> observer) { observer_ = std::move(observer); }

    const QList<Call>& calls() const { return calls_; }
    QStringList methods() const;

    // A call from the host into the app, answered by the installed handler.
    QCoro::Task<HostReply> callFromHost(const QString& method, Json arguments);

private:
    QString name_;
    HostCallHandler handler_;
    QHash<QString, std::deque<HostReply>> queued_;
    QHash<QString, HostReply> standing_;
    QStringList failing_;
    QList<Call> calls_;
    std::function<void(const Call&)> observer_;
};

}  // namespace app::testing
