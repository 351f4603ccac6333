#pragma once

// The rewards pages, cards and poster panels reach the app's services as
// the account pages do, through the same providers, which the same
// registration (appAccountPageServices) fills.

#include "account/pages/account_page_services.h"

namespace app {

using RewardsPageServices = AccountPageServices;

}  // namespace app
