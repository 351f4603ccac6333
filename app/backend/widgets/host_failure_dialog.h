#pragma once

#include "backend/host_recheck.h"

namespace app {

class AppDialog;

// The host-failure dialog ("host_failure_dialog"): the failure lines under
// the title, the theme's error image, the red accent and one main button,
// which offers the network repair when there is connection trouble.
AppDialog* makeHostFailureDialog(const HostFailureDialogContent& content);

}  // namespace app
