#pragma once

// The rewards pages, cards and poster panels reach the app's services as
// the account pages do, through the same providers, which the same
// registration (appAccountPageServices) fills.

#include "account/pages/account_page_services.h"
#include "foundation/app_context.h"
#include "foundation/service_provider.h"

#include <QString>

namespace app {

using RewardsPageServices = AccountPageServices;

// The language of the run's context of `services`, which the rewards'
// amounts are formatted in; "" (formatted as English) without a context.
inline QString languageOf(const RewardsPageServices& services)
{
    const auto context = provided(services.context);
    return context ? context->languageCode() : QString();
}

// Whether the installation of `services` has a large screen; no when they
// name none.
inline bool largeScreenOf(const RewardsPageServices& services)
{
    const auto context = provided(services.context);
    return context && context->isLargeScreen();
}

}  // namespace app
