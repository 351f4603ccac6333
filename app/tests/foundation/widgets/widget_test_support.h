#pragma once

#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/router.h"
#include "foundation/theme.h"

#include "harness/app_test_fixture.h"

#include <QCoreApplication>

namespace app::testing {

// The ground of the foundation's widget tests: the repository's own images
// as the asset bundle, the brask theme, fresh models, and a spin helper that
// lets coroutines and posted work run.
class WidgetTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        setAssetRoot(QStringLiteral(BRASK_ASSET_SOURCE_DIR));
        setAssetBundle({});
        AppModels::instance().reset();
        resetTheme();
    }
    void TearDown() override
    {
        AppModels::instance().reset();
        setAssetRoot(std::nullopt);
        setAssetBundle({});
        AppTestFixture::TearDown();
        resetTheme();
    }

    template <typename Predicate>
    static bool spinUntil(Predicate done)
    {
        for (int turn = 0; turn < 1000 && !done(); ++turn)
            QCoreApplication::processEvents();
        return done();
    }
    static void settle()
    {
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
    }
};

}  // namespace app::testing
