#pragma once

#include "foundation/config_values.h"
#include "foundation/navigation_context.h"

#include <QColor>
#include <QFrame>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace app {

class ModalOverlay;

// Makes a view when the dialog is built (image, footer, content rows).
using ViewFactory = std::function<QWidget*()>;

// The fields of the standard dialog.
struct AppDialogOptions {
    std::optional<QString> title;
    std::optional<QString> message;
    QStringList extraLines;
    ViewFactory footer;
    ViewFactory image;
    std::optional<QList<ViewFactory>> content;
    std::optional<QString> dismissLabel;
    // Buttons under the dismiss button, each closing the dialog with its id.
    QList<DialogAction> actions;
    bool fullWidthButton = false;
    bool hideDismiss = false;
    // Nothing gives the start alignment.
    std::optional<Qt::Alignment> alignment = Qt::AlignHCenter;
    bool showClose = false;
    std::optional<QColor> titleColour;
    std::optional<bool> checkValue;
    std::optional<QString> checkLabel;
    std::function<void(bool)> onCheck;
    // The configuration's values the HTML test of translated lines reads;
    // empty: the default pattern.
    ConfigValueSource configValue;
    // The lines are the app's own translation texts: a line that looks like
    // HTML (by the pattern of `configValue`) is shown as HTML. Never set for
    // texts a server supplied (reasons, messages), which are always shown as
    // they are.
    bool linesFromTranslations = false;
};

// The panel every dialog shares: white, rounded, in the theme's styles
// (buttons included) wherever it is hosted. Its content scrolls: the panel is
// as tall as its content up to the height its overlay gives it, then the
// content scrolls with a visible scroll bar while the buttons stay below it.
class DialogPanel : public QFrame {
    Q_OBJECT

public:
    // The column the content goes into; the panel's own column holds it and, below it, the buttons.
    QVBoxLayout* content() const { return content_; }
    QVBoxLayout* buttons() const { return buttons_; }
    // Closes the dialog with `value`, as a button of its own content does.
    void answerWith(DialogAnswer value) { answer(std::move(value)); }

Q_SIGNALS:
    // Closed by a button: its answer; nothing from the close icon or cancel.
    void answered(DialogAnswer answer);
    // The same as the result the overlays carry: true from the dismiss or
    // confirm button, nothing otherwise.
    void finished(std::optional<bool> result);

protected:
    explicit DialogPanel(const char* name);
    void answer(DialogAnswer answer);
    void showEvent(QShowEvent* event) override;
    // Return or Enter presses the focused push button of the panel, or its
    // "popup_dismiss_button" while the panel itself has the focus; a field
    // with the focus keeps the key.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QVBoxLayout* content_;
    QVBoxLayout* buttons_;
};

// The standard modal dialog, shown as an overlay over the app window.
// Objects: "app_dialog" (the panel), "dialog_body" (its scrolling content),
// "popup_dismiss_button", "popup_action_" + each action's id,
// "popup_close_button", "popup_check_row", each message line "popup_line",
// each rule "popup_rule".
class AppDialog final : public DialogPanel {
    Q_OBJECT

public:
    static AppDialog* create(AppDialogOptions options);

    const QStringList& lines() const { return lines_; }
    bool checkValue() const { return check_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    explicit AppDialog(AppDialogOptions options);
    void build();
    void addCheckRow(QVBoxLayout* layout);
    void setCheck(bool value);

    AppDialogOptions options_;
    QStringList lines_;
    bool check_ = false;
    QCheckBox* checkBox_ = nullptr;
    QPushButton* close_ = nullptr;
};

// The confirmation dialog: title, content, confirm ("confirm_delete_button")
// and, when wanted, cancel ("confirm_cancel_button").
struct ConfirmOptions {
    QString title;
    QList<ViewFactory> content;
    // Asked before closing on confirm; the dialog stays open unless it answers true.
    std::function<bool()> onConfirm;
    std::optional<QString> confirmLabel;
    std::optional<QColor> confirmColour;
    std::optional<QString> cancelLabel;
    bool showCancel = true;
};

class ConfirmDialog final : public DialogPanel {
    Q_OBJECT

public:
    explicit ConfirmDialog(ConfirmOptions options);

private:
    ConfirmOptions options_;
};

// Shows a dialog over `host` and resolves with its result: true from the
// dismiss or confirm button, nothing from the close icon, cancel or the barrier.
QCoro::Task<std::optional<bool>> showDialog(QWidget* host, DialogPanel* dialog, bool barrierDismisses = true);
// The same, resolving with the answer, which tells the action buttons apart.
QCoro::Task<DialogAnswer> showDialogAnswer(QWidget* host, DialogPanel* dialog, bool barrierDismisses = true);

// The failure and success dialogs of an operation key: their texts come from
// the key followed by "_failed_title"/"_failed_msg" or "_success_title"/"_success_msg",
// HTML by the pattern of `values`; the failure's illustration is one of `assets`.
AppDialogOptions failureDialogFor(const QString& operation, const ConfigValueSource& values,
                                  std::shared_ptr<AssetResolver> assets);
AppDialogOptions successDialogFor(const QString& operation, const ConfigValueSource& values);

// The dialog of a failed device unbind: the error illustration and a red
// title; the failure's own message when it carries one (then no title), else
// the title "unbind_error_title" alone. The illustration is one of `assets`.
AppDialogOptions deviceUnbindFailureDialog(const std::optional<QString>& message,
                                           std::shared_ptr<AssetResolver> assets);

// A red circle holding the error glyph; the failure dialog's image.
QWidget* errorBadgeIcon();
// The failure dialogs' image: in the default theme its error illustration,
// tinted red, with the error badge while it loads or when it is missing; in
// the brask theme (or without a resolver) the error badge itself.
QWidget* errorIllustration(const std::shared_ptr<AssetResolver>& assets);
// The amber information glyph at the top of message dialogs.
QWidget* dialogInfoIcon();

}  // namespace app
