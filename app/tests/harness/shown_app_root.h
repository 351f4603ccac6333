#pragma once

// The app root of a widget test: start-up marked complete, no start-up
// loads, a fake window manager, shown offscreen at phone size; tests hand its
// `context()` to what they make.

#include "foundation/router.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/root_navigation_context.h"
#include "harness/fake_platform.h"

#include <memory>

namespace app::testing {

inline std::unique_ptr<AppRoot> shownAppRoot(AppRootServices services = {})
{
    completeStartup();
    auto root = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>(),
                                          std::move(services));
    root->resize(420, 720);
    root->show();
    return root;
}

}  // namespace app::testing
