// The HTML view: the style table as the renderer computes it (overrides,
// hidden elements, rows, alerts), images through the remote-image cache (a
// ring while loading, nothing on failure, the picture once it lands) and a
// tapped link launched with its placeholders filled.
#include "backend/widgets/html_body_view.h"

#include "backend/remote_images.h"
#include "foundation/app_models.h"
#include "foundation/link_launcher.h"
#include "foundation/theme.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_navigation.h"

#include <QApplication>
#include <QMouseEvent>

namespace app::testing {
namespace {

// Answers loads from a table; a source outside it never finishes.
class TableImages final : public RemoteImages {
public:
    void precache(const QUrl&) override {}
    bool isCached(const QUrl& url) const override { return answers.contains(url.toString()); }
    // Notes the address before looking it up, so a load that never ends is counted as well. For a
    // listed address both callbacks run before this returns, progress first.
    void load(const QUrl& url, QObject*, std::function<void(qint64, qint64)> progress,
              std::function<void(const QImage&)> done) override
    {
        requested.append(url.toString());
        if (answers.contains(url.toString())) {
            progress(10, 10);
            done(answers.value(url.toString()));
        }
    }

    // A null image stands for a failed load, a missing entry for one still under way.
    QMap<QString, QImage> answers;
    QStringList requested;
};

QImage filled(const QColor& colour, int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

class HtmlBodyViewTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        AppModels::instance().reset();
        resetTheme();
        navigation->launcher = launcher;
    }
    void TearDown() override
    {
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }

    // The first resize sets the width, the second takes the height the content needs at that
    // width. The view gets a plain pointer to the images, so it must be gone before the fixture
    // is.
    std::unique_ptr<HtmlBodyView> shown(const QString& html, HtmlStyleTable overrides = {})
    {
        auto view = std::make_unique<HtmlBodyView>(html, images.get(), context, std::move(overrides));
        view->resize(300, 10);
        view->resize(300, view->heightForWidth(300));
        return view;
    }

    std::shared_ptr<TableImages> images = std::make_shared<TableImages>();
    std::shared_ptr<FakeLinkLauncher> launcher = std::make_shared<FakeLinkLauncher>();
    // The view's context, whose navigation services launch links with the launcher.
    std::shared_ptr<FakeNavigationServices> navigation = std::make_shared<FakeNavigationServices>();
    std::shared_ptr<FakeNavigationContext> context = std::make_shared<FakeNavigationContext>(navigation);
};

// Overrides of the body are merged: only the font size is given, and the line height follows from
// it, 20 * 1.38 = 27.6, cut to 27.
TEST_F(HtmlBodyViewTest, ABodyOverrideKeepsTheDefaultsItDoesNotSet)
{
    const auto view = shown(QStringLiteral("<span>text</span>"),
                            {{QStringLiteral("body"), {{QStringLiteral("font-size"), QStringLiteral("20px")}}}});
    const std::optional<HtmlComputedBox> body = view->computedBox(QStringLiteral("body"));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->fontSize, 20);
    EXPECT_EQ(body->lineHeight, int(20 * 1.38));
    EXPECT_EQ(body->margins, QMargins());
    // The default text colour depends on the theme, so the expected one is chosen the same way.
    const QColor text = currentTheme().isBrask() ? QColor(Qt::black) : QColor(Qt::white);
    EXPECT_EQ(body->colour, text);
}

// Unlike the body, another entry is not merged: giving "li" only a top padding also drops its
// default bottom margin of 5.
TEST_F(HtmlBodyViewTest, AnOverrideOfAnEntryReplacesItWhole)
{
    const QString html = QStringLiteral("<ul><li>one</li><li>two</li></ul>");
    EXPECT_EQ(shown(html)->computedBox(QStringLiteral("li"))->margins, QMargins(0, 0, 0, 5));
    const auto replaced =
        shown(html, {{QStringLiteral("li"), {{QStringLiteral("padding-top"), QStringLiteral("3px")}}}});
    const std::optional<HtmlComputedBox> li = replaced->computedBox(QStringLiteral("li"));
    EXPECT_EQ(li->margins, QMargins());
    EXPECT_EQ(li->paddings.top(), 3);
}

TEST_F(HtmlBodyViewTest, ClassesOfTheSiteTakeTheirStyles)
{
    const auto view =
        shown(QStringLiteral("<div class=\"d-none\" id=\"hidden\"><p id=\"inside\">gone</p></div>"
                             "<div class=\"row\"><div id=\"cell\">cell</div></div>"
                             "<div class=\"alert alert-success\" id=\"ok\">done</div>"
                             "<p class=\"text-align-center\" id=\"centre\">mid</p><h1 id=\"title\">T</h1>"));
    EXPECT_FALSE(view->computedBox(QStringLiteral("#hidden"))->displayed);
    // The paragraph has no hiding class of its own; it is hidden because its parent is.
    EXPECT_FALSE(view->computedBox(QStringLiteral("#inside"))->displayed);
    EXPECT_TRUE(view->computedBox(QStringLiteral("#cell"))->displayed);
    // The padding comes from being a child of the row, as the cell itself has no class.
    EXPECT_EQ(view->computedBox(QStringLiteral("#cell"))->paddings.bottom(), 30);

    const std::optional<HtmlComputedBox> alert = view->computedBox(QStringLiteral("#ok"));
    EXPECT_EQ(alert->background, QColor::fromRgba(0xFFCCE8CC));
    EXPECT_EQ(alert->colour, QColor::fromRgba(0xFF005300));
    EXPECT_EQ(alert->borders, QMargins(1, 1, 1, 1));
    EXPECT_EQ(alert->paddings, QMargins(16, 16, 16, 16));
    EXPECT_EQ(alert->margins, QMargins(0, 0, 0, 16));
    EXPECT_EQ(view->computedBox(QStringLiteral("#centre"))->textAlign, QStringLiteral("center"));
    // 16 * 1.375 is exactly 22, so the cast loses nothing.
    EXPECT_EQ(view->computedBox(QStringLiteral("#title"))->fontSize, int(16 * 1.375));
}

TEST_F(HtmlBodyViewTest, ImagesWithoutAUsableSourceShowNothing)
{
    images->answers.insert(QStringLiteral("https://img.test/broken.png"), QImage());
    const auto view = shown(
        QStringLiteral("<p><img id=\"none\"><img id=\"empty\" src=\"\"><img id=\"ftp\" src=\"ftp://img.test/a.png\">"
                       "<img id=\"broken\" src=\"https://img.test/broken.png\"></p>"));
    for (const char* id : {"#none", "#empty", "#ftp", "#broken"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(view->computedBox(QString::fromLatin1(id))->placement.size(), QSize(0, 0));
    }
    // A missing source, an empty one and one that is not a web address are turned away before any
    // load. The broken one is asked for exactly once, although the view is resized twice.
    EXPECT_EQ(images->requested, QStringList({QStringLiteral("https://img.test/broken.png")}));
}

TEST_F(HtmlBodyViewTest, AnImageShowsARingWhileLoadingAndThePictureOnceItLands)
{
    const auto loading = shown(QStringLiteral("<p><img id=\"slow\" src=\"https://img.test/slow.png\"></p>"));
    // The source is not in the table, so the load stays open and the box has the ring's size.
    EXPECT_EQ(loading->computedBox(QStringLiteral("#slow"))->placement.size(), QSize(24, 24));

    images->answers.insert(QStringLiteral("https://img.test/red.png"), filled(QColor(0xE5, 0x39, 0x35), 12));
    const auto view =
        shown(QStringLiteral("<p style=\"margin: 0\"><img id=\"red\" src=\"https://img.test/red.png\"></p>"));
    const std::optional<HtmlComputedBox> box = view->computedBox(QStringLiteral("#red"));
    // With no size given in the markup, the picture takes its own 12 by 12 pixels. Fatal, because
    // the pixel check below needs a box that is really there.
    ASSERT_EQ(box->placement.size(), QSize(12, 12));
    QImage painted(view->size(), QImage::Format_ARGB32);
    painted.fill(Qt::transparent);
    view->render(&painted);
    // Reads the middle of the box, away from its edges. Building a colour from a packed pixel
    // ignores the alpha, so only red, green and blue are compared.
    EXPECT_EQ(QColor(painted.pixel(box->placement.center())), QColor(0xE5, 0x39, 0x35));
}

TEST_F(HtmlBodyViewTest, ATappedLinkIsLaunchedWithItsPlaceholdersFilled)
{
    // Without the paragraph's margin the single line fills the view, so half its height falls on
    // the words.
    const auto view =
        shown(QStringLiteral("<p style=\"margin: 0\"><a id=\"help\" href=\"https://www.example.org/{{lang}}/help\">"
                             "help page</a></p>"));
    QStringList activated;
    QObject::connect(view.get(), &HtmlBodyView::linkActivated, [&](const QString& url) { activated.append(url); });
    // The link's words start the text (an inline box has no placement of its own).
    const QPoint at(10, view->height() / 2);
    // The pointer is moved onto the link before the press, as it would be in real use.
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(view.get(), &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    // The left button caused this event but is no longer held, so the set of pressed buttons is
    // empty.
    QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(view.get(), &press);
    QApplication::sendEvent(view.get(), &release);
    // The launch may need several event rounds; the limit turns a lost launch into a failed
    // assertion.
    for (int turn = 0; turn < 100 && launcher->launched.isEmpty(); ++turn)
        QCoreApplication::processEvents();
    ASSERT_EQ(launcher->launched.size(), 1);
    EXPECT_EQ(launcher->launched[0].toString(), QStringLiteral("https://www.example.org/en/help"));
    // A press and its release make one activation, not two.
    EXPECT_EQ(activated.size(), 1);
}

}  // namespace
}  // namespace app::testing
