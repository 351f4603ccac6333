#pragma once

#include "backend/host_recheck.h"

#include <memory>

namespace app {

class AppDialog;
class AssetResolver;

// The host-failure dialog ("host_failure_dialog"): the failure lines under
// the title, the theme's error image as `assets` resolves it, the red accent
// and one main button, which offers the network repair when there is
// connection trouble.
AppDialog* makeHostFailureDialog(const HostFailureDialogContent& content, std::shared_ptr<AssetResolver> assets);

}  // namespace app
