#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class AssetResolver;
class NavigationServices;

// A button of a dialog besides its dismiss or confirm button; pressing it
// closes the dialog with `id` as the answer ("login", "guest", "share").
struct DialogAction {
    QString id;
    QString label;
};

// The answer of a dialog closed by one of its buttons: "dismiss" from the
// dismiss button, "confirm" from the confirm button, an action's id from its
// button; nothing when it was closed otherwise (close icon, cancel, a tap
// outside).
using DialogAnswer = std::optional<QString>;
inline constexpr auto dismissAnswer = "dismiss";
inline constexpr auto confirmAnswer = "confirm";

// A dialog that non-page code asks a navigation context to show. The widget
// side turns it into the standard dialog or the confirmation dialog.
struct DialogRequest {
    enum class Kind {
        // The standard dialog: title, message lines, dismiss button.
        Message,
        // The confirmation dialog: title, one bold centred line, confirm and cancel.
        Confirm,
    };

    Kind kind = Kind::Message;
    // The key of the dialog's purpose ("repairNetwork", "notice", "toursReset").
    QString key;
    QString title;
    QStringList lines;
    std::optional<QString> dismissLabel;
    std::optional<QString> confirmLabel;
    bool showClose = false;
    // Lines at the start edge rather than centred.
    bool startAligned = false;
    // The title's colour instead of the theme's.
    std::optional<QColor> accent;
    // The warning glyph above the title.
    bool warningIcon = false;
    // Buttons under the dismiss button, each answering its own id.
    QList<DialogAction> actions;
    // The lines are the app's own translation texts, which may hold HTML;
    // texts a server supplied are always shown as they are.
    bool linesFromTranslations = false;
};

// How a menu row or a navigation bar item opens its target: with the stack
// replaced by the target's branch, or in place of the page on top.
struct RouteOpening {
    bool reset = false;
    bool replace = false;
};

// What navigation and link opening act on: the router of the root stack, the
// dialogs above it and the transient message at the bottom of the window.
// The widget side implements it over the app root, whose registrations hand
// it to the pages and services they make; tests use a fake. Every call runs
// on the UI thread.
class NavigationContext {
public:
    virtual ~NavigationContext() = default;

    // False once the view behind the context is gone; callers then do nothing.
    virtual bool isMounted() const = 0;

    // Replaces the whole stack with the named route's branch.
    virtual void go(const QString& name, const QVariant& extra) = 0;
    virtual void goLocation(const QString& location, const QVariant& extra) = 0;
    virtual void push(const QString& name, const QVariant& extra) = 0;
    virtual void replace(const QString& name, const QVariant& extra) = 0;
    virtual bool canPop() const = 0;
    virtual void pop() = 0;
    // The path of the page on top, without its query.
    virtual QString currentPath() const = 0;

    // Resolves with the dialog's result: true from the dismiss or confirm
    // button, nothing from the close icon, cancel or a tap outside.
    virtual QCoro::Task<std::optional<bool>> showDialog(DialogRequest request) = 0;
    // Resolves with the dialog's answer, which tells its action buttons apart.
    // By default the answer of `showDialog`: its true as "dismiss" or "confirm".
    virtual QCoro::Task<DialogAnswer> showDialogAnswer(DialogRequest request);
    virtual void showMessage(const QString& text, std::chrono::milliseconds duration) = 0;
    // The configuration, account and connection services that route opening
    // and deep links use on this context; none when nothing stands behind it,
    // which is the default.
    virtual std::shared_ptr<NavigationServices> navigationServices() const;
    // The asset paths of what is shown on this context; none by default.
    virtual std::shared_ptr<AssetResolver> assets() const;

    // Opens a target name of a menu or the navigation bar. By default only
    // page routes, on this context: "home" and a reset replace the stack, a
    // replace swaps the top page, anything else is pushed; the root's context
    // opens every target (aliases, shortcuts, actions, links).
    virtual void openNamedRoute(const QString& name, RouteOpening opening);
    // Opens an external link without an analytics event. By default only
    // http, https and mailto links, which go to the system; the root's
    // context opens every link as the app does.
    virtual void openLinkQuietly(const QString& link);
};

using ContextPointer = std::shared_ptr<NavigationContext>;

// Hands an http, https or mailto link to the system; logs and refuses any other.
void openWebOrMailLink(const QString& link);

// True when `context` is there and still mounted.
bool isUsable(const ContextPointer& context);

}  // namespace app
