/*
 * Looks up the registered user model and API client afresh on each call, keeping neither between
 * calls, and starts the check-in refresh as a detached task, so the caller returns without waiting
 * for the reply.
 */
#include "rewards/rewards_services.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/config_service.h"
#include "foundation/service_locator.h"
#include "rewards/model/rewards_model.h"

#include <memory>

namespace app {

namespace {

// Holds both services for as long as the refresh runs.
QCoro::Task<> refreshHeld(std::shared_ptr<UserModel> user, std::shared_ptr<ApiClient> client)
{
    // The references come from this coroutine's own parameters, which live in its frame until the
    // awaited refresh has ended.
    co_await refreshCheckinStatus(*user, *client);
}

}  // namespace

void refreshRegisteredCheckinStatus()
{
    auto user = ServiceLocator::instance().readyOrNull<UserModel>();
    auto client = ServiceLocator::instance().readyOrNull<ApiClient>();
    if (user && client)
        startDetached(refreshHeld(std::move(user), std::move(client)), QStringLiteral("[rewards] check-in status"));
}

std::optional<QDateTime> registeredCheckinRefetchTime()
{
    const auto user = ServiceLocator::instance().readyOrNull<UserModel>();
    return user ? user->checkinRefetchTime() : std::nullopt;
}

}  // namespace app
