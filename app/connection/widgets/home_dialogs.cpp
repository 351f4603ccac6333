/*
 * Builds the dialogs for an expired plan, a missing location and a failed connection, and acts on
 * the answer of the second one. The builders take their texts from the current locale, return the
 * dialog without showing it, and name it so it can be found. openNodesAfterNoLocation() is to be
 * called with the answer of the no-location dialog.
 */
#include "connection/widgets/home_dialogs.h"

#include "connection/widgets/location_dialogs.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/route_opener.h"
#include "foundation/startup.h"
#include "foundation/widgets/app_dialog.h"

#include <QPushButton>

namespace app {

namespace {

// fromRgba() reads the number as alpha, red, green, blue, so the leading FF makes the colour
// opaque.
const QColor errorRed = QColor::fromRgba(0xFFF44336);

const LocaleModel& locale()
{
    return AppModels::instance().locale();
}

QString text(const QString& key)
{
    return translateKey(locale(), key);
}

// The guest wording first for a user who is not signed in.
QString planText(bool signedIn, const QString& part)
{
    // The keys are tried in order. For the part "title" a guest gets guest_plan_expired_title and
    // then plan_expired_title; a signed-in user gets the second key alone.
    QStringList keys;
    if (!signedIn)
        keys << QStringLiteral("guest_plan_expired_") + part;
    keys << QStringLiteral("plan_expired_") + part;
    return translateFirstOf(locale(), keys);
}

}  // namespace

AppDialog* planExpiredDialog(bool signedIn, const ConfigValueSource& values)
{
    AppDialog* dialog = shareAndEarnDialog(
        [] { return dialogInfoIcon(); }, QColor::fromRgba(locationAccent), planText(signedIn, QStringLiteral("title")),
        planText(signedIn, QStringLiteral("msg")), QStringLiteral("plan_expired_button"), values);
    // The dismiss button is relabelled after the dialog is built, so that it too can use the guest
    // wording. It is found by object name: if that name changes, the button silently keeps its
    // former label.
    if (auto* button = dialog->findChild<QPushButton*>(QStringLiteral("popup_dismiss_button")))
        button->setText(planText(signedIn, QStringLiteral("button")));
    dialog->setObjectName(QStringLiteral("plan_expired_dialog"));
    return dialog;
}

AppDialog* noLocationDialog(const ConfigValueSource& values)
{
    AppDialogOptions options;
    options.image = [] { return dialogInfoIcon(); };
    options.titleColour = QColor::fromRgba(locationAccent);
    options.title = text(QStringLiteral("no_location_title"));
    options.message = text(QStringLiteral("no_location_msg"));
    options.dismissLabel = text(QStringLiteral("no_location_msg_button"));
    options.linesFromTranslations = true;
    options.configValue = values;
    AppDialog* dialog = AppDialog::create(std::move(options));
    dialog->setObjectName(QStringLiteral("no_location_dialog"));
    return dialog;
}

void openNodesAfterNoLocation(const DialogAnswer& answer, const std::optional<QString>& userType,
                              const ContextPointer& context)
{
    // Both the dismissing and the confirming answer lead to the nodes page; other answers do
    // nothing.
    if (answer != QLatin1String(dismissAnswer) && answer != QLatin1String(confirmAnswer))
        return;
    OpenRouteOptions options;
    // Without a user type the extras are left unset rather than filled with an empty type.
    if (userType)
        options.extras = QVariantMap{{QStringLiteral("type"), *userType}};
    options.reset = true;
    // The route is opened by a coroutine, so this function returns without waiting for it to
    // finish.
    runGuarded(openRoute(QStringLiteral("nodes"), context, std::move(options)));
}

AppDialog* connectionFailedDialog(const std::optional<QString>& code, std::shared_ptr<AssetResolver> assets)
{
    AppDialogOptions options;
    // The closure takes over the shared pointer, so the assets stay available whenever the dialog
    // builds its image.
    options.image = [assets = std::move(assets)] { return errorIllustration(assets); };
    options.titleColour = errorRed;
    options.title = text(QStringLiteral("connection_failed_title"));
    // A failure without a code still fills the placeholder, with "N/A".
    options.message = translateKey(locale(), QStringLiteral("connection_failed_msg"), std::nullopt, nullptr,
                                   Json{{"error_code", code.value_or(QStringLiteral("N/A")).toStdString()}});
    AppDialog* dialog = AppDialog::create(std::move(options));
    dialog->setObjectName(QStringLiteral("connection_failed_dialog"));
    return dialog;
}

}  // namespace app
