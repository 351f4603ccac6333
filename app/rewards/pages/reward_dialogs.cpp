/*
 * Builds the result dialogs of the rewards pages and the small widgets and style rules those pages
 * share. The failure and success dialogs differ only in picture and title colour; both then go
 * through one coroutine that fills in the texts, shows the dialog on the current app root and
 * reports how it was closed. The accent colour is worked out from the current theme on each call,
 * so a style sheet made from it keeps the old colour until it is built again.
 */
#include "rewards/pages/reward_dialogs.h"

#include "backend/config_service.h"
#include "foundation/navigation_context.h"
#include "foundation/route_opener.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"

#include <QLabel>
#include <QScrollArea>
#include <QTabBar>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int checkGlyph = 0xE159;

QColor accent()
{
    return accentColour();
}

// The parameters are taken by value because the coroutine suspends while the dialog is open:
// references to a caller's temporaries could dangle by then.
QCoro::Task<bool> show(AppDialogOptions options, RewardDialog dialog, QString objectName)
{
    options.title = dialog.title;
    if (!dialog.message.isEmpty())
        options.message = dialog.message;
    // The close icon comes with the action label, so that the user can leave without taking the
    // action. An empty label counts as none.
    if (dialog.actionLabel && !dialog.actionLabel->isEmpty()) {
        options.dismissLabel = *dialog.actionLabel;
        options.showClose = true;
    }
    AppRoot* root = AppRoot::current();
    // Without an app root nothing is created, and the caller gets the same answer as for a dialog
    // closed without its main button.
    if (!root)
        co_return false;
    AppDialog* shown = AppDialog::create(std::move(options));
    shown->setObjectName(objectName);
    // Only a result of true counts as the main button; any other outcome becomes false.
    co_return (co_await showDialog(root, shown)) == true;
}

}  // namespace

QColor accentColour()
{
    return currentTheme().isBrask() ? QColor(0xFFF8B500) : QColor(0xFF0EBA6C);
}

QString accentCss()
{
    return colourCss(accent());
}

QString accentCss(int alpha)
{
    const QColor colour = accent();
    // Qt style sheets take the alpha as 0 to 255 here: outside the Brask theme, 31 gives "rgba(14,
    // 186, 108, 31)", about 12 percent opaque.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

QCoro::Task<bool> showFailureDialog(FailureKind kind, RewardDialog dialog, QString objectName)
{
    AppDialogOptions options;
    if (kind == FailureKind::error) {
        options.image = &currentRootErrorIllustration;
        options.titleColour = QColor::fromRgba(0xFFF44336);
    } else {
        options.image = [] { return dialogInfoIcon(); };
        options.titleColour = QColor::fromRgba(0xFFFBC02D);
    }
    co_return co_await show(std::move(options), std::move(dialog), std::move(objectName));
}

QCoro::Task<bool> showSuccessDialog(RewardDialog dialog, QString objectName)
{
    AppDialogOptions options;
    options.image = [] {
        return static_cast<QWidget*>(iconGlyph(checkGlyph, 60, accent(), QStringLiteral("success_icon")));
    };
    co_return co_await show(std::move(options), std::move(dialog), std::move(objectName));
}

PageFrameOptions titledFrame(const QString& title, const ApiHostActions& hostActions,
                             std::shared_ptr<AssetResolver> assets)
{
    PageFrameOptions options;
    options.title = title;
    options.hostActions = hostActions;
    options.assets = std::move(assets);
    return options;
}

QLabel* plainLabel(const QString& value, const QString& name, const QString& style)
{
    auto* label = new QLabel(value);
    label->setObjectName(name);
    // QLabel guesses the format by default and would render text that looks like HTML.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

QString cardRule(const QString& selector, const QString& background, const QString& border)
{
    const QString edge =
        border.isEmpty() ? QStringLiteral("1px solid ") + colourCss(currentTheme().colours().overlay) : border;
    // One arg call fills all three places in a single pass, so a "%1" inside a value is not
    // replaced again.
    return QStringLiteral("%1 { background: %2; border-radius: 8px; border: %3; }").arg(selector, background, edge);
}

QScrollArea* pageScrollArea(QWidget* body, const QString& name)
{
    auto* scroll = new QScrollArea;
    if (!name.isEmpty())
        scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The selector reaches the viewport, a child of the scroll area, and the body inside it; both
    // must be clear for the page's background to show.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setWidget(body);
    return scroll;
}

QTabBar* pageTabBar(const QString& name, int tabs)
{
    auto* bar = new QTabBar;
    bar->setObjectName(name);
    bar->setElideMode(Qt::ElideRight);
    bar->setExpanding(true);
    bar->setDrawBase(false);
    // The tabs start without labels; the caller sets their texts.
    for (int tab = 0; tab < tabs; ++tab)
        bar->addTab(QString());
    // Unselected tabs carry a transparent border of the same 4px, so a label does not move when
    // its tab is chosen.
    bar->setStyleSheet(
        QStringLiteral("QTabBar::tab { background: transparent; border: none; border-bottom: 4px solid transparent; }"
                       "QTabBar::tab:selected { border-bottom: 4px solid %1; }")
            .arg(accentCss()));
    return bar;
}

void clearColumn(QVBoxLayout* column)
{
    while (QLayoutItem* item = column->takeAt(0)) {
        // Out of the tree at once, so that no one finds a row that is going.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands over the layout item, and deleting it does not delete its widget. The
        // widget goes through deleteLater instead, since the clearing may run inside one of its
        // own signals.
        delete item;
    }
}

void openRouteWith(const QString& route, const ContextPointer& context, QVariantMap extras, const QString& what)
{
    OpenRouteOptions options;
    options.extras = std::move(extras);
    // The opening runs on its own: this returns without waiting for the route, and the caller gets
    // no result.
    startDetached(openRoute(route, context, std::move(options)), what);
}

}  // namespace app
