#pragma once

#include "backend/update_service.h"
#include "foundation/widgets/app_dialog.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace app {

class LoadingOverlay;

// The ring of the download dialog: 125 by 125, the part received drawn in
// the theme's primary colour over a pale track, the percentage in its
// centre ("update_progress_text").
class UpdateProgressRing final : public QWidget {
    Q_OBJECT

public:
    explicit UpdateProgressRing(QWidget* parent = nullptr);
    // `value` from 0 to 1; `text` in the centre.
    void setProgress(double value, const QString& text);
    double value() const { return value_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
    QLabel* text_;
};

// The download dialog over one `UpdateDownload`: the title, the ring, the
// message of an error or of the finished installation, "popup_dismiss"
// once the dialog may close, and "web_download" once the 30-second wait
// has ended. Nothing else closes it. Objects: "update_download_dialog",
// "update_download_title", "update_progress_ring", "update_download_message",
// "popup_dismiss_button", "web_download_button".
class UpdateDownloadDialog final : public DialogPanel {
    Q_OBJECT

public:
    explicit UpdateDownloadDialog(std::shared_ptr<UpdateDownload> download);

    const std::shared_ptr<UpdateDownload>& download() const { return download_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::shared_ptr<UpdateDownload> download_;
    UpdateProgressRing* ring_;
    QLabel* message_;
    QPushButton* dismiss_;
    QPushButton* webDownload_;
    bool shown_ = false;
};

// The update prompt: the update icon, "update_title", the prompt text at
// the start of its lines and "update_button".
AppDialogOptions updatePromptDialog(const QString& text);
// The no-update answer: the information icon and "no_update_title".
AppDialogOptions noUpdateDialog();
// The channel and source reset: the update icon in the theme's primary
// colour, "reset_channel_source_title", "reset_channel_source_msg" at the
// start of its lines and "update_button".
AppDialogOptions channelResetDialog();

// The dialogs of self-update over the app root.
class AppRootUpdateScreens final : public UpdateScreens {
public:
    bool hasMountedContext() const override;
    void showLoading() override;
    void hideLoading() override;
    QCoro::Task<std::optional<bool>> showUpdatePrompt(QString text, bool forced) override;
    QCoro::Task<> showNoUpdateDialog() override;
    QCoro::Task<std::optional<bool>> showResetDialog(bool forced) override;
    QCoro::Task<> showDownloadDialog(std::shared_ptr<UpdateDownload> download) override;

private:
    std::shared_ptr<LoadingOverlay> loading_;
};

}  // namespace app
