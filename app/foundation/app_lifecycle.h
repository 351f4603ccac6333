#pragma once

#include "foundation/deep_link_router.h"
#include "foundation/launch_params.h"
#include "foundation/message_port.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace app {

class AppContext;
class ConfigUpdateInterval;
class SettingsStore;

// The app's lifecycle state as the UI reports it to a headless run:
// "resumed" while the window is active, "inactive" while it is shown but not
// active, "hidden" while it is hidden and "paused" while suspended. Follows
// the GUI application's state once `watchApplication` ran. The program's
// entry makes one for its run and hands it to what follows the state.
class AppLifecycle final : public QObject {
    Q_OBJECT

public:
    explicit AppLifecycle(QObject* parent = nullptr) : QObject(parent) {}

    QString state() const { return state_; }
    void setState(const QString& state);
    void watchApplication();

Q_SIGNALS:
    void stateChanged(const QString& state);

private:
    QString state_ = QStringLiteral("resumed");
    bool watching_ = false;
};

// The UI's end of the hand-shake with headless runs: the port under
// `uiPortName`, which answers each message that carries a "sendPort" with
// {"state": "AppLifecycleState.<state of `lifecycle`>", "scheduleFrequency": minutes of
// `interval`, 15 without one} and
// reloads the settings `settings` gives when a message asks for "reloadSharedPref". A
// "loadConfig" request goes to `loadConfig` (the configuration service's
// refresh, with the "forceConfig" flag).
class UiPortResponder final : public QObject {
    Q_OBJECT

public:
    UiPortResponder(const QString& bundleId, std::shared_ptr<const AppLifecycle> lifecycle,
                    std::function<std::shared_ptr<SettingsStore>()> settings,
                    std::shared_ptr<const ConfigUpdateInterval> interval,
                    std::function<void(bool force)> loadConfig = {}, QObject* parent = nullptr);

private:
    void answer(const QVariantMap& message);

    std::shared_ptr<MessagePort> port_;
    std::shared_ptr<const AppLifecycle> lifecycle_;
    std::function<std::shared_ptr<SettingsStore>()> settings_;
    std::shared_ptr<const ConfigUpdateInterval> interval_;
    std::function<void(bool)> loadConfig_;
};

// The app root's start hook: starts deep-link handling on the root's
// `context`, has `lifecycle` watch the application and writes
// "lastInterstitialAdOpened" = false to the settings `settings` gives; links
// are checked against the version of `appContext`. The root's owner keeps the returned
// router and hands it to what opens links; letting it go cancels the
// subscription to later links.
std::shared_ptr<DeepLinkRouter> runAppRootStartHook(std::shared_ptr<DeepLinkSource> links,
                                                    std::shared_ptr<DelayTimer> timer,
                                                    std::function<ContextPointer()> context, AppLifecycle& lifecycle,
                                                    const std::function<std::shared_ptr<SettingsStore>()>& settings,
                                                    std::shared_ptr<const AppContext> appContext);

// The root's answer to every exit request of the system: the app may always quit.
inline QString answerExitRequest()
{
    return QStringLiteral("exit");
}

// A non-empty channel becomes the channel of `context` and is written as
// "resetChannel" to `settings`; a non-empty source becomes its source id
// ("resetSource"). Without settings only the context changes.
void setResetChannelSource(AppContext& context, SettingsStore* settings, const QString& channel, const QString& source);

}  // namespace app
