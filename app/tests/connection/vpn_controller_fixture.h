#pragma once

#include "connection/registered_controller_services.h"
#include "connection/vpn_controller.h"

#include "harness/app_test_fixture.h"

#include "foundation/app_context.h"
#include "foundation/secure_settings.h"
#include "foundation/vpn_channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <coroutine>
#include <map>

namespace app::testing {

inline QString text(const char* value)
{
    return QString::fromLatin1(value);
}

// A delay timer on the fake clock: it keeps its sleepers by deadline and
// wakes those that are due, earliest first, when the test moves the clock.
// (The foundation's own fake timer lives with start-up's fakes, which this
// test program does not link.)
class SteppedTimer final : public DelayTimer {
public:
    explicit SteppedTimer(FakeClock& clock) : clock_(clock) {}

    QCoro::Task<> sleep(std::chrono::milliseconds span) override
    {
        requested_.append(span);
        if (span.count() > 0)
            co_await Sleeper{*this, clock_.now().addMSecs(span.count())};
    }

    void advance(qint64 milliseconds)
    {
        clock_.advance(milliseconds);
        while (!sleepers_.empty() && sleepers_.begin()->first <= clock_.now()) {
            const std::coroutine_handle<> due = sleepers_.begin()->second;
            sleepers_.erase(sleepers_.begin());
            due.resume();
        }
    }

    const QList<std::chrono::milliseconds>& requested() const { return requested_; }

private:
    struct Sleeper {
        SteppedTimer& timer;
        QDateTime deadline;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> sleeper) { timer.sleepers_.emplace(deadline, sleeper); }
        void await_resume() const noexcept {}
    };

    FakeClock& clock_;
    QList<std::chrono::milliseconds> requested_;
    std::multimap<QDateTime, std::coroutine_handle<>> sleepers_;
};

// A VPN controller over the fake host channel, on the fake clock. Tests
// choose the back end, the node and the configuration before `make()`.
class VpnControllerFixture : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        settings_ = readySettings();
        setUpAppContext(*secure_, testDevice());
        timer_ = std::make_shared<SteppedTimer>(*clock_);
    }

    void TearDown() override
    {
        // Requests still under way refer to the controller; let them end.
        pumpUntil([this] { return inFlight_ == 0; });
        // Lock hand-overs are posted to the event loop; run them while the
        // controller they resume still exists.
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        controller_.reset();
        AppTestFixture::TearDown();
    }

    VpnController& make(bool helperBackEnd)
    {
        VpnControllerServices services;
        addRegisteredFoundation(services);
        services.now = [this] { return clock_->now(); };
        services.channel = channel_;
        services.rootViewExists = [] { return true; };
        services.currentUser = [this] { return user_; };
        services.selectedNode = [this] { return node_; };
        services.configValue = [this](const QString& key) -> std::optional<Json> {
            const auto found = config_.find(key);
            return found == config_.end() ? std::nullopt : std::optional<Json>(found->second);
        };
        services.timer = timer_;
        services.lookUpHost = [this](QString host) -> QCoro::Task<QStringList> {
            lookedUp_.append(host);
            co_return resolver_.value(host);
        };
        services.fetch = [this](QString url, bool viaProxy) -> QCoro::Task<Json> {
            fetched_.append({url, viaProxy});
            ++inFlight_;
            struct Done {
                int& count;
                ~Done() { --count; }
            } done{inFlight_};
            if (!fetch_)
                throw std::runtime_error("no target");
            co_return co_await fetch_(url, viaProxy);
        };
        services.repairHosts = repairHosts_;
        services.networkAvailable = [this] { return networkChecks_++ >= offlineChecks_; };
        services.showRulesUpdateNotice = [this] { ++rulesNotices_; };
        services.publicAddress = publicAddress_;
        controller_ = std::make_shared<VpnController>(helperBackEnd, std::move(services));
        QObject::connect(controller_.get(), &VpnController::changed, [this] { ++notifications_; });
        return *controller_;
    }

    // Runs `task` to its end while the fake clock moves on by itself, 500 ms
    // each turn of the event loop, so every wait of the controller ends.
    template <typename T>
    T settle(QCoro::Task<T>&& task)
    {
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [this] { timer_->advance(500); });
        ticker.start(1);
        return run(std::move(task));
    }

    // Turns the event loop until `done` holds (at most 10 s, so a broken
    // case fails instead of hanging).
    static bool pumpUntil(const std::function<bool()>& done)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(1);
        }
        return done();
    }

    // Brings the tunnel up through the channel: "on" answers "0" and the
    // first status read reports it up.
    void connectTunnel()
    {
        channel_->queueReply(text("on"), HostReply::success("0"));
        channel_->queueReply(text("get_status"), HostReply::success(true));
        settle(controller_->turnOn());
        ASSERT_TRUE(controller_->isTunneled());
    }

    // The methods called since call number `from`.
    QStringList methodsFrom(qsizetype from) const { return channel_->methods().mid(from); }
    Json argumentsOf(const QString& method) const
    {
        for (const auto& call : channel_->calls())
            if (call.method == method)
                return call.arguments;
        return nullptr;
    }
    int sleepsOf(std::chrono::milliseconds span) const { return int(timer_->requested().count(span)); }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<FakeHostChannel> channel_ = std::make_shared<FakeHostChannel>();
    std::shared_ptr<SteppedTimer> timer_;
    std::shared_ptr<VpnController> controller_;
    std::optional<VpnUser> user_;
    std::optional<Json> node_;
    std::map<QString, Json> config_;
    QHash<QString, QStringList> resolver_;
    QStringList lookedUp_;
    std::function<QCoro::Task<Json>(QString, bool)> fetch_;
    QList<QPair<QString, bool>> fetched_;
    int inFlight_ = 0;
    std::shared_ptr<RepairHosts> repairHosts_;
    PublicAddressServices publicAddress_;
    int offlineChecks_ = 0;
    int networkChecks_ = 0;
    int rulesNotices_ = 0;
    int notifications_ = 0;
};

}  // namespace app::testing
