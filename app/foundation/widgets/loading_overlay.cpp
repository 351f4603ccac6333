/*
 * Shows a busy panel in a modal overlay, as a coroutine that lasts until the overlay closes.
 * Showing uses up the controller's usable flag; hiding sets its hide flag and emits a signal that
 * the open overlay answers by checking whether it may close. The controller carries all the state
 * between the two calls, and their order matters: a hide that comes first retires it.
 */
#include "foundation/widgets/loading_overlay.h"

#include "foundation/widgets/modal_overlay.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

// Hands the cancel button back through `cancel`, or null without a label, so that the caller can
// connect it once the overlay exists.
QWidget* overlayPanel(const std::optional<QString>& message, const std::optional<QString>& cancelLabel,
                      QPushButton** cancel)
{
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("loading_overlay"));
    panel->setAttribute(Qt::WA_StyledBackground, true);
    // QLabel is a QFrame too; selecting by object name keeps the white rounded box off the
    // message.
    panel->setStyleSheet(QStringLiteral("QFrame#loading_overlay { background: white; border-radius: 12px; }"));
    auto* layout = new QVBoxLayout(panel);
    auto* busy = new QProgressBar;
    // An empty range makes the bar show endless activity instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    layout->addWidget(busy);
    if (message) {
        auto* text = new QLabel(*message);
        text->setObjectName(QStringLiteral("loading_message"));
        text->setStyleSheet(QStringLiteral("color: black;"));
        layout->addWidget(text, 0, Qt::AlignHCenter);
    }
    *cancel = nullptr;
    if (cancelLabel) {
        *cancel = new QPushButton(*cancelLabel);
        (*cancel)->setObjectName(QStringLiteral("loading_cancel_button"));
        layout->addWidget(*cancel);
    }
    return panel;
}

}  // namespace

std::shared_ptr<LoadingOverlay> LoadingOverlay::init()
{
    return std::make_shared<LoadingOverlay>();
}

QCoro::Task<std::optional<bool>> LoadingOverlay::show(std::shared_ptr<LoadingOverlay> controller, QWidget* host,
                                                      std::optional<QString> message,
                                                      std::optional<QString> cancelLabel)
{
    if (!controller->usable_)
        co_return std::nullopt;
    // Cleared before the first wait, so a second show() with the same controller returns at once.
    controller->usable_ = false;
    QPushButton* cancel = nullptr;
    QPointer<ModalOverlay> overlay = new ModalOverlay(host, overlayPanel(message, cancelLabel, &cancel), false);
    if (cancel)
        QObject::connect(cancel, &QPushButton::clicked, overlay.data(), [overlay] { overlay->close(std::nullopt); });
    // The overlay closes itself when hiding is asked for while it is the
    // topmost page; a request made while it is covered waits until it is
    // uncovered or the flag changes again.
    auto closeIfAsked = [overlay, weak = std::weak_ptr<LoadingOverlay>(controller)] {
        // The lambda is stored in a connection of the controller itself, so it holds it weakly; a
        // strong pointer there would keep the controller alive.
        auto alive = weak.lock();
        if (overlay && alive && alive->hide_ && overlay->isTopmost())
            overlay->close(std::nullopt);
    };
    QObject::connect(controller.get(), &LoadingOverlay::hideChanged, overlay.data(), closeIfAsked);
    QObject::connect(overlay.data(), &ModalOverlay::uncovered, overlay.data(), closeIfAsked);
    // Checks once more on a later pass of the event loop, in case a hide was asked for before the
    // overlay was topmost.
    QTimer::singleShot(0, overlay.data(), closeIfAsked);
    // Cancelling and hiding both close with nothing, so the result does not tell them apart.
    co_return co_await untilClosed(overlay);
}

void hideLoadingDialog(LoadingOverlay& controller)
{
    if (controller.released_)
        return;
    controller.hide_ = true;
    Q_EMIT controller.hideChanged();
    // Still usable means show() never ran. After a showing, released_ stays false, so a repeated
    // hide emits the signal again and gives a covered overlay another chance to close.
    if (controller.usable_) {
        controller.usable_ = false;
        controller.released_ = true;
    }
}

}  // namespace app
