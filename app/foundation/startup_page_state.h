#pragma once

#include "foundation/json.h"
#include "foundation/startup_page_services.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace app {

class FetchRegistry;
class SettingsStore;

// The state of the start-up page: it restores cached state, chooses an API
// host, loads the remote data, asks for the privacy policy on first use and
// opens the first route. The page widget shows it and rebuilds on `changed`;
// everything runs on the UI event loop. Held by a shared pointer that every
// running step keeps, so a step that outlives the page finds its state.
class StartupPageState final : public QObject, public std::enable_shared_from_this<StartupPageState> {
    Q_OBJECT

public:
    // Each remote request of the sequence is limited to this.
    static constexpr std::chrono::milliseconds requestLimit{5000};

    StartupPageState(StartupPageServices services, std::shared_ptr<StartupPrompts> prompts);

    // Started once after the page's first frame.
    QCoro::Task<> runLaunchSequence();
    // Loads the remote data and goes on to the next screen; may run more than once.
    QCoro::Task<> runLoad(std::optional<Json> failures = std::nullopt);
    QCoro::Task<> goToNextScreen(std::optional<Json> failures);
    QCoro::Task<> showPrivacyPolicy(std::optional<Json> failures);
    // One more step on the progress bar while the page is mounted.
    void advanceLaunchProgress();

    int steps() const { return steps_; }
    // The bar's fill: steps / max(steps, 6).
    double progressFraction() const;
    // The fill as a whole percentage followed by "%".
    QString progressText() const;
    const std::optional<QString>& errorText() const { return errorText_; }

    // The page leaves the screen: later steps no longer touch the view.
    void unmount() { mounted_ = false; }
    bool isMounted() const { return mounted_; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> applyCachedConfig();
    QCoro::Task<> checkSavedHost();
    QCoro::Task<> useCheckedSavedHost(QString host);
    void forgetSavedHost();
    void startDiscovery();
    QCoro::Task<> refreshConfigThenLaunchContent();
    QCoro::Task<> launchContent();
    QCoro::Task<> refreshSignedInUser();
    QCoro::Task<> applyRoutingMode();
    QCoro::Task<> askNotificationPermission();
    QCoro::Task<> removeLegacyFile();
    void logEvent(const QString& name);

    StartupPageServices services_;
    std::shared_ptr<StartupPrompts> prompts_;
    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<FetchRegistry> fetchRegistry_;
    int steps_ = 0;
    std::optional<QString> errorText_;
    bool mounted_ = true;
    // The user as the load found it; forgotten when the refresh ends the session.
    std::optional<QString> rememberedToken_;
};

// The legacy settings file of an app id: "<app id>.json" in the
// application-support directory `supportDirectory`, else in the documents
// directory.
QString legacySettingsFilePath(const QString& appId, const std::optional<QString>& supportDirectory);

}  // namespace app
