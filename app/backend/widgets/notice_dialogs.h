#pragma once

#include "backend/home_notices.h"
#include "foundation/widgets/app_dialog.h"

#include <QPointer>
#include <QWidget>

namespace app {

// A notice pop-up as an `AppDialog`: the title, the message at the start of
// its lines (as plain text: it comes from the server), the button (full
// width when it leads to the link) and the "not_show_again" box when given.
AppDialogOptions noticeDialogOptions(const NoticeDialog& dialog, std::function<void(bool)> onCheck);

// Shows it over `host` and resolves with its result: true from the button.
QCoro::Task<std::optional<bool>> showNoticeDialog(QWidget* host, NoticeDialog dialog,
                                                  std::function<void(bool)> onCheck);

// The store's notice dialog: "notice_store_title", the notice text, and
// "popup_redirect" with the close icon when the link opens, else
// "popup_dismiss" alone.
AppDialogOptions storeNoticeDialog(const QString& text, bool linkOpens);

// The notice screen of a page: its own widget while it is on screen, the
// dialogs over the app root and the transient bar at the window's bottom.
class PageNoticeScreen final : public HomeNoticeScreen {
public:
    explicit PageNoticeScreen(QWidget* page) : page_(page) {}

    bool isShown() const override;
    QCoro::Task<std::optional<bool>> showNotice(NoticeDialog dialog, std::function<void(bool)> onCheck) override;
    void showMessage(const QString& text, std::chrono::milliseconds duration, QColor background) override;

private:
    QPointer<QWidget> page_;
};

}  // namespace app
