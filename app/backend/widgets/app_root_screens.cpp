/*
 * Puts the host re-check, session-end and backup-domain screens on the mounted `AppRoot`. Each
 * function looks the root up anew when it is called, and without one it opens no dialog and does
 * no navigation. Dialogs that ask a question resolve to a bool, where closing without an answer
 * counts as no. The loading overlay is the only state kept between calls: `showLoading` stores its
 * controller and `hideLoading` uses it.
 */
#include "backend/widgets/app_root_screens.h"

#include "backend/config_service.h"
#include "backend/widgets/backup_domain_dialog.h"
#include "backend/widgets/host_failure_dialog.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/loading_overlay.h"
#include "foundation/widgets/modal_overlay.h"

#include <QLabel>
#include <QPointer>

namespace app {

namespace {

const QString homeRoute = QStringLiteral("home");

}  // namespace

// With "home" on top, the pages beneath it are popped until the router allows no more; with
// another page on top, the router is sent to "home".
void routeHome()
{
    AppRoot* root = AppRoot::current();
    if (!root)
        return;
    Router& router = root->router();
    if (router.top().name == homeRoute) {
        while (router.canPop())
            router.pop();
    } else {
        router.go(homeRoute);
    }
}

bool AppRootHostRecheckScreens::hasNavigatorContext() const
{
    return AppRoot::current() != nullptr;
}

void AppRootHostRecheckScreens::showLoading()
{
    // Kept in the member so that `hideLoading` can reach the overlay later. It is replaced on each
    // call, even when no root is there to show it.
    loading_ = LoadingOverlay::init();
    if (AppRoot* root = AppRoot::current())
        startDetached(
            [](std::shared_ptr<LoadingOverlay> controller, QWidget* host) -> QCoro::Task<> {
                co_await LoadingOverlay::show(std::move(controller), host);
            }(loading_, root),
            QStringLiteral("[recheck] loading overlay"));
}

void AppRootHostRecheckScreens::hideLoading()
{
    // Empty until the first `showLoading`, so hiding without showing does nothing.
    if (loading_)
        hideLoadingDialog(*loading_);
}

QCoro::Task<bool> AppRootHostRecheckScreens::showHostFailureDialog(HostFailureDialogContent content)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return false;
    const std::optional<bool> answer = co_await showDialog(root, makeHostFailureDialog(content, root->assets()));
    // A dialog closed without a choice gives no value and counts as a refusal.
    co_return answer.value_or(false);
}

QCoro::Task<> AppRootHostRecheckScreens::showOutcomeDialog(QString label, bool success)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return;
    // The options are named before the await: GCC 12 destroys the result of a
    // conditional inside a co_await twice.
    AppDialogOptions options =
        success ? successDialogFor(label, configValue_) : failureDialogFor(label, configValue_, root->assets());
    AppDialog* dialog = AppDialog::create(std::move(options));
    co_await showDialog(root, dialog);
}

QCoro::Task<bool> AppRootHostRecheckScreens::showPrivacyPolicy()
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return false;
    const QString contents = translateKey(model_, QStringLiteral("privacy_policy_contents"));
    ConfirmOptions options;
    options.title = translateKey(model_, QStringLiteral("privacy_policy_title"));
    // The label is built only when the dialog asks for its content, so the text and the config
    // source are captured by value.
    options.content = {[contents, values = configValue_] {
        auto* text = new QLabel(contents);
        text->setObjectName(QStringLiteral("privacy_policy_contents"));
        text->setWordWrap(true);
        // The format is set explicitly because a `QLabel` would otherwise guess it from the text,
        // by a rule other than the configured pattern.
        text->setTextFormat(looksLikeHtml(values, contents) ? Qt::RichText : Qt::PlainText);
        return text;
    }};
    options.confirmLabel = translateKey(model_, QStringLiteral("privacy_policy_agree"));
    options.cancelLabel = translateKey(model_, QStringLiteral("privacy_policy_decline"));
    const std::optional<bool> answer = co_await showDialog(root, new ConfirmDialog(std::move(options)), false);
    // Only an explicit agreement gives true; closing the dialog any other way counts as declining.
    co_return answer.value_or(false);
}

// Unlike `routeHome`, this calls `go` even when "home" is already on top.
void AppRootHostRecheckScreens::goHome()
{
    if (AppRoot* root = AppRoot::current())
        root->router().go(homeRoute);
}

bool AppRootSessionEndScreens::hasMountedContext() const
{
    return AppRoot::current() != nullptr;
}

QCoro::Task<> AppRootSessionEndScreens::showSessionEndedDialog()
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return;
    AppDialogOptions options;
    options.title = translateKey(model_, QStringLiteral("device_logged_out_title"));
    options.message = translateKey(model_, QStringLiteral("device_logged_out_msg"));
    options.image = [] { return errorBadgeIcon(); };
    // The dialog only informs, so its result is dropped; the await just holds the caller until it
    // closes.
    co_await showDialog(root, AppDialog::create(std::move(options)));
}

void AppRootSessionEndScreens::returnHome()
{
    routeHome();
}

QCoro::Task<> showBackupDomainDialog(const LocaleModel& model, QString address, TransientMessage showMessage,
                                     BackupDomainServices services)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return;
    auto* dialog = new BackupDomainDialog(model, std::move(address), backupImageDirectory(), std::move(showMessage),
                                          std::move(services));
    // Guarded because the overlay can be destroyed while the dialog's handler or the wait below
    // still refers to it.
    QPointer<ModalOverlay> overlay = new ModalOverlay(root, dialog, true);
    // The dialog reports only that it is finished; this connection closes the overlay with its
    // result, which lets the wait below end. The overlay as context object drops the connection
    // when it is destroyed.
    QObject::connect(dialog, &BackupDomainDialog::finished, overlay.data(), [overlay](std::optional<bool> result) {
        if (overlay)
            overlay->close(result);
    });
    co_await untilClosed(overlay);
}

}  // namespace app
