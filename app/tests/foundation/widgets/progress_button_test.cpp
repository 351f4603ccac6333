// The progress button: its width and label as the page's busy animation
// runs, presses in every state, the focus look and the clipped label.
#include "foundation/widgets/progress_button.h"

#include "widget_test_support.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

namespace app::testing {
namespace {

// The buttons follow one busy animation, which most tests never start: they place it at a chosen
// time, so the look at that point doesn't depend on the clock.
class ProgressButtonTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        animation_ = makeBusyAnimation(&owner_);
    }
    // Turns a share of the run from 0 to 1 into whole milliseconds. The rounding can shift a width
    // slightly, which the tolerance of the width checks absorbs.
    void setProgress(double progress) { animation_->setCurrentTime(qRound(progress * animation_->duration())); }

    static QImage render(QWidget& widget)
    {
        QImage image(widget.size(), QImage::Format_ARGB32);
        // A new image holds undefined pixels, so it has to be cleared before drawing.
        image.fill(Qt::transparent);
        // Leaving out the window background keeps the pixels the button doesn't paint transparent,
        // which the test of the long label relies on.
        widget.render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    }

    QObject owner_;
    // Owned by owner_ as its parent, so it is never deleted here.
    QVariantAnimation* animation_ = nullptr;
};

TEST_F(ProgressButtonTest, ShrinksIntoASpinnerOverTheFirstFifteenPercent)
{
    ProgressButton button(QStringLiteral("Sign in"), animation_, {.testKey = QStringLiteral("login_button")});
    EXPECT_EQ(button.objectName(), QStringLiteral("login_button"));
    struct Step {
        double progress;
        double width;
        bool spinner;
    };
    // The width falls evenly from 400 to 50 over the first 0.15 of the run and then stays: at
    // 0.075 half of the 350 is gone, leaving 225, and at 0.13 it is 400 - 350 * 0.13 / 0.15 =
    // 96.7. The spinner takes over somewhere between 96.7 and 73.3.
    const Step steps[] = {{0, 400, false},  {0.075, 225, false}, {0.13, 96.7, false}, {0.14, 73.3, true},
                          {0.15, 50, true}, {0.6, 50, true},     {1, 50, true}};
    for (const Step& step : steps) {
        setProgress(step.progress);
        EXPECT_NEAR(button.bodyWidth(), step.width, 0.1) << step.progress;
        EXPECT_EQ(button.showsSpinner(), step.spinner) << step.progress;
    }
}

TEST_F(ProgressButtonTest, PressesRunWhileTheSpinnerShows)
{
    ProgressButton button(QStringLiteral("Sign in"), animation_);
    button.resize(400, 50);
    QSignalSpy pressed(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(200, 25));
    // At the end of the run the body is 50 wide and centred in 400, so it spans roughly x 175 to
    // 225: the click at 200 hits it and the one at 20 misses.
    setProgress(1);
    ASSERT_TRUE(button.showsSpinner());
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(200, 25));
    // Outside the shrunken circle is outside the button.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(20, 25));
    EXPECT_EQ(pressed.count(), 2);
}

TEST_F(ProgressButtonTest, EnterWithTheFocusPressesAndIsPassedOn)
{
    QWidget parent;
    // Counts the key presses that arrive at the parent. Qt hands a key event up to the parent only
    // when the child leaves it unaccepted, so the count shows that the button presses without
    // swallowing the key.
    struct KeySeen : QObject {
        int keys = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress)
                ++keys;
            // Observes only; returning true would stop the event here.
            return false;
        }
    } seen;
    parent.installEventFilter(&seen);
    auto* button = new ProgressButton(QStringLiteral("Go"), animation_, {}, &parent);
    parent.show();
    button->setFocus();
    QSignalSpy pressed(button, &QAbstractButton::clicked);
    QTest::keyClick(button, Qt::Key_Return);
    // The keypad's Enter has a key code of its own, so it needs its own press.
    QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(pressed.count(), 2);
    EXPECT_EQ(seen.keys, 2);
}

TEST_F(ProgressButtonTest, TheFocusSwitchesToTheWhiteLookAndBack)
{
    QWidget window;
    // A second place for the focus, so that the button can lose it again at the end.
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    auto* button = new ProgressButton(QStringLiteral("Go"), animation_, {}, &window);
    button->setGeometry(0, 0, 400, 50);
    window.resize(400, 100);
    window.show();
    // The offscreen platform activates no window of itself.
    QApplication::setActiveWindow(&window);
    const QColor accent = currentTheme().colours().primary;
    // The point lies inside the body but well left of the centred label, so it shows the fill and
    // not the text.
    EXPECT_EQ(render(*button).pixelColor(20, 25), accent);
    EXPECT_EQ(button->labelColour(), QColor(Qt::black));

    button->setFocus();
    // The look checked below depends on the focus, so the test stops here if the button didn't get
    // it.
    ASSERT_TRUE(button->hasFocus());
    const ProgressButtonLook focused = button->currentLook();
    // The focus swaps the colours: white fills the body and the accent moves to the border.
    EXPECT_EQ(focused.fill, QColor(Qt::white));
    EXPECT_EQ(focused.border, accent);
    EXPECT_DOUBLE_EQ(focused.borderWidth, 1.7);
    EXPECT_EQ(render(*button).pixelColor(20, 25), QColor(Qt::white));

    other->setFocus();
    EXPECT_EQ(render(*button).pixelColor(20, 25), accent);
}

TEST_F(ProgressButtonTest, TheDefaultThemeHasWhiteLabelsAndRoundEnds)
{
    auto settings = readySettings();
    settings->setString(QStringLiteral("app"), QStringLiteral("kivrun"));
    // The setting must be written first and the button made afterwards, so that the theme is
    // worked out anew from it and the button takes its look from the new one.
    resetTheme();
    ProgressButton button(QStringLiteral("Go"), animation_);
    const ProgressButtonLook look = button.currentLook();
    EXPECT_EQ(look.fill, QColor::fromRgba(0xFF0EBA6C));
    EXPECT_EQ(look.border, QColor::fromRgba(0xFF0EBA6C));
    EXPECT_FALSE(look.radius);
    EXPECT_EQ(button.labelColour(), QColor(Qt::white));
    // A text colour given in the options wins over the white of the theme.
    ProgressButton coloured(QStringLiteral("Go"), animation_, {.textColour = QColor(Qt::red)});
    EXPECT_EQ(coloured.labelColour(), QColor(Qt::red));
}

TEST_F(ProgressButtonTest, ALongLabelStaysInsideTheBody)
{
    // Two hundred wide letters need far more room than the body has, so unclipped text would spill
    // onto the bare ground.
    ProgressButton button(QString(200, QLatin1Char('W')), animation_, {.textColour = QColor(Qt::blue)});
    button.resize(600, 50);
    const QImage image = render(button);
    // The body is centred: 100 px of bare ground on each side.
    for (int x = 0; x < 98; ++x)
        ASSERT_EQ(image.pixelColor(x, 25).alpha(), 0) << x;
    // The body spans x 100 to 500 of the 600; the two pixels left unchecked at each edge allow for
    // a soft outline.
    for (int x = 502; x < 600; ++x)
        ASSERT_EQ(image.pixelColor(x, 25).alpha(), 0) << x;
}

TEST_F(ProgressButtonTest, TheBusyAnimationGoesForwardAndBackFromWhereItIs)
{
    // Nothing has run yet, so asking for the way back must leave the animation stopped at 0.
    driveBusyAnimation(animation_, false);
    EXPECT_EQ(animation_->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(animation_->currentTime(), 0);
    driveBusyAnimation(animation_, true);
    EXPECT_EQ(animation_->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation_->direction(), QAbstractAnimation::Forward);
    // Puts the run partway, so that turning round has a position to go back from.
    animation_->setCurrentTime(600);
    driveBusyAnimation(animation_, false);
    EXPECT_EQ(animation_->direction(), QAbstractAnimation::Backward);
    // Turning round keeps the position; a restart would have lost it.
    EXPECT_GT(animation_->currentTime(), 0);
    // Here the animation runs in real time; the wait ends as soon as it stops, after five seconds
    // at the latest.
    EXPECT_TRUE(QTest::qWaitFor([&] { return animation_->state() == QAbstractAnimation::Stopped; }, 5000));
    EXPECT_EQ(animation_->currentTime(), 0);
    // Back at the start, going back again does not jump to the far end.
    driveBusyAnimation(animation_, false);
    EXPECT_EQ(animation_->state(), QAbstractAnimation::Stopped);
}

}  // namespace
}  // namespace app::testing
