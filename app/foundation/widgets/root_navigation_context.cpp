/*
 * Carries navigation, dialogs and messages over to the app root held in root_, a weak pointer that
 * turns null when the root is deleted. Methods that use the root test it first, so late calls do
 * nothing or return an empty value. Dialog requests are turned into one of two dialog types and
 * then awaited on the root. Opening a route or link starts a task with a fresh context over the
 * same root, so that context does not depend on this object's lifetime.
 */
#include "foundation/widgets/root_navigation_context.h"

#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/route_opener.h"
#include "foundation/startup.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"

#include <QLabel>
#include <QTimer>

namespace app {

namespace {

QWidget* centredBoldLine(const QString& text, bool fromTranslations, const ConfigValueSource& configValue)
{
    auto* line = new QLabel(text);
    line->setObjectName(QStringLiteral("popup_line"));
    line->setWordWrap(true);
    // Text that does not come from the translations stays plain even if it contains tags.
    line->setTextFormat(fromTranslations && looksLikeHtml(configValue, text) ? Qt::RichText : Qt::PlainText);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: black;"));
    return line;
}

// A line from the translations is HTML when it looks like it by the pattern
// of `configValue`.
ConfirmDialog* confirmDialogOf(const DialogRequest& request, const ConfigValueSource& configValue)
{
    ConfirmOptions options;
    options.title = request.title;
    // Each builder owns copies of its line and the config source, so it can run after the request
    // is gone.
    for (const QString& line : request.lines)
        options.content.append([line, own = request.linesFromTranslations, configValue] {
            return centredBoldLine(line, own, configValue);
        });
    options.confirmLabel = request.confirmLabel;
    return new ConfirmDialog(std::move(options));
}

AppDialog* appDialogOf(const DialogRequest& request, const ConfigValueSource& configValue)
{
    AppDialogOptions options;
    options.title = request.title;
    // Unlike the confirm dialog, this one gets the raw lines along with the flag and config
    // source, not ready builders.
    options.extraLines = request.lines;
    options.linesFromTranslations = request.linesFromTranslations;
    options.configValue = configValue;
    options.actions = request.actions;
    options.dismissLabel = request.dismissLabel;
    options.showClose = request.showClose;
    // Without startAligned the default alignment of the options is left as it is.
    if (request.startAligned)
        options.alignment = std::nullopt;
    options.titleColour = request.accent;
    if (request.warningIcon)
        options.image = [] { return dialogInfoIcon(); };
    return AppDialog::create(std::move(options));
}

}  // namespace

void RootNavigationContext::go(const QString& name, const QVariant& extra)
{
    if (root_)
        root_->router().go(name, extra);
}

void RootNavigationContext::goLocation(const QString& location, const QVariant& extra)
{
    if (root_)
        root_->router().goLocation(location, extra);
}

void RootNavigationContext::push(const QString& name, const QVariant& extra)
{
    if (root_)
        root_->router().push(name, extra);
}

void RootNavigationContext::replace(const QString& name, const QVariant& extra)
{
    if (root_)
        root_->router().replace(name, extra);
}

bool RootNavigationContext::canPop() const
{
    return root_ && root_->router().canPop();
}

void RootNavigationContext::pop()
{
    if (root_)
        root_->router().pop();
}

QString RootNavigationContext::currentPath() const
{
    return root_ ? root_->router().top().path : QString();
}

// Folds the answer into true or nothing: the dismiss answer and the confirm answer both give true,
// another answer or none gives an empty optional, and false is never returned.
QCoro::Task<std::optional<bool>> RootNavigationContext::showDialog(DialogRequest request)
{
    // Held in a variable before the await for the same GCC 12 reason as in openLinkQuietly.
    QCoro::Task<DialogAnswer> showing = showDialogAnswer(std::move(request));
    const DialogAnswer answer = co_await std::move(showing);
    co_return answer == QLatin1String(dismissAnswer) || answer == QLatin1String(confirmAnswer)
        ? std::optional<bool>(true)
        : std::nullopt;
}

QCoro::Task<DialogAnswer> RootNavigationContext::showDialogAnswer(DialogRequest request)
{
    if (!root_)
        co_return std::nullopt;
    DialogPanel* dialog = request.kind == DialogRequest::Kind::Confirm
        ? static_cast<DialogPanel*>(confirmDialogOf(request, root_->configValue()))
        : appDialogOf(request, root_->configValue());
    // The app:: prefix is needed because this method hides the free function of the same name.
    co_return co_await app::showDialogAnswer(root_, dialog);
}

void RootNavigationContext::showMessage(const QString& text, std::chrono::milliseconds duration)
{
    if (!root_)
        return;
    // As a child of the root, the label lies over the current page and is deleted with the root.
    auto* message = new QLabel(text, root_);
    message->setObjectName(QStringLiteral("snack_bar"));
    message->setAlignment(Qt::AlignCenter);
    message->setStyleSheet(QStringLiteral("background: #323232; color: white; padding: 12px;"));
    message->setFixedWidth(root_->width());
    message->adjustSize();
    message->move(0, root_->height() - message->height());
    message->show();
    message->raise();
    QTimer::singleShot(duration, message, &QObject::deleteLater);
}

std::shared_ptr<NavigationServices> RootNavigationContext::navigationServices() const
{
    return root_ ? root_->navigationServices() : nullptr;
}

std::shared_ptr<AssetResolver> RootNavigationContext::assets() const
{
    return root_ ? root_->assets() : nullptr;
}

// The task is handed to runGuarded and not awaited, so the caller gets no result; with the root
// gone, the new context is simply unmounted.
void RootNavigationContext::openNamedRoute(const QString& name, RouteOpening opening)
{
    OpenRouteOptions options;
    options.reset = opening.reset;
    options.replace = opening.replace;
    runGuarded(openRoute(name, std::make_shared<RootNavigationContext>(root_.data()), std::move(options)));
}

// The link, context and options are parameters of the lambda, not captures: a coroutine keeps its
// parameters in its own frame, while captures would die with the temporary lambda even if the task
// were still suspended.
void RootNavigationContext::openLinkQuietly(const QString& link)
{
    OpenLinkOptions options;
    options.eventName = QString();
    // The task is named before it is awaited: GCC 12 destroys a temporary
    // argument of an awaited call twice.
    runGuarded([](QString target, ContextPointer context, OpenLinkOptions given) -> QCoro::Task<> {
        QCoro::Task<bool> opening = openLink(std::move(target), std::move(context), std::move(given));
        co_await std::move(opening);
    }(link, std::make_shared<RootNavigationContext>(root_.data()), std::move(options)));
}

}  // namespace app
