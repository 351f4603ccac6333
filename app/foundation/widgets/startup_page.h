#pragma once

#include "foundation/startup_page_services.h"
#include "foundation/widgets/app_page.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;

namespace app {

class ConfirmDialog;
class StartupPageState;

// The page of "/init": the logo, the progress bar with its percentage, the
// error text when the sequence stopped, and the loading image, over the
// theme's plain background. It starts the launch sequence after its first
// frame and asks the privacy and notification questions as in-window
// overlays. Objects: "startup_page", "startup_logo", "startup_progress",
// "startup_progress_text", "startup_error", "startup_loading"; the privacy
// dialog is the "confirm_dialog" with "privacy_policy_content".
class StartupPage final : public AppPage, public StartupPrompts {
    Q_OBJECT

public:
    explicit StartupPage(StartupPageServices services, QWidget* parent = nullptr);
    ~StartupPage() override;

    StartupPageState& state() { return *state_; }
    void retranslate() override { rebuild(); }

    QCoro::Task<bool> askPrivacyPolicy() override;
    QCoro::Task<> showNotificationPermission() override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    QWidget* overlayHost();

    ContextPointer context_;
    ConfigValueSource configValue_;
    std::shared_ptr<AssetResolver> assets_;
    std::shared_ptr<StartupPageState> state_;
    QProgressBar* bar_;
    QLabel* percent_;
    QLabel* error_;
    bool started_ = false;
};

// The first-run privacy dialog: the policy text of the translation tables
// (as HTML when it looks like HTML by the pattern of `configValue`), agree ("confirm_delete_button") and
// decline ("confirm_cancel_button").
ConfirmDialog* makePrivacyPolicyDialog(ConfigValueSource configValue);

// The link the notification dialog opens for the system's notification settings.
inline constexpr auto notificationSettingsLink = "x-apple.systempreferences:com.apple.preference.notifications";

}  // namespace app
