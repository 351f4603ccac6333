/*
 * Builds the dialogs that end a region choice, shows the region test's progress, and turns a
 * dialog's answer into a route. The screens class looks up the current app root at each call and
 * does nothing without one. With a root, it builds a dialog from translated texts, waits for the
 * answer and opens the store or share page on the root's context. Showing and hiding the progress
 * are two calls that share `progress_`: the first stays suspended while its overlay is up, and the
 * second reaches that overlay through the member.
 */
#include "connection/widgets/location_dialogs.h"

#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/route_opener.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/loading_overlay.h"

#include <QPointer>
#include <QPushButton>
#include <QVariant>

#include <optional>

namespace app {

namespace {

constexpr int alertGlyph = 0xE33C;
constexpr int alertSize = 60;
const QColor errorRed = QColor::fromRgba(0xFFE53935);

// Translates at the moment of the call, so a dialog keeps the language it was built in.
QString locationText(const QString& key, const Json& params = Json::object())
{
    return translateKey(AppModels::instance().locale(), key, std::nullopt, nullptr, params);
}

}  // namespace

QString dialogButtonStyle(const ThemeBase& theme)
{
    // Without a radius from the theme, 25 is half the minimum height of 50, which rounds the ends
    // fully.
    const QString radius = theme.buttonRadius() ? QString::number(*theme.buttonRadius()) : QStringLiteral("25");
    const QString background = theme.isBrask() ? QStringLiteral("#EB363A") : QStringLiteral("#F76525");
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: %2px; "
                          "min-height: 50px; font-size: 20px; font-weight: 700; }")
        .arg(background, radius);
}

AppDialog* shareAndEarnDialog(ViewFactory image, QColor accent, QString title, QString message, QString buttonKey,
                              const ConfigValueSource& values)
{
    AppDialogOptions options;
    options.image = std::move(image);
    options.titleColour = accent;
    options.title = std::move(title);
    options.message = std::move(message);
    // This labels the main button, whose answer is "dismiss". `navigateToStoreOrShare` opens the
    // store for that answer, so the label should name that action and not a plain close.
    options.dismissLabel = locationText(buttonKey);
    options.actions = {DialogAction{QStringLiteral("share"), locationText(QStringLiteral("share_and_earn"))}};
    options.fullWidthButton = true;
    options.linesFromTranslations = true;
    options.configValue = values;
    AppDialog* dialog = AppDialog::create(std::move(options));
    // Only possible after `create`, because the button is found as a child of the finished dialog.
    styleExtraAction(dialog, QStringLiteral("share"));
    return dialog;
}

void styleExtraAction(AppDialog* dialog, const QString& id)
{
    // The lookup relies on the object name "popup_action_" plus the id, for example
    // "popup_action_share". An unknown id changes nothing.
    if (auto* button = dialog->findChild<QPushButton*>(QStringLiteral("popup_action_") + id)) {
        button->setStyleSheet(dialogButtonStyle(currentTheme()));
        button->setMinimumHeight(50);
    }
}

AppDialog* locationNotAllowedDialog(bool svip, const QString& userType, const ConfigValueSource& values)
{
    const QString prefix =
        svip ? QStringLiteral("svip_location_not_allowed_") : QStringLiteral("vip_location_not_allowed_");
    // The plan type is translated on its own first and then put into the message: "free" looks up
    // "free_user", and that text replaces {{user_type}} in "vip_location_not_allowed_msg" when
    // `svip` is false.
    const QString userText = locationText(userType + QStringLiteral("_user"));
    const QColor accent = QColor::fromRgba(locationAccent);
    AppDialog* dialog = shareAndEarnDialog(
        [accent] { return iconGlyph(alertGlyph, alertSize, accent, QStringLiteral("location_alert_icon")); }, accent,
        locationText(prefix + QStringLiteral("title")),
        locationText(prefix + QStringLiteral("msg"), Json{{"user_type", userText.toStdString()}}),
        prefix + QStringLiteral("button"), values);
    return dialog;
}

AppDialog* regionNoServerDialog(const ConfigValueSource& values, std::shared_ptr<AssetResolver> assets)
{
    AppDialogOptions options;
    // The closure owns a share of the resolver, so the image can still be built after this
    // function has returned.
    options.image = [assets = std::move(assets)] { return errorIllustration(assets); };
    options.titleColour = errorRed;
    options.message = locationText(QStringLiteral("region_no_server"));
    options.linesFromTranslations = true;
    options.configValue = values;
    AppDialog* dialog = AppDialog::create(std::move(options));
    dialog->setObjectName(QStringLiteral("region_no_server"));
    return dialog;
}

void navigateToStoreOrShare(const ContextPointer& context, const DialogAnswer& answer, const QVariant& storeArguments)
{
    // No answer means the dialog closed without a button being chosen, so no route opens.
    if (!answer)
        return;
    OpenRouteOptions options;
    // Both answers of the main button lead to the store. The extras go only there; "share" opens
    // without any.
    if (*answer == QLatin1String(dismissAnswer) || *answer == QLatin1String(confirmAnswer)) {
        options.extras = storeArguments;
        openRoute(QStringLiteral("store"), context, std::move(options));
    } else if (*answer == QLatin1String("share")) {
        openRoute(QStringLiteral("share"), context, std::move(options));
    }
}

// True means the overlay closed without a hide request, as when the user cancels. False means
// `hideProgress` closed it, or there was no root to show it on.
QCoro::Task<bool> AppRootRegionTestScreens::showProgress(QString messageKey, QString cancelKey)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return false;
    const std::shared_ptr<LoadingOverlay> progress = LoadingOverlay::init();
    // Set before the await so that `hideProgress` can reach the overlay while this coroutine is
    // suspended. The local share is the one read afterwards, so a later call that replaces the
    // member does not mix up the results.
    progress_ = progress;
    const QString text = locationText(messageKey);
    // Named before the await: GCC 12 destroys a conditional's temporary
    // inside a co_await expression twice, which freed the message's text
    // while the overlay still held it.
    std::optional<QString> message;
    // An empty translation leaves the message unset, so the overlay is given none rather than an
    // empty text.
    if (!text.isEmpty())
        message = text;
    std::optional<QString> cancel = locationText(cancelKey);
    QCoro::Task<std::optional<bool>> showing =
        LoadingOverlay::show(progress, root, std::move(message), std::move(cancel));
    co_await std::move(showing);
    // The overlay closes the same way for both; only the test asks it to hide.
    co_return !progress->hideRequested();
}

void AppRootRegionTestScreens::hideProgress()
{
    // Does nothing before the first `showProgress`. Otherwise the request lets the suspended call
    // finish with false.
    if (progress_)
        hideLoadingDialog(*progress_);
}

QCoro::Task<> AppRootRegionTestScreens::showLocationNotAllowed(bool svip, QString userType)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return;
    // The root can be destroyed while the dialog is open, so it is tested again after the await
    // before its context is used.
    const QPointer<AppRoot> host(root);
    const DialogAnswer answer =
        co_await showDialogAnswer(root, locationNotAllowedDialog(svip, userType, root->configValue()));
    if (!host)
        co_return;
    // The SVIP dialog opens the store with {"type": "vip"}, the VIP dialog with no arguments.
    navigateToStoreOrShare(host->context(), answer,
                           svip ? QVariant(QVariantMap{{QStringLiteral("type"), QStringLiteral("vip")}}) : QVariant());
}

QCoro::Task<> AppRootRegionTestScreens::showNoServer()
{
    // The answer is not used: this dialog only informs and opens no route.
    if (AppRoot* root = AppRoot::current())
        co_await showDialog(root, regionNoServerDialog(root->configValue(), root->assets()));
}

}  // namespace app
