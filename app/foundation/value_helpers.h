#pragma once

#include "foundation/json.h"

#include <QString>

#include <optional>

namespace app {

class AppContext;

// True for the text forms "true", "1" and "on" in any letter case; nothing is false.
bool parseFlag(const std::optional<Json>& value);

// Mode "1" chooses the older path, every other mode the current one; when the
// chosen path is missing, the other.
std::optional<QString> selectApiPath(const std::optional<QString>& olderPath, const std::optional<QString>& currentPath,
                                     const QString& mode);

// The keychain account of the secure values of `context`'s app: its app id + "_app_config_service".
QString configServiceName(const AppContext& context);

bool isReviewDevice(const AppContext& context);

// The setting "privacyPolicyAgreed"; false when missing or the store is not ready.
bool isPrivacyPolicyAgreed();

}  // namespace app
