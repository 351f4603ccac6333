#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace app {

// The controller of one showing of the loading overlay: the hide flag with
// its notifier and the one-shot usable flag. Usable -> shown -> hidden, or
// usable -> retired when hidden before it was shown; never reused.
class LoadingOverlay final : public QObject {
    Q_OBJECT

public:
    // A controller that is usable and not asked to hide.
    static std::shared_ptr<LoadingOverlay> init();

    bool isUsable() const { return usable_; }
    bool hideRequested() const { return hide_; }

    // Shows the overlay ("loading_overlay") over `host` when the controller is
    // usable and resolves when it closes; otherwise resolves at once with
    // nothing. The barrier does not dismiss it; a given cancel label becomes a
    // button ("loading_cancel_button") that closes it.
    static QCoro::Task<std::optional<bool>> show(std::shared_ptr<LoadingOverlay> controller, QWidget* host,
                                                 std::optional<QString> message = std::nullopt,
                                                 std::optional<QString> cancelLabel = std::nullopt);

Q_SIGNALS:
    void hideChanged();

private:
    friend void hideLoadingDialog(LoadingOverlay& controller);
    bool usable_ = true;
    bool hide_ = false;
    bool released_ = false;
};

// Asks the overlay of `controller` to close; before it was shown, retires the
// controller so that a later show does nothing.
void hideLoadingDialog(LoadingOverlay& controller);

}  // namespace app
