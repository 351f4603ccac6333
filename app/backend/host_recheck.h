#pragma once

#include "foundation/app_context.h"
#include "backend/host_recheck_source.h"
#include "foundation/json.h"

#include <QColor>
#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace app {

class LocaleModel;
class SettingsStore;

// What the host-failure dialog shows for a failure list.
struct HostFailureDialogContent {
    QString title;
    // One line per failure, in list order.
    QStringList lines;
    // A failure is one of the HTTP client's own connection errors (7400,
    // 7408): the dialog offers the network repair.
    bool connectionTrouble = false;
    QString buttonText;
    QColor accent = QColor::fromRgba(0xFFF44336);
};

HostFailureDialogContent hostFailureDialogContent(const LocaleModel& model, const Json& failures);

// Whether a failure's error is one of the HTTP client's connection errors.
bool isConnectionTrouble(const Json& failure);

// The screens of a re-check; the widget layer implements them over the app
// root, tests fake them.
class HostRecheckScreens {
public:
    virtual ~HostRecheckScreens() = default;
    virtual bool hasNavigatorContext() const = 0;
    // The loading overlay without message; hiding closes it when shown.
    virtual void showLoading() = 0;
    virtual void hideLoading() = 0;
    // Resolves with true when the main button closed it.
    virtual QCoro::Task<bool> showHostFailureDialog(HostFailureDialogContent content) = 0;
    // The success or failure dialog of `label` ("host_get" or "brain_reset").
    virtual QCoro::Task<> showOutcomeDialog(QString label, bool success) = 0;
    // Resolves with true when the user agreed.
    virtual QCoro::Task<bool> showPrivacyPolicy() = 0;
    // Goes to "home" and pops the root navigator back to its first route.
    virtual void goHome() = 0;
};

// The reloads and repairs of other subsystems that a re-check runs. Every
// hook is optional; an empty one is skipped.
struct HostRecheckHooks {
    // The run's context, whose app id tells whether a reset goes back to the built-in app.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
    // The settings store once it is ready (the pinned "host", the app id,
    // the tips and the privacy agreement); nothing before, or when left empty.
    std::function<std::shared_ptr<SettingsStore>()> settings;
    // The reset went back to the built-in app: its secure storage takes the
    // place of the old app's.
    std::function<void(const QString& appId)> useSecureStorageOf;
    // Waits for a network connection (up to 10 checks, 2 s apart).
    std::function<QCoro::Task<bool>()> waitForNetwork;
    std::function<QCoro::Task<>()> repairNetwork;
    std::function<QCoro::Task<>()> registerDevice;

    // The reset: the app id back to "brask" has happened; rebuild the theme.
    std::function<void()> rebuildTheme;
    std::function<QCoro::Task<>()> turnOffTunnel;
    // Empties the API client's fetch times, server stamps and in-flight flags.
    std::function<void()> clearFetchRegistry;
    // The configuration refresh without options (never throws).
    std::function<QCoro::Task<>()> refreshConfig;
    std::function<QCoro::Task<>()> loadTranslations;
    // Reads the stored user; resolves with whether someone is signed in.
    std::function<QCoro::Task<bool>()> loadStoredUser;
    // Throws when the refresh fails.
    std::function<QCoro::Task<>()> refreshUser;
    std::function<QCoro::Task<>(bool keepServerSession)> signOut;
    std::function<bool()> hasPlanTimeLeft;
    std::function<void(bool hasPlanTime)> loadNodeList;
    // Throws when the load fails.
    std::function<QCoro::Task<>()> refreshAccesses;
};

// Re-checks the backend hosts when the app has lost them, explains failures
// and, after a successful re-check, reloads what was fetched through the old
// host. At most one re-check runs at a time. UI thread only.
class HostRecheck final : public QObject {
    Q_OBJECT

public:
    HostRecheck(std::shared_ptr<HostRecheckSource> source, std::shared_ptr<HostRecheckScreens> screens,
                HostRecheckHooks hooks, const LocaleModel& locale, QObject* parent = nullptr);

    // Completes when discovery (and what follows it) has ended; ignored while
    // another re-check runs. `keepApp` false also resets the app.
    QCoro::Task<> recheckApiHosts(bool silent = false, bool keepApp = true);

    // Completes when the dialog has been answered and its follow-up ended.
    QCoro::Task<> handleApiHostFailure(Json failures, bool repairFirst = false);

    // The reload after a successful re-check; clears the re-check flag.
    QCoro::Task<> reloadAfterHostCheck(bool silent, bool keepApp);

    bool recheckRunning() const { return running_; }

    // How long the privacy dialog waits after the outcome, and how often and
    // how long a missing navigator context is awaited (tests shorten them).
    void setTimings(std::chrono::milliseconds privacyDelay, std::chrono::milliseconds contextPoll, int contextPolls);

private:
    QCoro::Task<> runReload(bool silent, bool keepApp);
    QCoro::Task<bool> waitForNavigatorContext();
    std::shared_ptr<SettingsStore> settingsStore() const;
    void removeSetting(const char* key) const;

    std::shared_ptr<HostRecheckSource> source_;
    std::shared_ptr<HostRecheckScreens> screens_;
    HostRecheckHooks hooks_;
    const LocaleModel& locale_;
    bool running_ = false;
    std::chrono::milliseconds privacyDelay_{1000};
    std::chrono::milliseconds contextPoll_{500};
    int contextPolls_ = 60;
};

}  // namespace app
