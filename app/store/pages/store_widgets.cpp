/*
 * Small helpers for the store's pages that lean on the app-wide models and the current app root,
 * and cope with having no root.
 */
#include "store/pages/store_widgets.h"

#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/startup.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/loading_overlay.h"

#include <QLabel>

namespace app {

QString keyText(const QString& key, const Json& params)
{
    return translateKey(AppModels::instance().locale(), key, std::nullopt, nullptr, params);
}

QLabel* plainTextLabel(const QString& name, const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* dialogHostOf(QWidget* page)
{
    AppRoot* root = AppRoot::current();
    return root ? static_cast<QWidget*>(root) : page->window();
}

std::shared_ptr<LoadingOverlay> showRequestOverlay()
{
    const std::shared_ptr<LoadingOverlay> overlay = LoadingOverlay::init();
    if (AppRoot* root = AppRoot::current())
        runGuarded([](std::shared_ptr<LoadingOverlay> controller, QWidget* host) -> QCoro::Task<> {
            co_await LoadingOverlay::show(std::move(controller), host);
        }(overlay, root));
    return overlay;
}

}  // namespace app
