// The shared views: the asset image that waits for its path, the bullet
// link, and rendering a view to a PNG file.
#include "foundation/widgets/async_asset_image.h"
#include "foundation/widgets/bullet_link.h"
#include "foundation/widgets/rendered_image.h"

#include "foundation/route_names.h"

#include "widget_test_support.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace app::testing {
namespace {

class SharedWidgetsTest : public WidgetTest {};

QCoro::Task<std::optional<QString>> resolvesTo(std::optional<QString> path) { co_return path; }

TEST_F(SharedWidgetsTest, TheAssetImageShowsTheAssetOrThePlaceholder)
{
    std::unique_ptr<AsyncAssetImage> found(
        asyncAssetImage(resolvesTo(QStringLiteral("assets/images/alias/brask/logo.png")), {Qt::red, nullptr, 40, 40}));
    EXPECT_EQ(found->shownPath(), std::optional<QString>(QStringLiteral("assets/images/alias/brask/logo.png")));
    EXPECT_TRUE(found->findChild<QLabel*>(QStringLiteral("asset_image")));

    auto* placeholder = new QLabel(QStringLiteral("?"));
    std::unique_ptr<AsyncAssetImage> missing(asyncAssetImage(resolvesTo(std::nullopt), {std::nullopt, placeholder, std::nullopt, std::nullopt}));
    EXPECT_FALSE(missing->isPending());
    EXPECT_EQ(missing->findChild<QLabel*>(QStringLiteral("asset_placeholder")), placeholder);
    EXPECT_FALSE(missing->findChild<QLabel*>(QStringLiteral("asset_image")));

    std::unique_ptr<AsyncAssetImage> pending(asyncAssetImage(pendingAssetPath(QStringLiteral("assets/images/x.png"))));
    EXPECT_TRUE(pending->isPending());
    settle();
    EXPECT_FALSE(pending->isPending());
}

TEST_F(SharedWidgetsTest, ABulletLinkOpensItsTextQuietly)
{
    QStringList links;
    setLinkOpener([&](const QString& link) { links.append(link); });
    BulletLink link(QStringLiteral("https://help.example.test"), Qt::blue);
    link.resize(300, 30);
    EXPECT_EQ(link.text(), QStringLiteral("• https://help.example.test"));
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(links, QStringList{QStringLiteral("https://help.example.test")});
    setLinkOpener({});
}

TEST_F(SharedWidgetsTest, OnlyARepaintBoundaryRendersToAFile)
{
    QTemporaryDir directory;
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* code = new QLabel(QStringLiteral("QR"));
    code->setFixedSize(64, 64);
    layout->addWidget(new RepaintBoundary(QStringLiteral("qr_code"), code));
    auto* plain = new QLabel(QStringLiteral("plain"));
    plain->setObjectName(QStringLiteral("plain_view"));
    layout->addWidget(plain);
    root.show();

    EXPECT_FALSE(renderToPngFile(directory.path(), &root, QStringLiteral("nowhere")));
    EXPECT_FALSE(renderToPngFile(directory.path(), &root, QStringLiteral("plain_view")));
    EXPECT_TRUE(QDir(directory.path()).isEmpty());

    const std::optional<QString> file = renderToPngFile(directory.path(), &root, QStringLiteral("qr_code"));
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, directory.filePath(QStringLiteral("brask_backup_qr_code.png")));
    EXPECT_FALSE(QImage(*file).isNull());
}

}  // namespace
}  // namespace app::testing
