#pragma once

// What the diagnostics panel of the version page shows and does, without
// widgets: its information rows, the needle test, the change of API server
// and app source, and the reload that follows. The panel is a thin view
// over `Diagnostics` through `DiagnosticsScreens`. UI thread only.

#include "backend/api_host_discovery.h"
#include "backend/host_recheck.h"
#include "foundation/json.h"
#include "foundation/launch_params.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app {

class AppContext;
class ConfigService;
class SettingsStore;

struct InfoRow {
    QString label;
    QString value;

    bool operator==(const InfoRow&) const = default;
};

// "Core" to "Running in VM": `coreVersion` is the engine's answer, "N/A"
// until a text arrives; the VM row only off a physical machine.
std::vector<InfoRow> identityRows(const AppContext& context, const std::optional<QString>& coreVersion);
// "IP", "ISP", "ISP Keyword" as they stand, then "Detected Country".
std::vector<InfoRow> networkRows(const QString& ip, const QString& isp, const QString& ispKeyword,
                                 const QString& country);
// One row per launch parameter or device information entry, values as text.
std::vector<InfoRow> launchParamRows(const LaunchParams& params);
std::vector<InfoRow> deviceInfoRows(const Json& map);

// The panel's dialogs and navigation.
class DiagnosticsScreens {
public:
    virtual ~DiagnosticsScreens() = default;
    // Whether the panel is still shown; results are applied only then.
    virtual bool shown() const = 0;
    virtual void showInvalidApp() = 0;
    // `messageKey` (a text that is no key is shown as it is) when `details`
    // is empty, else one line per detail's error message.
    virtual void showChangeFailed(const QString& messageKey, const std::vector<Json>& details) = 0;
    virtual void showNeedleResult(const QString& url, const QStringList& hosts) = 0;
    virtual void showNeedleUrlMissing() = 0;
    virtual void showHostTestFailed(const QString& host, const QString& message) = 0;
    virtual void showChangeSuccess() = 0;
    virtual bool hasNavigatorContext() const = 0;
    // Goes to "home" and pops the root navigator back to its first page.
    virtual void goHome() = 0;
};

// The reload of a source switch: the re-check's reload steps, except that
// `refreshConfig` raises on failure, `loadStoredUser` reads the user of the
// new account, and the check-in status is refreshed after the user.
struct SourceSwitchHooks {
    HostRecheckHooks reload;
    // The run's context, whose app id the switch starts from.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
    std::function<void()> refreshCheckinStatus;
    // Where a change writes "host", "app" and the routing tips, asked at
    // each write; none writes nothing.
    std::function<std::shared_ptr<SettingsStore>()> settings;
    // The check of a typed app id, asked at each change; without one an app
    // id holding "#", "&" or ";" is refused.
    std::function<std::shared_ptr<ConfigService>()> config;
    // Puts the secure account of an app id in force.
    std::function<void(const QString& appId)> useSecureAccount;
};

// The switch's hooks over the registered services (defined with the
// registration); the account model's stored-user read and check-in refresh
// are the caller's to add.
SourceSwitchHooks registeredSourceSwitchHooks();

class Diagnostics final : public QObject {
    Q_OBJECT

public:
    Diagnostics(ApiHostDiscovery& discovery, SourceSwitchHooks hooks, std::shared_ptr<DiagnosticsScreens> screens,
                std::shared_ptr<DelayTimer> timer, QObject* parent = nullptr);

    // The three inputs, as typed.
    QString serverField() const { return serverField_; }
    QString appField() const { return appField_; }
    QString needleField() const { return needleField_; }
    void setServerField(const QString& text) { serverField_ = text; }
    void setAppField(const QString& text) { appField_ = text; }
    void setNeedleField(const QString& text) { needleField_ = text; }

    // A change or a typed needle test runs.
    bool busy() const { return busy_; }
    // The typed needle test runs (its button shows busy).
    bool needleBusy() const { return needleBusy_; }
    const QSet<QString>& testingUrls() const { return testingUrls_; }
    bool anyProbePending() const;

    // The needle test of a list row's URL, or of the typed one without.
    QCoro::Task<> checkHostInput(std::optional<QString> url = std::nullopt);
    // The heartbeat of a host row.
    QCoro::Task<> testHost(QString host);
    QCoro::Task<> applyServer();
    QCoro::Task<> switchAppSource();

    // How often and how long the success dialog waits for a navigator context.
    void setContextPolls(std::chrono::milliseconds interval, int polls);

    // Called at every redraw: starts the 3-second refresh when none runs and
    // a heartbeat is pending. Each tick first ends the refresh when none is
    // pending any more, else asks for a redraw.
    void startRefreshTimer();
    bool refreshRunning() const { return refreshRunning_; }
    static constexpr std::chrono::milliseconds refreshPeriod{3000};

Q_SIGNALS:
    // Redraw: a busy mark, a field or the probe table changed.
    void changed();

private:
    struct ContextPolls {
        std::chrono::milliseconds interval;
        int count;
    };

    void setBusy(bool busy);
    QCoro::Task<> refreshLoop();
    // Runs inside `switchAppSource`, whose frame holds everything it is given.
    static QCoro::Task<> runSwitch(const QString& oldApp, const QString& app, bool& appChanged,
                                   const SourceSwitchHooks& hooks, DiagnosticsScreens& screens,
                                   ApiHostDiscovery& discovery, const ContextPolls& polls);

    ApiHostDiscovery& discovery_;
    SourceSwitchHooks hooks_;
    std::shared_ptr<DiagnosticsScreens> screens_;
    std::shared_ptr<DelayTimer> timer_;
    QString serverField_;
    QString appField_;
    QString needleField_;
    bool busy_ = false;
    bool needleBusy_ = false;
    bool switching_ = false;
    QSet<QString> testingUrls_;
    bool refreshRunning_ = false;
    std::chrono::milliseconds contextPoll_{500};
    int contextPolls_ = 60;
};

}  // namespace app
