/*
 * Has the user type a confirmation word, logs the answer and, on agreement, starts the account
 * deletion behind a loading overlay. The text field and the confirm button share one
 * heap-allocated flag, rewritten at each edit and read at the click. The deletion runs detached,
 * so the value given back to the caller tells what the user chose, not whether the account is
 * gone. That outcome comes through the model's success or failure callback, each of which hides
 * the overlay before it opens its own dialog.
 */
#include "account/widgets/account_deletion.h"

#include "account/user_model.h"
#include "account/widgets/account_dialogs.h"
#include "backend/session_end.h"
#include "backend/config_service.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/page_guard.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/loading_overlay.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

// The top byte is the alpha, here opaque. The style sheets take `name()`, which leaves the alpha
// out: 0xFFF44336 becomes "#f44336".
const QColor failureRed = QColor::fromRgba(0xFFF44336);
const QColor idleGrey = QColor::fromRgba(0xFF9E9E9E);

QLabel* textLabel(const ConfigValueSource& values, const QString& text, int size, bool bold, Qt::Alignment alignment)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    label->setTextFormat(looksLikeHtml(values, text) ? Qt::RichText : Qt::PlainText);
    label->setStyleSheet(
        QStringLiteral("font-size: %1px;%2").arg(size).arg(bold ? QStringLiteral(" font-weight: 700;") : QString()));
    return label;
}

// The button is looked up by name and may be null. Only its colour changes here; it stays enabled,
// and the refusal of an unconfirmed click rests on `onConfirm`.
void styleConfirm(QPushButton* button, bool confirmed)
{
    if (button)
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; }")
                                  .arg((confirmed ? failureRed : idleGrey).name()));
}

// The confirmation dialog; `confirmed` follows the field. Its texts are
// read as HTML by the test of `values`.
ConfirmDialog* confirmationDialog(std::shared_ptr<bool> confirmed, const ConfigValueSource& values)
{
    const QString word = translated(QStringLiteral("confirm_delete_account"));
    const QString message = translated(QStringLiteral("acc_deletion_msg"));
    const QString instruction = translated(QStringLiteral("confirm_delete_account_instruction"));
    ConfirmOptions options;
    options.title = translated(QStringLiteral("acc_deletion_title"));
    options.confirmLabel = translated(QStringLiteral("delete"));
    options.confirmColour = idleGrey;
    options.cancelLabel = translated(QStringLiteral("cancel"));
    // Captures the shared flag, not its value, so the answer is the state at the click rather than
    // the false it starts with.
    options.onConfirm = [confirmed] { return *confirmed; };
    // Everything the builder needs is captured by value, because the dialog owns it and can call
    // it after this function's locals are gone.
    options.content.append([message, instruction, word, confirmed, values]() -> QWidget* {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        if (!message.isEmpty())
            column->addWidget(textLabel(values, message, 16, true, Qt::AlignHCenter));
        if (!instruction.isEmpty())
            column->addWidget(textLabel(values, instruction, 14, false, Qt::AlignLeft));
        auto* field = new QLineEdit;
        field->setObjectName(QStringLiteral("delete_confirmation_field"));
        column->addWidget(field);
        auto* error = new QLabel(translated(QStringLiteral("confirm_delete_account_error_msg")));
        error->setObjectName(QStringLiteral("delete_confirmation_error"));
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: %1;").arg(failureRed.name()));
        error->hide();
        column->addWidget(error);
        // With `box` as context the connection ends with it, and the captured field and label are
        // its children, so the raw pointers stay valid whenever the slot runs.
        QObject::connect(
            field, &QLineEdit::textChanged, box, [box, field, error, word, confirmed](const QString& text) {
                *confirmed = deletionConfirmed(text, word);
                // An empty field shows no error, though it does not confirm either. With the word
                // "delete", typing "del" shows the error and "delete" hides it.
                error->setVisible(!text.isEmpty() && !*confirmed);
                // The button lies outside `box`, so the search needs an ancestor. The window is
                // the fallback; a ConfirmDialog among the parents replaces it, which keeps the
                // lookup within the dialog when that is embedded in a larger window.
                QWidget* panel = box->window();
                for (QWidget* up = box->parentWidget(); up; up = up->parentWidget())
                    if (qobject_cast<ConfirmDialog*>(up))
                        panel = up;
                styleConfirm(panel->findChild<QPushButton*>(QStringLiteral("confirm_delete_button")), *confirmed);
                Q_UNUSED(field);
            });
        return box;
    });
    auto* dialog = new ConfirmDialog(std::move(options));
    dialog->setMaximumWidth(415);
    return dialog;
}

// Shows a dialog over the app root and runs `closed` once it has been dismissed. Without a root it
// does neither.
void showOutcome(AppDialogOptions options, std::function<void()> closed = {})
{
    AppRoot* root = AppRoot::current();
    if (!root)
        return;
    // The lambda captures nothing and takes its data as parameters: those are kept in the
    // coroutine frame, while captures would die with the temporary lambda at the first suspension.
    startDetached(
        [](QPointer<QWidget> host, AppDialog* dialog, std::function<void()> then) -> QCoro::Task<> {
            co_await showDialog(host, dialog);
            runHook(then);
        }(root, AppDialog::create(std::move(options)), std::move(closed)),
        QStringLiteral("[deletion] outcome"));
}

QCoro::Task<> showOverlay(std::shared_ptr<LoadingOverlay> overlay, QPointer<QWidget> host)
{
    co_await LoadingOverlay::show(std::move(overlay), host);
}

// Covers the page, or the root if the page is gone, and hands the model two callbacks that report
// the result.
QCoro::Task<> performAccountDeletion(QPointer<QWidget> host, std::shared_ptr<UserModel> model)
{
    if (!model)
        co_return;
    auto overlay = LoadingOverlay::init();
    QWidget* over = host ? host.data() : AppRoot::current();
    // Detached, so the deletion request starts while the overlay is still up; the callbacks share
    // the overlay and take it down.
    startDetached(showOverlay(overlay, over), QStringLiteral("[deletion] overlay"));
    const std::function<void()> recheck = model->hooks().recheckUpdateAfterDeletion;
    ErrorCallback failed = [overlay, host](std::exception_ptr) {
        // Comes before the host test, so the overlay goes away even when the page was closed
        // meanwhile.
        hideLoadingDialog(*overlay);
        if (!host)
            return;
        AppDialogOptions refused;
        refused.title = translated(QStringLiteral("acc_deletion_error_title"));
        refused.message = translated(QStringLiteral("acc_deletion_error_msg"));
        refused.titleColour = failureRed;
        refused.image = [assets = assetsOf(accountDialogContext(host))] { return errorIllustration(assets); };
        showOutcome(std::move(refused));
    };
    std::function<void(bool)> done = [overlay, host, recheck](bool) {
        hideLoadingDialog(*overlay);
        if (!host)
            return;
        AppDialogOptions deleted;
        deleted.title = translated(QStringLiteral("acc_deletion_success_title"));
        deleted.image = [] { return dialogInfoIcon(); };
        // Leaving for the home page and the update recheck wait until the user closes the success
        // dialog. The root is fetched again because it may have gone by then.
        showOutcome(std::move(deleted), [recheck] {
            if (AppRoot* root = AppRoot::current())
                root->router().go(QStringLiteral("home"));
            runHook(recheck);
        });
    };
    // Handed as named values: GCC 12 destroys lambda temporaries inside a co_await twice.
    co_await model->deleteAccount(std::move(failed), std::move(done));
}

}  // namespace

// Ignores case and outer spaces, so " DELETE " matches "delete", but inner spaces count. A blank
// word never confirms; without that test an empty field would equal it.
bool deletionConfirmed(const QString& typed, const QString& word)
{
    const QString wanted = word.trimmed().toLower();
    return !wanted.isEmpty() && typed.trimmed().toLower() == wanted;
}

// Gives no value if the host is already gone; otherwise the dialog's own answer, which may also be
// empty.
QCoro::Task<std::optional<bool>> requestAccountDeletion(QPointer<QWidget> host, AccountPageServices services)
{
    if (!host)
        co_return std::nullopt;
    auto confirmed = std::make_shared<bool>(false);
    QWidget* over = accountDialogHost(host);
    const std::optional<bool> result = co_await showDialog(over, confirmationDialog(confirmed, services.configValue));
    if (auto analytics = provided(services.analytics))
        analytics->logEvent(QStringLiteral("delete_acc"), Json{{"value", result == true}});
    // The page can be destroyed while the dialog is awaited, so the host is tested again before
    // the deletion starts.
    if (result == true && host)
        startDetached(performAccountDeletion(host, provided(services.user)), QStringLiteral("[deletion] request"));
    co_return result;
}

// Ignores the given context and asks over the app root, so the request does not depend on the life
// of the widget that triggered it.
void requestAccountDeletionOverRoot(ContextPointer, AccountPageServices services)
{
    startDetached(
        [](QPointer<QWidget> host, AccountPageServices asked) -> QCoro::Task<> {
            QCoro::Task<std::optional<bool>> requested = requestAccountDeletion(host, std::move(asked));
            co_await std::move(requested);
        }(AppRoot::current(), std::move(services)),
        QStringLiteral("[deletion] menu"));
}

}  // namespace app
