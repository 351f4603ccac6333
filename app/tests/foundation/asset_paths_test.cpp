#include "foundation/asset_paths.h"

#include <QCoreApplication>
#include <QSet>
#include <gtest/gtest.h>

namespace app {
namespace {

class AssetPathsTest : public ::testing::Test {
protected:
    void install(QSet<QString> present)
    {
        present_ = std::move(present);
        setAssetBundle([this](const QString& path) {
            tried_.append(path);
            return present_.contains(path);
        });
    }
    void TearDown() override { setAssetBundle({}); }

    QSet<QString> present_;
    QStringList tried_;
};

TEST_F(AssetPathsTest, JoinedAliasesAreTriedOneByOneThenBraskThenTheGenericFolder)
{
    install({});
    const QString logo = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
    EXPECT_EQ(resolveAssetPath(logo, QStringLiteral("a|b"), QStringLiteral("brask"), QStringLiteral("en")),
              std::nullopt);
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
    install({QStringLiteral("assets/images/alias/kv/logo.png")});
    const QString logo = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
    EXPECT_EQ(resolveAssetPath(logo, QStringLiteral("kv"), QStringLiteral("brask"), QStringLiteral("en")),
              QStringLiteral("assets/images/alias/kv/logo.png"));
    const qsizetype looks = tried_.size();
    EXPECT_EQ(resolveAssetPath(logo, QStringLiteral("kv"), QStringLiteral("brask"), QStringLiteral("en")),
              QStringLiteral("assets/images/alias/kv/logo.png"));
    EXPECT_EQ(tried_.size(), looks);
    EXPECT_EQ(resolveIconAsset(QStringLiteral("assets/images/themes/{{theme}}/none.png"), QStringLiteral("kv"),
                               QStringLiteral("kivrun"), QStringLiteral("en")),
              QStringLiteral("assets/images/icon.png"));
}

TEST_F(AssetPathsTest, TheThemedAssetAnswersTheIconFirstAndTheResolvedPathOnceResolved)
{
    install({QStringLiteral("assets/images/alias/brask/icon.png")});
    const QString icon = QStringLiteral("assets/images/alias/{{source}}/icon.png");
    EXPECT_EQ(resolveThemedAsset(icon), QStringLiteral("assets/images/icon.png"));
    EXPECT_TRUE(tried_.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(resolveThemedAsset(icon), QStringLiteral("assets/images/alias/brask/icon.png"));
    EXPECT_EQ(tried_.size(), 1);

    // A template that resolves to nothing answers the generic icon for good.
    const QString missing = QStringLiteral("assets/images/themes/{{theme}}/nothing.png");
    resolveThemedAsset(missing);
    QCoreApplication::processEvents();
    EXPECT_EQ(resolveThemedAsset(missing), QStringLiteral("assets/images/icon.png"));
}

}  // namespace
}  // namespace app
