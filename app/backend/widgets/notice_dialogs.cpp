/*
 * Turns notices into dialog options and shows them over a given host or the current app root.
 * PageNoticeScreen ties this to one page, which it watches without owning.
 */
#include "backend/widgets/notice_dialogs.h"

#include "foundation/app_models.h"
#include "foundation/page_guard.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/rendered_image.h"

namespace app {

// The check box depends on whether a value is present, not on what it is: false gives an unticked
// box, while an empty value gives no box and drops the callback.
AppDialogOptions noticeDialogOptions(const NoticeDialog& dialog, std::function<void(bool)> onCheck)
{
    AppDialogOptions options;
    options.title = dialog.title;
    options.message = dialog.message;
    options.alignment = std::nullopt;
    options.dismissLabel = dialog.buttonLabel;
    options.fullWidthButton = dialog.redirect;
    if (dialog.checked) {
        options.checkValue = *dialog.checked;
        options.checkLabel = dialog.checkLabel;
        options.onCheck = std::move(onCheck);
    }
    return options;
}

QCoro::Task<std::optional<bool>> showNoticeDialog(QWidget* host, NoticeDialog dialog, std::function<void(bool)> onCheck)
{
    // Without a host no dialog is created and the task resolves to nullopt.
    if (!host)
        co_return std::nullopt;
    co_return co_await showDialog(host, AppDialog::create(noticeDialogOptions(dialog, std::move(onCheck))));
}

AppDialogOptions storeNoticeDialog(const QString& text, bool linkOpens)
{
    AppDialogOptions options;
    options.title = translated(QStringLiteral("notice_store_title"));
    options.message = text;
    options.dismissLabel = translated(linkOpens ? QStringLiteral("popup_redirect") : QStringLiteral("popup_dismiss"));
    options.showClose = linkOpens;
    return options;
}

bool PageNoticeScreen::isShown() const
{
    // The guarded pointer turns null when the page is destroyed; a page that exists must also be
    // live and visible to count.
    return page_ && isLivePage(page_.data()) && page_->isVisible();
}

QCoro::Task<std::optional<bool>> PageNoticeScreen::showNotice(NoticeDialog dialog, std::function<void(bool)> onCheck)
{
    co_return co_await showNoticeDialog(AppRoot::current(), std::move(dialog), std::move(onCheck));
}

void PageNoticeScreen::showMessage(const QString& text, std::chrono::milliseconds duration, QColor background)
{
    if (page_)
        showTransientMessage(page_->window(), text, int(duration.count()), background);
}

}  // namespace app
