#pragma once

// The internet test of a tunnel that is up: the configured test addresses
// fetched through the tunnel one second apart, the fastest answer kept per
// server (and tried first the next time), and the verdict handed to the
// controller through its hooks. UI-free; UI thread only.

#include "foundation/json.h"
#include "foundation/launch_params.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

// What the test reads of the tunnel and does to it; every member is set by
// the controller that owns the test.
struct InternetTestHooks {
    std::function<bool()> tunneled;
    // -1 failed, 0 not yet known, 1 verified.
    std::function<int()> internetState;
    std::function<void(int state)> setInternetState;
    // Tells the controller's listeners.
    std::function<void()> notify;
    // The server the results are kept for.
    std::function<QString()> serverKey;
    std::function<bool()> viaLocalProxy;
    // Turns the tunnel off after a failed test when the configuration asks.
    std::function<QCoro::Task<>()> turnOff;
    std::function<QCoro::Task<>(std::chrono::milliseconds span)> sleep;
    // One unsigned request of a complete address; throws when no answer
    // came. Without it every probe fails.
    std::function<QCoro::Task<Json>(QString url, bool viaLocalProxy)> fetch;
    // The current time a probe's duration is measured on.
    std::function<QDateTime()> now;
};

class InternetTest {
public:
    explicit InternetTest(InternetTestHooks hooks);
    ~InternetTest() { *alive_ = false; }
    InternetTest(const InternetTest&) = delete;
    InternetTest& operator=(const InternetTest&) = delete;

    // "internet_test_status" of the remote configuration, as text or map;
    // a malformed value keeps the previous settings.
    void applyConfig(const std::optional<Json>& value);

    // One test; a running one makes this do nothing unless forced. Only
    // the test that ends the last running one decides a failure.
    QCoro::Task<> run(bool force = false);

    bool enabled() const { return enabled_; }
    bool disconnectOnFailure() const { return disconnectOnFailure_; }
    const QStringList& entries() const { return entries_; }
    int running() const { return running_; }
    // The fastest answer per server key: {"host", "duration"}.
    const Json& probeResults() const { return probeResults_; }

    QCoro::Task<Json> probe(QString entry, std::function<void()> onSuccess = {});
    Json recordProbeResult(const QString& host, const std::function<void()>& onSuccess, qint64 startMs);
    void keepFastestProbe(const QList<Json>& results);

private:
    QCoro::Task<> round(bool& reprobeSucceeded);
    void notifyLaterWhileRunning();
    bool online() const { return hooks_.tunneled() && hooks_.internetState() > 0; }

    InternetTestHooks hooks_;
    QStringList entries_;
    bool enabled_ = false;
    bool disconnectOnFailure_ = false;
    int running_ = 0;
    Json probeResults_ = Json::object();
    // Shared with a detached failure notice, which may wake after this test is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
