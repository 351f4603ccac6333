// The coach-mark overlay of the tours: where a step's blocks and image lie,
// the keys between its buttons, skip refused and allowed, the finish after
// the last step, and the painted shadow and image.
#include "backend/widgets/coach_mark_overlay.h"

#include "backend/remote_images.h"
#include "foundation/app_models.h"
#include "foundation/theme.h"

#include "harness/app_test_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace app::testing {
namespace {

using Position = TourPosition;

// Positions list top, bottom, left and right first, and empty braces leave a side unset. With all
// four set, the rectangle is what remains of the window: 30, 40, 10 and 15 give a width of 400 -
// 10 - 15 = 375 and a height of 700 - 30 - 40 = 630.
TEST(TourBlockRect, BlocksLieBetweenTheSidesTheySet)
{
    const QSize window(400, 700);
    const struct {
        const char* name;
        Position position;
        // Used where the sides alone do not settle the size. With only right 50 set across, the
        // width of 100 puts the left edge at 400 - 50 - 100 = 250.
        QSize natural;
        // Lets a block with one horizontal side set run on to the opposite edge, as left 20 with a
        // width of 380 does; its height stays the natural 60.
        bool stretch;
        QRect expected;
    } cases[] = {
        {"0 from every side fills the window", {0, 0, 0, 0, {}}, {10, 10}, true, {0, 0, 400, 700}},
        {"controls at bottom 0 and left 20 reach the right edge",
         {{}, 0, 20, {}, {}},
         {400, 60},
         true,
         {20, 640, 380, 60}},
        {"the skip row at top 0 and right 0", {0, {}, {}, 0, 1}, {400, 52}, true, {0, 0, 400, 52}},
        {"margins on both sides", {30, 40, 10, 15, {}}, {1, 1}, true, {10, 30, 375, 630}},
        {"unstretched, from the right side", {5, {}, {}, 50, {}}, {100, 20}, false, {250, 5, 100, 20}},
        {"larger than the window is cut to it", {0, {}, 0, {}, {}}, {900, 900}, false, {0, 0, 400, 700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tourBlockRect(c.position, window, c.natural, c.stretch), c.expected);
    }
}

// A square image in an area twice as wide as high tells the fits apart. "contain" scales by 2, the
// smaller ratio, and centres at x = (400 - 200) / 2 = 100; "cover" scales by 4 and overhangs to y
// = (200 - 400) / 2 = -100. An unknown name is treated as "cover".
TEST(TourImageRect, EachFitPlacesTheImageInItsArea)
{
    const QRectF area(0, 0, 400, 200);
    const QSizeF image(100, 100);
    const struct {
        const char* fit;
        QRectF expected;
    } cases[] = {
        {"fill", {0, 0, 400, 200}},         {"contain", {100, 0, 200, 200}},   {"cover", {0, -100, 400, 400}},
        {"fitWidth", {0, -100, 400, 400}},  {"fitHeight", {100, 0, 200, 200}}, {"none", {150, 50, 100, 100}},
        {"scaleDown", {150, 50, 100, 100}}, {"unknown", {0, -100, 400, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fit);
        EXPECT_EQ(tourImageRect(image, area, QString::fromLatin1(c.fit)), c.expected);
    }
    // Shrinking is what "scaleDown" allows.
    EXPECT_EQ(tourImageRect(QSizeF(800, 400), area, QStringLiteral("scaleDown")), QRectF(0, 0, 400, 200));
}

// Images of a table; anything else never finishes.
class TableImages final : public RemoteImages {
public:
    void precache(const QUrl&) override {}
    bool isCached(const QUrl& url) const override { return answers.contains(url.toString()); }
    // Calls done before it returns, so a test needs no waiting for a listed image. The owner and
    // the progress callback are ignored.
    void load(const QUrl& url, QObject*, std::function<void(qint64, qint64)>,
              std::function<void(const QImage&)> done) override
    {
        if (answers.contains(url.toString()))
            done(answers.value(url.toString()));
    }
    // Keyed by the address as text. Fill it before the load is asked for, because a later entry is
    // not delivered to a load already made.
    QMap<QString, QImage> answers;
};

class CoachMarkOverlayTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        AppModels::instance().reset();
        resetTheme();
        host.resize(400, 700);
        host.show();
    }
    void TearDown() override
    {
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }

    // The steps share one layout and differ only in the number in their image address, so a test
    // can answer for a single step. The callbacks count into the fixture's members.
    TourOverlay::Tour tourOf(int steps, QString nextPage = {})
    {
        TourOverlay::Tour tour;
        for (int i = 0; i < steps; ++i) {
            TourStep step;
            step.image = QStringLiteral("https://media.example.org/%1.png").arg(i);
            // Opaque, with a different value in each channel; the shadow test looks for its blue
            // of 0x30.
            step.shadow = QColor::fromRgba(0xFF102030);
            step.fit = QStringLiteral("fill");
            // Top 100, left 0 and right 0: the block spans the window's width and starts below the
            // skip row.
            step.content = {100, {}, 0, 0, {}};
            step.skip = {0, {}, {}, 0, 1};
            step.controls = {{}, 0, {}, {}, {}};
            tour.steps.append(step);
        }
        tour.opacity = 0.5;
        tour.nextPage = std::move(nextPage);
        tour.nextLabel = QStringLiteral("Go home");
        tour.onFinish = [this] { ++finished; };
        // The returned value decides whether the overlay closes. It is read from the member at
        // each call, so a test can change its mind after the tour is built.
        tour.onSkip = [this] {
            ++skipped;
            return allowSkip;
        };
        return tour;
    }

    static QPushButton* button(CoachMarkOverlay& overlay, const char* name)
    {
        return overlay.findChild<QPushButton*>(QLatin1String(name));
    }
    // The event is delivered synchronously, so the focus can be checked as soon as this returns.
    static void press(QWidget* target, int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    // The widget that holds the window's keyboard focus.
    QWidget* focused() const { return host.focusWidget(); }
    // The overlay alone over nothing: the shadow's own colour shows.
    static QImage picture(QWidget& overlay)
    {
        QImage image(overlay.size(), QImage::Format_ARGB32);
        // A new image's pixels are undefined and rendering blends over them, so they are cleared
        // first.
        image.fill(Qt::transparent);
        // Passing DrawChildren alone leaves out the window background, which would otherwise show
        // through the half-transparent shadow.
        overlay.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    QWidget host;
    std::shared_ptr<TableImages> images = std::make_shared<TableImages>();
    int finished = 0;
    int skipped = 0;
    bool allowSkip = true;
};

TEST_F(CoachMarkOverlayTest, KeysMoveTheFocusBetweenTheTourButtons)
{
    auto* overlay = new CoachMarkOverlay(&host, tourOf(3), images.get());
    EXPECT_EQ(focused(), button(*overlay, "tour_next"));
    // The middle one of three steps is used, because the first has no button leading back.
    overlay->next();
    ASSERT_EQ(overlay->stepIndex(), 1);
    QPushButton* next = button(*overlay, "tour_next");
    QPushButton* previous = button(*overlay, "tour_previous");
    QPushButton* skip = button(*overlay, "tour_skip");
    next->setFocus();
    const struct {
        const char* name;
        QWidget* from;
        int key;
        QWidget* to;
    } cases[] = {
        {"forward, Left: previous", next, Qt::Key_Left, previous},
        {"previous, Right: forward", previous, Qt::Key_Right, next},
        {"forward, Up: skip", next, Qt::Key_Up, skip},
        {"skip, Down: forward", skip, Qt::Key_Down, next},
        {"forward, Down: skip", next, Qt::Key_Down, skip},
        {"skip, Up: forward", skip, Qt::Key_Up, next},
        {"previous, Down: skip", previous, Qt::Key_Down, skip},
        {"forward, Right stays", next, Qt::Key_Right, next},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own starting button, so a failed case does not upset the ones after
        // it.
        c.from->setFocus();
        press(c.from, c.key);
        EXPECT_EQ(focused(), c.to);
    }
    // Return presses the focused button: back one step.
    previous->setFocus();
    press(previous, Qt::Key_Return);
    EXPECT_EQ(overlay->stepIndex(), 0);
    EXPECT_FALSE(previous->isVisibleTo(overlay)) << "no way back from the first step";
}

TEST_F(CoachMarkOverlayTest, TheLastForwardFinishesAndTheLabelsFollowTheSteps)
{
    // The guarded pointer becomes null on deletion, which shows below that a finished overlay
    // deletes itself.
    QPointer<CoachMarkOverlay> overlay = new CoachMarkOverlay(&host, tourOf(2, QStringLiteral("home")), images.get());
    EXPECT_EQ(button(*overlay, "tour_next")->text(), translated(QStringLiteral("tours_next")));
    // The first click only moves from step 0 to step 1, the last one; the second click is the one
    // that finishes. On the last step the tour's own label is used, since a next page is set.
    button(*overlay, "tour_next")->click();
    EXPECT_EQ(button(*overlay, "tour_next")->text(), QStringLiteral("Go home"));
    EXPECT_EQ(button(*overlay, "tour_previous")->text(), translated(QStringLiteral("tours_prev")));
    EXPECT_EQ(finished, 0);
    button(*overlay, "tour_next")->click();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(overlay->isClosed());
    // Deletion is only scheduled on closing, and no event loop runs here to carry it out, so it is
    // forced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(overlay.isNull());

    // A tour of one step begins on its last one, and without a next page the button reads as
    // closing.
    auto* alone = new CoachMarkOverlay(&host, tourOf(1), images.get());
    EXPECT_EQ(button(*alone, "tour_next")->text(), translated(QStringLiteral("tours_close")));
}

TEST_F(CoachMarkOverlayTest, SkipClosesOnlyWhenTheTourAllowsIt)
{
    auto* overlay = new CoachMarkOverlay(&host, tourOf(2), images.get());
    allowSkip = false;
    button(*overlay, "tour_skip")->click();
    // The callback is asked even when it refuses, so refused attempts count as well.
    EXPECT_EQ(skipped, 1);
    EXPECT_FALSE(overlay->isClosed());
    allowSkip = true;
    // The back key skips from any button.
    press(button(*overlay, "tour_next"), Qt::Key_Escape);
    EXPECT_EQ(skipped, 2);
    EXPECT_TRUE(overlay->isClosed());
    // Skipping must not also count as finishing the tour.
    EXPECT_EQ(finished, 0);
}

TEST_F(CoachMarkOverlayTest, TheShadowCoversTheWindowAndTheImageItsArea)
{
    QImage red(10, 10, QImage::Format_ARGB32);
    red.fill(Qt::red);
    images->answers.insert(QStringLiteral("https://media.example.org/0.png"), red);
    auto* overlay = new CoachMarkOverlay(&host, tourOf(2), images.get());
    EXPECT_EQ(overlay->geometry(), host.rect());
    // The image is square, so a width of 400 gives a height of 400, starting at the step's top of
    // 100.
    EXPECT_EQ(overlay->imageArea(), QRect(0, 100, 400, 400)) << "the width of the window, proportions kept";
    const QImage shown = picture(*overlay);
    EXPECT_EQ(shown.pixelColor(200, 300), QColor(Qt::red));
    // Above the image only the shadow: the step's colour at half opacity over nothing.
    const QColor shadow = shown.pixelColor(200, 60);
    // Half opacity is 127.5 of 255, and blending rounds, hence the tolerance of 2.
    EXPECT_NEAR(shadow.blue(), 0x30, 2);
    EXPECT_NEAR(shadow.alpha(), 128, 2);
    // A step whose image fails to load shows the shadow alone.
    overlay->next();
    // The same point was red in step 0, so this also shows that the earlier picture is gone. The
    // address of step 1 is not in the table, so its load never calls back.
    EXPECT_EQ(picture(*overlay).pixelColor(200, 300), shadow);
}

}  // namespace
}  // namespace app::testing
