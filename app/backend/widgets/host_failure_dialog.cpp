/*
 * Turns the content of a host failure into the options of an application dialog and creates it,
 * with a picture callback that chooses between the theme's error file and a drawn badge. The
 * callback shares ownership of the asset resolver, so it can still resolve the picture after the
 * call has returned.
 */
#include "backend/widgets/host_failure_dialog.h"

#include "foundation/asset_paths.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>

namespace app {

namespace {

// The default theme's error picture from the bundle; the brand theme draws
// its own error badge.
QWidget* errorImage(AssetResolver& assets)
{
    if (currentTheme().isBrask())
        return errorBadgeIcon();
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/")
        + assets.resolveAssetPath(QStringLiteral("assets/images/themes/{{theme}}/error.png"))
              .value_or(QStringLiteral("assets/images/themes/kivrun/error.png"));
    const QPixmap picture(path);
    // A missing or unreadable file gives a null pixmap, so the badge stands in for it here as
    // well.
    if (picture.isNull())
        return errorBadgeIcon();
    auto* image = new QLabel;
    image->setObjectName(QStringLiteral("host_failure_image"));
    image->setPixmap(picture.scaledToHeight(96, Qt::SmoothTransformation));
    image->setAlignment(Qt::AlignCenter);
    return image;
}

}  // namespace

AppDialog* makeHostFailureDialog(const HostFailureDialogContent& content, std::shared_ptr<AssetResolver> assets)
{
    AppDialogOptions options;
    options.title = content.title;
    // The first line becomes the message and the rest follow it: three lines give one message and
    // two extra lines. An empty list must skip this, as first() needs an element.
    if (!content.lines.isEmpty()) {
        options.message = content.lines.first();
        options.extraLines = content.lines.mid(1);
    }
    options.image = [assets = std::move(assets)] { return errorImage(*assets); };
    options.titleColour = content.accent;
    options.dismissLabel = content.buttonText;
    options.fullWidthButton = true;
    AppDialog* dialog = AppDialog::create(std::move(options));
    dialog->setProperty("repairOffer", content.connectionTrouble);
    return dialog;
}

}  // namespace app
