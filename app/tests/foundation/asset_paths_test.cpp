/*
 * Checks how an AssetResolver turns a template with {{source}}, {{theme}} and {{lang}} into the
 * path of an asset that exists. The resolver gets its surroundings through AssetSources callbacks,
 * so the tests decide which paths exist and can log each lookup. resolveAssetPath searches at once
 * and remembers its answer. resolveThemedAsset and pendingAssetPath finish on a later turn of the
 * event loop, which the tests turn by hand.
 */
#include "foundation/asset_paths.h"

#include <QCoreApplication>
#include <QSet>
#include <gtest/gtest.h>

namespace app {
namespace {

// The callbacks point back into the fixture, so the resolver must not outlive it. Being declared
// last, assets_ is released before the set and the list that the callbacks use.
class AssetPathsTest : public ::testing::Test {
protected:
    // A resolver over a bundle of the `present` paths, for the brask source
    // alias and theme in English.
    void install(QSet<QString> present)
    {
        present_ = std::move(present);
        AssetSources sources;
        // Logs each path before answering, hits and misses alike, so tried_ shows both the order
        // and the number of lookups.
        sources.exists = [this](const QString& path) {
            tried_.append(path);
            return present_.contains(path);
        };
        sources.sourceAlias = [] { return QStringLiteral("brask"); };
        sources.themeName = [] { return QStringLiteral("brask"); };
        sources.languageCode = [] { return QStringLiteral("en"); };
        assets_ = std::make_shared<AssetResolver>(std::move(sources));
    }

    QSet<QString> present_;
    QStringList tried_;
    std::shared_ptr<AssetResolver> assets_;
};

TEST_F(AssetPathsTest, JoinedAliasesAreTriedOneByOneThenBraskThenTheGenericFolder)
{
    // With nothing present the search runs through to its end and reveals its full list of
    // candidates.
    install({});
    const QString logo = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
    EXPECT_EQ(assets_->resolveAssetPath(logo, QStringLiteral("a|b"), QStringLiteral("brask"), QStringLiteral("en")),
              std::nullopt);
    // Each alias gives four candidates: the logo with language, the logo without, the icon, and a
    // file named after the alias. The joined "a|b" is tried whole before "a" and "b", then comes
    // "brask", then two paths without an alias folder: 4 × 4 + 2 = 18 lookups.
    EXPECT_EQ(tried_,
              (QStringList{
                  "assets/images/alias/a|b/logo_en.png",
                  "assets/images/alias/a|b/logo.png",
                  "assets/images/alias/a|b/icon.png",
                  "assets/images/alias/a|b.png",
                  "assets/images/alias/a/logo_en.png",
                  "assets/images/alias/a/logo.png",
                  "assets/images/alias/a/icon.png",
                  "assets/images/alias/a.png",
                  "assets/images/alias/b/logo_en.png",
                  "assets/images/alias/b/logo.png",
                  "assets/images/alias/b/icon.png",
                  "assets/images/alias/b.png",
                  "assets/images/alias/brask/logo_en.png",
                  "assets/images/alias/brask/logo.png",
                  "assets/images/alias/brask/icon.png",
                  "assets/images/alias/brask.png",
                  "assets/images/logo_en.png",
                  "assets/images/logo.png",
              }));
}

TEST_F(AssetPathsTest, AFileWithoutLanguagePartServesAndAnswersAreCached)
{
    // Only the plain logo exists, so the search must get past the missing logo_en.png before it
    // succeeds.
    install({QStringLiteral("assets/images/alias/kv/logo.png")});
    const QString logo = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
    EXPECT_EQ(assets_->resolveAssetPath(logo, QStringLiteral("kv"), QStringLiteral("brask"), QStringLiteral("en")),
              QStringLiteral("assets/images/alias/kv/logo.png"));
    // The count is taken between two equal requests. If it does not grow, the second answer came
    // from the cache.
    const qsizetype looks = tried_.size();
    EXPECT_EQ(assets_->resolveAssetPath(logo, QStringLiteral("kv"), QStringLiteral("brask"), QStringLiteral("en")),
              QStringLiteral("assets/images/alias/kv/logo.png"));
    EXPECT_EQ(tried_.size(), looks);
    // resolveIconAsset always has an answer: where no candidate exists it returns the generic
    // icon's path, although that path is not among the present ones either.
    EXPECT_EQ(assets_->resolveIconAsset(QStringLiteral("assets/images/themes/{{theme}}/none.png"), QStringLiteral("kv"),
                                        QStringLiteral("kivrun"), QStringLiteral("en")),
              QStringLiteral("assets/images/icon.png"));
}

TEST_F(AssetPathsTest, TheThemedAssetAnswersTheIconFirstAndTheResolvedPathOnceResolved)
{
    install({QStringLiteral("assets/images/alias/brask/icon.png")});
    const QString icon = QStringLiteral("assets/images/alias/{{source}}/icon.png");
    // The first request answers with the generic icon straight away and only schedules the search,
    // which is why nothing has been looked up yet.
    EXPECT_EQ(assets_->resolveThemedAsset(icon), QStringLiteral("assets/images/icon.png"));
    EXPECT_TRUE(tried_.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(assets_->resolveThemedAsset(icon), QStringLiteral("assets/images/alias/brask/icon.png"));
    // One lookup in all: the first candidate was a hit, and the second request reused the result.
    EXPECT_EQ(tried_.size(), 1);

    // A template that resolves to nothing answers the generic icon for good.
    const QString missing = QStringLiteral("assets/images/themes/{{theme}}/nothing.png");
    // The answer is ignored, since this call only starts the search that the next turn completes.
    assets_->resolveThemedAsset(missing);
    QCoreApplication::processEvents();
    EXPECT_EQ(assets_->resolveThemedAsset(missing), QStringLiteral("assets/images/icon.png"));
}

TEST(AssetResolverTest, ThePendingPathIsAnsweredOnALaterTurnWithTheValuesCurrentThen)
{
    QString theme = QStringLiteral("brask");
    AssetSources sources;
    sources.exists = [](const QString& path) { return path == QLatin1String("assets/images/themes/kivrun/error.png"); };
    sources.themeName = [&theme] { return theme; };
    auto assets = std::make_shared<AssetResolver>(std::move(sources));
    // The outer optional tells whether an answer has arrived, the inner one whether a path was
    // found.
    std::optional<std::optional<QString>> answer;
    // The task and the target are parameters and not captures: a coroutine keeps its parameters in
    // its own frame, while captures would vanish with this temporary lambda at the end of the
    // statement.
    auto pending = [](QCoro::Task<std::optional<QString>> task,
                      std::optional<std::optional<QString>>& answer) -> QCoro::Task<> {
        answer = co_await std::move(task);
    }(assets->pendingAssetPath(QStringLiteral("assets/images/themes/{{theme}}/error.png")), answer);
    EXPECT_FALSE(answer);
    // Changed after the request but before the loop turns. Only the kivrun path exists, so finding
    // it proves that the theme was read late.
    theme = QStringLiteral("kivrun");
    // The limit turns an answer that never comes into a failed check, not an endless loop.
    for (int turn = 0; turn < 20 && !answer; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(answer, std::optional<QString>(QStringLiteral("assets/images/themes/kivrun/error.png")));
}

}  // namespace
}  // namespace app
