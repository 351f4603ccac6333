#pragma once

#include "foundation/json.h"
#include "foundation/navigation_context.h"

#include <QString>
#include <QUrl>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <optional>

namespace app {

// Where a link or target name comes from. Names from the app itself (menus,
// the remote configuration, in-app messages) may carry the session's
// placeholders; names from outside (deep links, notification payloads, the
// clipboard) never get {{token}} or {{uid}} filled in, and only web and mail
// links among them are handed to the system.
enum class LinkOrigin { App, Outside };

// The alias table: "store-front" gives "storeFront", "tour-reset" gives
// "toursReset", ... An exact, case-sensitive look-up; other names stay.
QString normaliseRouteName(const QString& name);

struct OpenRouteOptions {
    // Names that are neither a route nor an action are opened as links.
    bool openExternal = true;
    // The navigation's extra; an invalid value means none was given.
    QVariant extras;
    bool replace = false;
    bool reset = false;
    LinkOrigin origin = LinkOrigin::App;
};

// Turns a target name into navigation or an in-app action on `context`.
// The returned task ends with the action (a dialog closing, a link opened);
// callers that only start it may drop it.
QCoro::Task<> openRoute(QString name, ContextPointer context, OpenRouteOptions options = {});

struct OpenLinkOptions {
    bool noExpand = false;
    std::optional<Json> eventParams;
    // The analytics event of the launch: "launch_url" when none; an empty
    // name logs nothing.
    std::optional<QString> eventName;
    LinkOrigin origin = LinkOrigin::App;
};

// Hands `link` to the system when it can open it (true), else opens it as a
// route name without its one leading "#" on `context` (false). The system is
// the link launcher of the context's navigation services, which also name
// the hosts that may carry the session's placeholders (without a context,
// those of `NoNavigationServices`: the desktop's launcher and no host).
QCoro::Task<bool> openLink(QString link, ContextPointer context, OpenLinkOptions options = {});
QCoro::Task<bool> canOpenLink(QString link, ContextPointer context, bool noExpand = false,
                              LinkOrigin origin = LinkOrigin::App);
// The system's launch result; false for an unparsable link or any error.
QCoro::Task<bool> launchLink(QString link, ContextPointer context, OpenLinkOptions options = {});

// The "url" parameter of a launch: scheme, "://", host, the port unless it
// is 443, 80 or none, and the path; never the query or fragment.
QString launchedUrlParameter(const QUrl& url);

// The common copy action: puts `text` on the clipboard, then shows
// "clipboard_copied" with {text} filled by `label` for 4 seconds.
QCoro::Task<> copyToClipboard(ContextPointer context, QString text, QString label = QString());

}  // namespace app
