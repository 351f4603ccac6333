#pragma once

#include "backend/host_recheck.h"
#include "backend/language_switch.h"
#include "backend/session_end.h"
#include "foundation/config_values.h"

#include <memory>

namespace app {

struct BackupDomainServices;
class LoadingOverlay;
class LocaleModel;

// Back to the first page when "home" is on top, else to "home" with a new
// stack; nothing without a mounted root.
void routeHome();

// The re-check's screens over the app root: its loading overlay, the
// host-failure, outcome and privacy dialogs, and the way home.
class AppRootHostRecheckScreens final : public HostRecheckScreens {
public:
    // The privacy text is HTML when it looks like it by the pattern of
    // `configValue`.
    explicit AppRootHostRecheckScreens(const LocaleModel& model, ConfigValueSource configValue = {})
        : model_(model), configValue_(std::move(configValue))
    {}

    bool hasNavigatorContext() const override;
    void showLoading() override;
    void hideLoading() override;
    QCoro::Task<bool> showHostFailureDialog(HostFailureDialogContent content) override;
    QCoro::Task<> showOutcomeDialog(QString label, bool success) override;
    QCoro::Task<bool> showPrivacyPolicy() override;
    void goHome() override;

private:
    const LocaleModel& model_;
    ConfigValueSource configValue_;
    std::shared_ptr<LoadingOverlay> loading_;
};

// The session-ended dialog and the way home over the app root.
class AppRootSessionEndScreens final : public SessionEndScreens {
public:
    explicit AppRootSessionEndScreens(const LocaleModel& model) : model_(model) {}

    bool hasMountedContext() const override;
    QCoro::Task<> showSessionEndedDialog() override;
    void returnHome() override;

private:
    const LocaleModel& model_;
};

// Shows the backup-domain dialog over the app root and resolves when it
// closes; nothing happens without a mounted root.
QCoro::Task<> showBackupDomainDialog(const LocaleModel& model, QString address, TransientMessage showMessage,
                                     BackupDomainServices services);

}  // namespace app
