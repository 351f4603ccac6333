#pragma once

// The result dialogs of the rewards pages: failures of kind error (the error
// illustration, a red title) or warning (the information glyph, an amber
// title), and successes (a check in the page's accent). Messages from a
// server are shown as plain text.

#include "foundation/api_host_status.h"
#include "foundation/navigation_context.h"

#include <QColor>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QScrollArea;
class QTabBar;
class QVBoxLayout;
class QWidget;

namespace app {

enum class FailureKind { error, warning };

struct RewardDialog {
    QString title;
    QString message;
    // A label turns the main button into the dialog's action and adds the
    // close icon; none keeps the dialog's own label.
    std::optional<QString> actionLabel;
};

// True when the main button closed the dialog; the dialog names itself
// `objectName` so tests find it.
QCoro::Task<bool> showFailureDialog(FailureKind kind, RewardDialog dialog, QString objectName);
QCoro::Task<bool> showSuccessDialog(RewardDialog dialog, QString objectName);

// The accent of the current theme, opaque or at `alpha` (0 to 255).
QString accentCss();
QString accentCss(int alpha);
QColor accentColour();

struct PageFrameOptions;

// Frame options of a page with the title `title` and the host actions it
// was built with, and nothing else.
PageFrameOptions titledFrame(const QString& title, const ApiHostActions& hostActions,
                             std::shared_ptr<AssetResolver> assets);
// A wrapping label of plain text (server text never becomes markup).
QLabel* plainLabel(const QString& value, const QString& name, const QString& style = QString());
// The rule of a card, `selector` (such as "QFrame#points_card"): the ground
// `background`, round corners and, unless `border` is given, a hairline in
// the theme's overlay colour, so that a card stays apart from a page ground
// of its own colour.
QString cardRule(const QString& selector, const QString& background, const QString& border = QString());
// The vertical scroll area of a page's `body`, without a frame and clear, so
// that the page's background shows through; named `name` unless empty.
QScrollArea* pageScrollArea(QWidget* body, const QString& name);
// A page's tab bar of `tabs` tabs sharing its width: each label on one line,
// cut with an ellipsis, on the page's own ground, the chosen one underlined
// in the accent.
QTabBar* pageTabBar(const QString& name, int tabs);
// Empties a column; its widgets leave the tree at once and are deleted later.
void clearColumn(QVBoxLayout* column);

// Pushes `route` with the extra map `extras` on `context`; `what` names the
// opening in the log when it fails.
void openRouteWith(const QString& route, const ContextPointer& context, QVariantMap extras, const QString& what);

}  // namespace app
