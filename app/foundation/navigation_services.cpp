#include "foundation/navigation_services.h"

#include "foundation/process_wide.h"

namespace app {

namespace {

using Installed = ProcessWide<NavigationServices, NoNavigationServices>;

}  // namespace

NavigationServices& navigationServices()
{
    return Installed::get();
}

void setNavigationServices(std::shared_ptr<NavigationServices> services)
{
    Installed::set(std::move(services));
}

}  // namespace app
