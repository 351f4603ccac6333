#include "foundation/navigation_services.h"

#include "foundation/logging.h"

namespace app {

namespace {

RepairNetworkHook& repairNetworkHook()
{
    static RepairNetworkHook hook;
    return hook;
}

AccountDeletionHook& accountDeletionHook()
{
    static AccountDeletionHook hook;
    return hook;
}

}  // namespace

std::shared_ptr<NavigationServices> navigationServicesOf(const ContextPointer& context)
{
    static const std::shared_ptr<NavigationServices> none = std::make_shared<NoNavigationServices>();
    std::shared_ptr<NavigationServices> services = context ? context->navigationServices() : nullptr;
    return services ? services : none;
}

void setRepairNetworkHook(RepairNetworkHook hook)
{
    repairNetworkHook() = std::move(hook);
}

void runRepairNetworkHook(ContextPointer context)
{
    // A copy runs, so that the repair may replace the hook while it starts.
    if (const RepairNetworkHook hook = repairNetworkHook())
        hook(std::move(context));
}

void setAccountDeletionHook(AccountDeletionHook hook)
{
    accountDeletionHook() = std::move(hook);
}

void runAccountDeletionHook(ContextPointer context)
{
    if (const AccountDeletionHook hook = accountDeletionHook())
        hook(std::move(context));
    else
        appLog(QStringLiteral("account deletion: no account deletion is installed yet"));
}

}  // namespace app
