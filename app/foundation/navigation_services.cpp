/*
 * Gives callers a services object that is never null: the context's own, or one fallback instance
 * that all calls share.
 */
#include "foundation/navigation_services.h"

namespace app {

std::shared_ptr<NavigationServices> navigationServicesOf(const ContextPointer& context)
{
    static const std::shared_ptr<NavigationServices> none = std::make_shared<NoNavigationServices>();
    std::shared_ptr<NavigationServices> services = context ? context->navigationServices() : nullptr;
    return services ? services : none;
}

}  // namespace app
