/*
 * Provides the dialogs of the update flow and the screens object that shows them over the current
 * app root. The download dialog holds no progress of its own: it shares an UpdateDownload, starts
 * it, and copies its state into the ring, message and buttons whenever that object reports a
 * change. When there is no app root, the prompts resolve to nullopt and the other screens show
 * nothing.
 */
#include "backend/widgets/update_dialogs.h"

#include "backend/config_service.h"
#include "foundation/app_models.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/loading_overlay.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

constexpr int upgradeIcon = 0xE694;
constexpr int ringSize = 125;

QPushButton* panelButton(const QString& key, const QString& name)
{
    auto* button = new QPushButton(translated(key));
    button->setObjectName(name);
    button->setProperty("dialogButton", true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

UpdateProgressRing::UpdateProgressRing(QWidget* parent) : QWidget(parent), text_(new QLabel(this))
{
    setObjectName(QStringLiteral("update_progress_ring"));
    // The fixed size must come before the label's geometry, which is taken from the widget's
    // rectangle; no layout would correct it later.
    setFixedSize(ringSize, ringSize);
    text_->setObjectName(QStringLiteral("update_progress_text"));
    text_->setAlignment(Qt::AlignCenter);
    text_->setGeometry(rect());
    text_->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold; color: black;"));
    setProgress(0, QStringLiteral("0%"));
}

void UpdateProgressRing::setProgress(double value, const QString& text)
{
    // Clamped so that a value outside 0 to 1 can neither draw more than a full turn nor run
    // backwards. The text is shown as given and is not derived from the value.
    value_ = std::clamp(value, 0.0, 1.0);
    text_->setText(text);
    update();
}

// Draws the faint full circle first and the progress arc over it. A value of 0.25 gives a span of
// -1440 sixteenths of a degree, a quarter turn clockwise.
void UpdateProgressRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr int stroke = 8;
    // A pen is centred on its path, so half of the 8-pixel stroke lies outside it. The inset of 8
    // on each side leaves a circle 109 pixels wide in the 125-pixel widget, with room for the
    // stroke and its round ends.
    const QRectF area = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    const QColor primary = currentTheme().colours().primary;
    QColor track = primary;
    track.setAlpha(0x40);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(area);
    QPen arc(primary, stroke);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Clockwise from the top; Qt counts sixteenths of a degree, anticlockwise.
    painter.drawArc(area, 90 * 16, -int(value_ * 360 * 16));
}

UpdateDownloadDialog::UpdateDownloadDialog(std::shared_ptr<UpdateDownload> download)
    : DialogPanel("update_download_dialog"), download_(std::move(download))
{
    auto* title = new QLabel(download_->title());
    title->setObjectName(QStringLiteral("update_download_title"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: black;"));
    content()->addWidget(title);
    ring_ = new UpdateProgressRing;
    content()->addWidget(ring_, 0, Qt::AlignHCenter);
    message_ = new QLabel;
    message_->setObjectName(QStringLiteral("update_download_message"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    // Under the scrolling content, so that it is never scrolled out of sight.
    buttons()->addWidget(message_);

    dismiss_ = panelButton(QStringLiteral("popup_dismiss"), QStringLiteral("popup_dismiss_button"));
    connect(dismiss_, &QPushButton::clicked, this, [this] { answer(QString::fromLatin1(dismissAnswer)); });
    buttons()->addWidget(dismiss_, 0, Qt::AlignHCenter);
    webDownload_ = panelButton(QStringLiteral("web_download"), QStringLiteral("web_download_button"));
    connect(webDownload_, &QPushButton::clicked, this, [this] {
        // The same opening as after an error, without the once-only mark.
        download_->openInBrowser();
    });
    buttons()->addWidget(webDownload_, 0, Qt::AlignHCenter);

    // Connected before begin so that a change reported during begin is not missed. The refresh
    // afterwards shows the starting state even if nothing was reported. Both need the ring, the
    // message and the two buttons, so those are created first.
    connect(download_.get(), &UpdateDownload::changed, this, &UpdateDownloadDialog::refresh);
    download_->begin();
    refresh();
}

void UpdateDownloadDialog::showEvent(QShowEvent* event)
{
    DialogPanel::showEvent(event);
    // A widget can get several show events, for instance when its window is restored, but the work
    // may be started only once. The timer is bound to the dialog and is dropped if the dialog goes
    // first; its handler shares ownership of the download.
    if (std::exchange(shown_, true))
        return;
    // The work starts after the first frame, on the next turn of the loop.
    QTimer::singleShot(0, this, [download = download_] { download->afterFirstFrame(); });
}

void UpdateDownloadDialog::refresh()
{
    // The download counts in percent and the ring in fractions, so 45 becomes 0.45.
    ring_->setProgress(download_->progress() / 100.0, download_->progressText());
    const std::optional<QString>& key = download_->messageKey();
    message_->setText(key ? translated(*key) : QString());
    // Hidden when there is no message key, so that an empty label takes no space above the
    // buttons.
    message_->setVisible(key.has_value());
    dismiss_->setVisible(download_->canDismiss());
    webDownload_->setVisible(download_->offersWebDownload());
}

AppDialogOptions updatePromptDialog(const QString& text)
{
    AppDialogOptions options;
    // The image is given as a function, so the glyph is created and the theme's colour read when
    // it is called, not when the options are put together.
    options.image = [] {
        return iconGlyph(upgradeIcon, 40, currentTheme().colours().primary, QStringLiteral("update_icon"));
    };
    options.title = translated(QStringLiteral("update_title"));
    options.message = text;
    options.alignment = std::nullopt;
    options.dismissLabel = translated(QStringLiteral("update_button"));
    return options;
}

AppDialogOptions noUpdateDialog()
{
    AppDialogOptions options;
    options.image = [] { return dialogInfoIcon(); };
    options.title = translated(QStringLiteral("no_update_title"));
    return options;
}

AppDialogOptions channelResetDialog()
{
    AppDialogOptions options;
    options.image = [] {
        return iconGlyph(upgradeIcon, 40, currentTheme().colours().primary, QStringLiteral("update_icon"));
    };
    options.title = translated(QStringLiteral("reset_channel_source_title"));
    options.message = translated(QStringLiteral("reset_channel_source_msg"));
    options.alignment = std::nullopt;
    options.dismissLabel = translated(QStringLiteral("update_button"));
    return options;
}

bool AppRootUpdateScreens::hasMountedContext() const
{
    return AppRoot::current() != nullptr;
}

void AppRootUpdateScreens::showLoading()
{
    // Stored even when there is no app root, so hideLoading may then act on an overlay that was
    // not put on screen.
    loading_ = LoadingOverlay::init();
    if (AppRoot* root = AppRoot::current())
        startDetached(
            [](std::shared_ptr<LoadingOverlay> controller, QWidget* host) -> QCoro::Task<> {
                // Controller and host are passed as parameters because a coroutine keeps those in
                // its own frame. Captures would live in the lambda object, a temporary that is
                // gone once the call statement ends, while the coroutine may still be suspended.
                co_await LoadingOverlay::show(std::move(controller), host);
            }(loading_, root),
            QStringLiteral("[update] loading overlay"));
}

void AppRootUpdateScreens::hideLoading()
{
    // Null until showLoading has run, so hiding first does nothing.
    if (loading_)
        hideLoadingDialog(*loading_);
}

QCoro::Task<std::optional<bool>> AppRootUpdateScreens::showUpdatePrompt(QString text, bool forced)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return std::nullopt;
    // The last argument is false for a forced prompt, the same value the download dialog is shown
    // with.
    co_return co_await showDialog(root, AppDialog::create(updatePromptDialog(text)), !forced);
}

QCoro::Task<> AppRootUpdateScreens::showNoUpdateDialog()
{
    if (AppRoot* root = AppRoot::current())
        co_await showDialog(root, AppDialog::create(noUpdateDialog()));
}

QCoro::Task<std::optional<bool>> AppRootUpdateScreens::showResetDialog(bool forced)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return std::nullopt;
    co_return co_await showDialog(root, AppDialog::create(channelResetDialog()), !forced);
}

// The dialog's constructor is what begins the download, so without an app root this returns
// without having started it.
QCoro::Task<> AppRootUpdateScreens::showDownloadDialog(std::shared_ptr<UpdateDownload> download)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return;
    co_await showDialog(root, new UpdateDownloadDialog(std::move(download)), false);
}

}  // namespace app
