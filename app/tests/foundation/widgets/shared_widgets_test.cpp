// The shared views: the asset image that waits for its path, the bullet
// link, and rendering a view to a PNG file.
#include "foundation/widgets/async_asset_image.h"
#include "foundation/asset_paths.h"
#include "foundation/widgets/bullet_link.h"
#include "foundation/widgets/rendered_image.h"

#include "foundation/app_models.h"
#include "foundation/share_sheet.h"

#include "harness/fake_navigation.h"
#include "widget_test_support.h"

#include <QClipboard>
#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QMimeData>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace app::testing {
namespace {

class SharedWidgetsTest : public WidgetTest {};

// QCoro starts a task at once and this body never suspends, so the task has finished before the
// caller gets it. A view built over it can therefore be checked without running the event loop.
// The path is taken by value, so the coroutine keeps its own copy.
QCoro::Task<std::optional<QString>> resolvesTo(std::optional<QString> path)
{
    co_return path;
}

TEST_F(SharedWidgetsTest, TheAssetImageShowsTheAssetOrThePlaceholder)
{
    // The task is already complete, so the path and the image label are expected straight after
    // construction, with no settle() in between.
    std::unique_ptr<AsyncAssetImage> found(asyncAssetImage(
        assets_, resolvesTo(QStringLiteral("assets/images/alias/brask/logo.png")), {Qt::red, nullptr, 40, 40}));
    EXPECT_EQ(found->shownPath(), std::optional<QString>(QStringLiteral("assets/images/alias/brask/logo.png")));
    EXPECT_TRUE(found->findChild<QLabel*>(QStringLiteral("asset_image")));

    // The label gets neither a parent nor an object name here. Finding the same pointer below the
    // view, under the name "asset_placeholder", shows that the view has named it and taken it in
    // as a child, which also makes the view delete it.
    auto* placeholder = new QLabel(QStringLiteral("?"));
    std::unique_ptr<AsyncAssetImage> missing(
        asyncAssetImage(assets_, resolvesTo(std::nullopt), {std::nullopt, placeholder, std::nullopt, std::nullopt}));
    EXPECT_FALSE(missing->isPending());
    EXPECT_EQ(missing->findChild<QLabel*>(QStringLiteral("asset_placeholder")), placeholder);
    EXPECT_FALSE(missing->findChild<QLabel*>(QStringLiteral("asset_image")));

    // Here the path comes from the resolver's own task, which needs turns of the event loop. That
    // is why the view is pending right after construction and stops being so only after settle().
    std::unique_ptr<AsyncAssetImage> pending(
        asyncAssetImage(assets_, assets_->pendingAssetPath(QStringLiteral("assets/images/x.png"))));
    EXPECT_TRUE(pending->isPending());
    settle();
    EXPECT_FALSE(pending->isPending());
}

TEST_F(SharedWidgetsTest, ABulletLinkOpensItsTextQuietly)
{
    QStringList links;
    auto context = std::make_shared<FakeNavigationContext>();
    // The opener holds a reference to the list, so the list is declared before the context and the
    // link and outlives both.
    context->linkOpener = [&](const QString& link) { links.append(link); };
    BulletLink link(QStringLiteral("https://help.example.test"), Qt::blue, context);
    link.resize(300, 30);
    // The bullet belongs to the shown text only: the opener below has to receive the link without
    // it.
    EXPECT_EQ(link.text(), QStringLiteral("• https://help.example.test"));
    // The click lands inside the 300 by 30 size given above; the widget is never shown, so its
    // size has to be set by hand.
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(links, QStringList{QStringLiteral("https://help.example.test")});
}

TEST_F(SharedWidgetsTest, OnlyARepaintBoundaryRendersToAFile)
{
    QTemporaryDir directory;
    // Widgets added to the layout become children of this one on the stack and are deleted with
    // it, so nothing below needs a delete.
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* code = new QLabel(QStringLiteral("QR"));
    code->setFixedSize(64, 64);
    layout->addWidget(new RepaintBoundary(QStringLiteral("qr_code"), code));
    auto* plain = new QLabel(QStringLiteral("plain"));
    plain->setObjectName(QStringLiteral("plain_view"));
    layout->addWidget(plain);
    root.show();

    const QString name = QStringLiteral("brask_backup_qr_code.png");
    // Two different refusals: the first name matches no widget, the second matches a visible label
    // that is not a repaint boundary. Both use the same file name as the later success, so the
    // folder has to be checked for emptiness before that call.
    EXPECT_FALSE(renderToPngFile(&root, QStringLiteral("nowhere"), name, directory.path()));
    EXPECT_FALSE(renderToPngFile(&root, QStringLiteral("plain_view"), name, directory.path()));
    EXPECT_TRUE(QDir(directory.path()).isEmpty());

    const std::optional<QString> file = renderToPngFile(&root, QStringLiteral("qr_code"), name, directory.path());
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, directory.filePath(name));
    // A QImage is null when its file cannot be decoded, so this proves a readable picture and not
    // merely that a file exists.
    EXPECT_FALSE(QImage(*file).isNull());

    // A view that is not on screen gives nothing.
    root.hide();
    // Only the window was hidden, but a child of a hidden window is not visible either, so the
    // boundary inside gives no bytes.
    EXPECT_FALSE(getRenderedImage(&root, QStringLiteral("qr_code")));
}

// A rounded card, as a poster is drawn: the capture is the boundary's size
// at pixel ratio 1 and keeps the unpainted corners transparent.
TEST_F(SharedWidgetsTest, TheCaptureIsTheViewsSizeWithTransparentCorners)
{
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    card->setStyleSheet(QStringLiteral("QFrame#card { background: #00ff00; border-radius: 16px; }"));
    // Odd sides give the card one exact middle pixel: (50, 28) has 50 pixels to its left and right
    // and 28 above and below.
    card->setFixedSize(101, 57);
    layout->addWidget(new RepaintBoundary(QStringLiteral("poster"), card));
    root.show();

    const std::optional<QByteArray> bytes = getRenderedImage(&root, QStringLiteral("poster"));
    ASSERT_TRUE(bytes);
    const QImage picture = QImage::fromData(*bytes);
    EXPECT_EQ(picture.size(), QSize(101, 57));
    // With a radius of 16 the corner's arc is centred on (16, 16). The middle of pixel (0, 0) is
    // about 21.9 away from there, clearly outside the arc, so even smoothed edges do not reach it.
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(picture.pixelColor(50, 28), QColor(0, 255, 0));
}

TEST_F(SharedWidgetsTest, SavingGoesToDownloadsOrTellsTheFailure)
{
    QWidget root;
    root.resize(360, 400);
    auto* layout = new QVBoxLayout(&root);
    auto* code = new QLabel(QStringLiteral("QR"));
    code->setFixedSize(64, 64);
    layout->addWidget(new RepaintBoundary(QStringLiteral("qr_code"), code));
    root.show();
    // Collects the texts of the message labels now below the window. It searches afresh at each
    // call, since messages come after the lambda is made.
    const auto shown = [&root] {
        QStringList texts;
        for (const QLabel* label : root.findChildren<QLabel*>(QStringLiteral("transient_message")))
            texts.append(label->text());
        return texts;
    };

    // No folder is passed: the target is the Downloads folder that the fixture's SetUp()
    // configured. The fixture only names that folder and does not create it, so a successful save
    // also covers its creation.
    EXPECT_TRUE(
        saveRenderedImage(&root, QStringLiteral("qr_code"), QStringLiteral("picture.png"), QStringLiteral("Saved")));
    EXPECT_FALSE(QImage(rootPath(QStringLiteral("downloads/picture.png"))).isNull());
    EXPECT_EQ(shown(), QStringList{QStringLiteral("Saved")});

    // Downloads under a plain file cannot be created.
    QFile blocker(rootPath(QStringLiteral("blocker")));
    // Opening for writing is enough to create the empty file that stands in the way.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setDownloadsFolder(rootPath(QStringLiteral("blocker/Downloads")));
    EXPECT_FALSE(downloadsFolder());
    EXPECT_FALSE(
        saveRenderedImage(&root, QStringLiteral("qr_code"), QStringLiteral("other.png"), QStringLiteral("Saved")));
    // This asks for containment, not equality, because the earlier "Saved" message may still be on
    // the window.
    EXPECT_TRUE(shown().contains(translated(QStringLiteral("image_save_fail_msg"))));
    // The folder of the first save still exists, so this would catch a save that went on using the
    // old location.
    EXPECT_FALSE(QFile::exists(rootPath(QStringLiteral("downloads/other.png"))));
}

TEST_F(SharedWidgetsTest, MessagesAreCutToTheirLineLimit)
{
    // The same font goes to the metrics and to limitLines(), otherwise the widths measured here
    // would not be those used for wrapping.
    QFont font;
    const QFontMetrics metrics(font);
    const QString word = QStringLiteral("word");
    // Room for exactly three words a line, so the thirty words of the wrapped text need about ten
    // lines and have to be cut at three.
    const int width = metrics.horizontalAdvance(QStringLiteral("word word word"));
    const QString wrapped = QStringList(30, word).join(QLatin1Char(' '));
    // One row: the input and its limit, then the expected number of lines and whether the result
    // ends in an ellipsis. "a\nb" with a limit of 2 sits exactly on the limit and stays whole,
    // while one more line makes it a cut.
    struct Case {
        QString text;
        int maxLines;
        int lines;
        bool cut;
    };
    const Case cases[] = {
        {QStringLiteral("one line"), 2, 1, false},     {QStringLiteral("a\nb"), 2, 2, false},
        {QStringLiteral("a\nb\nc"), 2, 2, true},       {wrapped, 3, 3, true},
        {QStringLiteral("a\nb\nc\nd\ne"), 4, 4, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text.toStdString());
        const QString limited = limitLines(each.text, font, width, each.maxLines);
        // Soft wraps have to come back as line breaks too: the thirty-word text contains none, yet
        // three lines are counted here.
        EXPECT_EQ(int(limited.split(QLatin1Char('\n')).size()), each.lines);
        EXPECT_EQ(limited.endsWith(QStringLiteral("…")), each.cut);
        // The last line is measured with its ellipsis, so the cut has to leave room for it.
        for (const QString& line : limited.split(QLatin1Char('\n')))
            EXPECT_LE(metrics.horizontalAdvance(line), width);
    }
}

TEST_F(SharedWidgetsTest, TheClipboardShareSheetTakesTheFileAsItIsDuringTheCall)
{
    QTemporaryDir directory;
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString path = directory.filePath(QStringLiteral("shared.png"));
    ASSERT_TRUE(image.save(path, "PNG"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Kept as encoded bytes, so that the later comparison fails if the sheet decodes the picture
    // and encodes it again.
    const QByteArray bytes = file.readAll();
    file.close();

    ClipboardShareSheet sheet;
    run(sheet.shareFile(path, QStringLiteral("image/png"), QRect(0, 0, 1, 1)));
    // With the file gone, the clipboard can only answer from what was read while shareFile() ran.
    ASSERT_TRUE(QFile::remove(path));
    // The clipboard owns this object and may replace it at the next change, so it is not used
    // after shareText() below.
    const QMimeData* held = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->data(QStringLiteral("image/png")), bytes);

    run(sheet.shareText(QStringLiteral("https://example.org/r?u=7"), QRect()));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.org/r?u=7"));
    // The file was removed above, so sharing it has to fail; run() rethrows the task's exception
    // here.
    EXPECT_THROW(run(sheet.shareFile(path, QStringLiteral("image/png"), QRect())), std::runtime_error);
}

}  // namespace
}  // namespace app::testing
