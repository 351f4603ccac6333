#pragma once

#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/router.h"
#include "foundation/theme.h"

#include "harness/app_test_fixture.h"

#include <QCoreApplication>

namespace app::testing {

// The repository's own images as the asset bundle, filled with the
// process-wide context's source alias and language and the current theme,
// as the program fills its own.
inline std::shared_ptr<AssetResolver> repositoryAssets()
{
    AssetSources sources;
    sources.root = QStringLiteral(BRASK_ASSET_SOURCE_DIR);
    sources.sourceAlias = [] { return AppContext::instance().sourceId(); };
    sources.themeName = [] { return currentTheme().name(); };
    sources.languageCode = [] { return AppContext::instance().languageCode(); };
    return std::make_shared<AssetResolver>(std::move(sources));
}

// The ground of the foundation's widget tests: the repository's own images
// as the asset bundle (`assets_`), the brask theme, fresh models, and a spin
// helper that lets coroutines and posted work run.
class WidgetTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        assets_ = repositoryAssets();
        AppModels::instance().reset();
        resetTheme();
    }
    void TearDown() override
    {
        AppModels::instance().reset();
        AppTestFixture::TearDown();
        resetTheme();
    }

    std::shared_ptr<AssetResolver> assets_;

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
