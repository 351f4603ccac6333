#pragma once

#include "account/account_hooks.h"
#include "account/pages/account_page_services.h"
#include "connection/vpn_controller.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class ServiceLocator;

// Registers the account models: `AccessModel`, and `UserModel` (also as the
// foundation's `UserAccount`) once the API client, the settings and the
// secure-storage options are ready; both become the app models' user and
// access models. The model's VPN side is `controller`.
void registerAccountServices(ServiceLocator& locator, std::shared_ptr<VpnController> controller, AccountHooks hooks);

// The account pages' services over the service locator, each looked up
// when it is used.
AccountPageServices appAccountPageServices();

// The current user as "set_token" sends it; nothing until the model is ready
// or while nobody has a record.
std::optional<VpnUser> currentVpnUser();

// What a new session reloads: the configuration (unless fetched within the
// last minute) and the accesses of `token`, both started at once; then
// `whileLoading` runs, and the task completes when both have ended. A
// failure of either is logged under `what`, never raised.
QCoro::Task<> reloadForNewSession(QString token, const char* what, std::function<void()> whileLoading = {});

// The start-up's access load through the registered access model.
QCoro::Task<> refreshRegisteredAccesses(QString token, std::chrono::milliseconds limit);

// The configuration refreshed unless it came within the last minute; a
// failure is logged under `what` and otherwise ignored.
QCoro::Task<> refreshConfigurationOnce(const char* what);

}  // namespace app
