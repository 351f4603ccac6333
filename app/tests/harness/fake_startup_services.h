/*
 * These fakes stand in for the services around the start-up page: a test sets their public fields
 * beforehand and reads logs and counters afterwards. Their coroutines finish without suspending,
 * save for the privacy prompt when it has no answer left. Each log belongs to one object, so it
 * shows the order of calls within that fake but not between two of them. Some methods leave no
 * trace in a log, so a missing entry does not prove that nothing was called.
 */
#pragma once

#include "foundation/local_notifications.h"

#include "foundation/startup.h"
#include "foundation/startup_page_services.h"
#include "foundation/vpn_control.h"

#include <QStringList>

#include <coroutine>
#include <functional>

namespace app::testing {

// Host discovery that records what the start-up page asks of it and answers
// as the test arranged: discovery chooses a host at once unless told to fail.
class FakeStartupHosts final : public StartupHosts {
public:
    QCoro::Task<> loadStoredHostLists() override
    {
        calls.append(QStringLiteral("loadStoredHostLists"));
        co_return;
    }
    QString currentHost() const override { return host; }
    void setCurrentHost(const QString& next) override
    {
        host = next;
        calls.append(QStringLiteral("setCurrentHost ") + next);
    }
    bool hostChosen() const override { return chosen; }
    // Leaves no log entry, and setCurrentHost does not touch this flag, so a test has to check
    // `chosen` itself.
    void markHostChosen() override { chosen = true; }
    bool switchedToMessageTransport() const override { return messageTransport; }
    bool usesMessageTransport(const QString& candidate) const override
    {
        return !candidate.startsWith(QLatin1String("http"));
    }
    std::optional<QString> fastestMessageHost() const override { return fastest; }
    QCoro::Task<Json> checkHost(const QString& candidate) override
    {
        calls.append(QStringLiteral("checkHost ") + candidate);
        // The same result goes to every candidate, an empty object unless the test sets another.
        co_return checkResult;
    }
    void reportTestHub() override { calls.append(QStringLiteral("reportTestHub")); }
    void discover(std::function<void()> onChosen, std::function<void(const Json&)> onNone, bool background) override
    {
        calls.append(background ? QStringLiteral("discover background") : QStringLiteral("discover"));
        // A background discovery is only logged: neither callback runs, and host and chosen keep
        // their values.
        if (background)
            return;
        // Any value in `failures`, even an empty list, counts as failure. The host stays as it
        // was, and the value is kept, so the next discovery fails too.
        if (failures) {
            onNone(*failures);
            return;
        }
        // Host and flag are set before onChosen runs, so the callback already sees them. The
        // direct assignment adds no "setCurrentHost" entry to the log.
        host = QStringLiteral("https://api.example.test");
        chosen = true;
        onChosen();
    }
    void handleApiHostFailure(bool recheck, const Json& list) override
    {
        // The flag is logged as 1 or 0 and the list as JSON text, so true with an empty array
        // gives "handleApiHostFailure 1 []".
        calls.append(
            QStringLiteral("handleApiHostFailure %1 %2").arg(recheck).arg(QString::fromStdString(list.dump())));
    }
    void trustLegacyRootCertificate() override { calls.append(QStringLiteral("trustLegacyRootCertificate")); }

    QString host;
    bool chosen = false;
    bool messageTransport = false;
    std::optional<QString> fastest;
    Json checkResult = Json::object();
    std::optional<Json> failures;
    QStringList calls;
};

// The remote loads, each answering at once (or throwing where the test says).
class FakeStartupData final : public StartupRemoteData {
public:
    void applyConfig(const Json& config) override { applied.push_back(config); }
    QCoro::Task<> refreshConfig(std::chrono::milliseconds) override
    {
        calls.append(QStringLiteral("refreshConfig"));
        // The call is already logged when this throws, so a timed-out refresh still shows in
        // `calls`. No time passes, as the given timeout is ignored; the exception reaches whoever
        // awaits the task.
        if (configTimesOut)
            throw std::runtime_error("configuration: no answer within 5 s");
        co_return;
    }
    QCoro::Task<> loadTranslations(const QString& language, std::chrono::milliseconds) override
    {
        calls.append(QStringLiteral("loadTranslations ") + language);
        co_return;
    }
    QCoro::Task<> registerDevice() override
    {
        calls.append(QStringLiteral("registerDevice"));
        co_return;
    }
    QCoro::Task<> prepareContentItem(const QString& placement) override
    {
        calls.append(QStringLiteral("prepareContentItem ") + placement);
        co_return;
    }
    QCoro::Task<> loadNodeList(std::chrono::milliseconds, bool withPlanTime) override
    {
        // The flag ends up as a digit: "loadNodeList 1" with plan time, "loadNodeList 0" without.
        calls.append(QStringLiteral("loadNodeList %1").arg(withPlanTime));
        co_return;
    }
    QCoro::Task<> refreshAccesses(const QString& token, std::chrono::milliseconds) override
    {
        calls.append(QStringLiteral("refreshAccesses ") + token);
        co_return;
    }

    std::vector<Json> applied;
    bool configTimesOut = false;
    QStringList calls;
};

// Setting the mode writes the same field that storedGlobalMode reads, which is empty until then.
// Applying only adds to a counter and does not look at the stored mode.
class FakeRoutingMode final : public RoutingModeControl {
public:
    std::optional<bool> storedGlobalMode() const override { return stored; }
    void setGlobalMode(bool global) override { stored = global; }
    QCoro::Task<> applyGlobalModeLocked() override
    {
        ++applied;
        co_return;
    }
    std::optional<bool> stored;
    int applied = 0;
};

// The VPN controller as far as the start-up page drives it.
class FakeStartupVpn final : public VpnControl {
public:
    explicit FakeStartupVpn(bool helper = false) : helper_(helper) {}
    QCoro::Task<> requestAccess() override
    {
        calls.append(QStringLiteral("requestAccess"));
        co_return;
    }
    QCoro::Task<> readEngineProperties() override { co_return; }
    QCoro::Task<> refreshStatus(bool, std::optional<bool>, bool) override { co_return; }
    QCoro::Task<> turnOff() override
    {
        calls.append(QStringLiteral("turnOff"));
        co_return;
    }
    // The status answers are fixed, so turnOff changes the log but not what these report.
    bool isTunneled() const override { return false; }
    bool isConnected() const override { return false; }
    int internetState() const override { return 0; }
    int internetTestsRunning() const override { return 0; }
    bool usesHelperBackEnd() const override { return helper_; }

    QStringList calls;

private:
    bool helper_;
};

// There is no launch notification to find, and clicks are ignored without a log entry. `allowed`
// starts empty, which is a third answer next to true and false.
class FakeLocalNotifications final : public LocalNotifications {
public:
    QCoro::Task<> initLocalNotifications(bool force) override
    {
        calls.append(QStringLiteral("initLocalNotifications %1").arg(force));
        co_return;
    }
    std::optional<NotificationResponse> launchNotification() override { return std::nullopt; }
    void handleNotificationClick(const NotificationResponse&) override {}
    QCoro::Task<std::optional<bool>> notificationsAllowed() override { co_return allowed; }

    std::optional<bool> allowed;
    QStringList calls;
};

// Answers the privacy dialog from a script of answers (true agrees); once the
// script runs out the dialog stays open, as it does for a user who walks away.
class ScriptedPrompts final : public StartupPrompts {
public:
    QCoro::Task<bool> askPrivacyPolicy() override
    {
        ++privacyShown;
        // Nothing keeps the coroutine handle, so an answer added later does not wake this call;
        // the script must be filled before the prompt is shown. The suspension also keeps
        // takeFirst away from an empty list, and privacyShown has already counted the prompt.
        if (answers.isEmpty())
            co_await std::suspend_always{};
        co_return answers.takeFirst();
    }
    QCoro::Task<> showNotificationPermission() override
    {
        ++notificationShown;
        co_return;
    }
    QList<bool> answers;
    int privacyShown = 0;
    int notificationShown = 0;
};

}  // namespace app::testing
