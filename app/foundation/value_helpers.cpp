/*
 * Turns loose configuration values, API path pairs and stored settings into plain answers; a
 * missing flag or settings store reads as false.
 */
#include "foundation/value_helpers.h"

#include "foundation/app_context.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"

namespace app {

bool parseFlag(const std::optional<Json>& value)
{
    if (!value || value->is_null())
        return false;
    // Case is ignored, so the text "ON" gives true, while "yes" gives false.
    const QString text = textOf(*value).toLower();
    return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("on");
}

std::optional<QString> selectApiPath(const std::optional<QString>& olderPath, const std::optional<QString>& currentPath,
                                     const QString& mode)
{
    const bool older = mode == QLatin1String("1");
    const auto& chosen = older ? olderPath : currentPath;
    // Either choice falls back to the other: mode "1" with only a current path returns that one. A
    // path that is set but empty still counts as chosen.
    return chosen ? chosen : (older ? currentPath : olderPath);
}

QString configServiceName(const AppContext& context)
{
    return SecureStorageOptions::forApp(context.appId()).accountName;
}

bool isReviewDevice(const AppContext& context)
{
    return context.isReviewDevice();
}

bool isPrivacyPolicyAgreed()
{
    const auto settings = ServiceLocator::instance().readyOrNull<SettingsStore>();
    return settings && settings->getBool(QStringLiteral("privacyPolicyAgreed")).value_or(false);
}

}  // namespace app
