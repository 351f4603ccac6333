// The page frame: the line under the title bar follows vertical scrolling
// only, and the API-host status actions appear when they apply.
#include "foundation/widgets/page_frame.h"

#include "foundation/api_host_status.h"

#include "widget_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace app::testing {
namespace {

class PageFrameTest : public WidgetTest {
protected:
    // A frame over a scroll area whose content is taller and wider than the page.
    PageFrame* makeFrame(QScrollArea*& scroll)
    {
        scroll = new QScrollArea;
        auto* content = new QWidget;
        // Larger than the 420 by 720 frame in both directions, so both scroll bars have a range.
        // Without one, setValue would be clamped to 0 and the scrolling steps would prove nothing.
        content->setMinimumSize(2000, 3000);
        scroll->setWidget(content);
        PageFrameOptions options;
        options.title = QStringLiteral("Title");
        auto* frame = new PageFrame(scroll, options);
        frame->resize(420, 720);
        // A child of a hidden widget never counts as visible, so the checks on the line need the
        // frame shown.
        frame->show();
        return frame;
    }
};

TEST_F(PageFrameTest, TheTitleBarLineShowsOnceTheBodyIsScrolledDownAndHidesAtTheTop)
{
    QScrollArea* scroll = nullptr;
    std::unique_ptr<PageFrame> frame(makeFrame(scroll));
    auto* line = frame->findChild<QWidget*>(QStringLiteral("title_bar_line"));
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->isVisible());
    EXPECT_FALSE(frame->isScrolled());

    // Moving sideways must leave the line hidden: the body is still at its top.
    scroll->horizontalScrollBar()->setValue(200);
    EXPECT_FALSE(line->isVisible());

    scroll->verticalScrollBar()->setValue(120);
    EXPECT_TRUE(frame->isScrolled());
    EXPECT_TRUE(line->isVisible());

    scroll->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(frame->isScrolled());
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(frame->findChild<QLabel*>(QStringLiteral("page_title"))->text(), QStringLiteral("Title"));
    EXPECT_TRUE(frame->findChild<QPushButton*>(QStringLiteral("back_button")));
}

TEST_F(PageFrameTest, HostActionsAppearWhileNoHostIsChosenAndForATestHub)
{
    struct Case {
        ApiHostStatus status;
        bool warning;
        bool testHub;
    };
    // Row by row: a first flag of true gives no warning; false together with a host address gives
    // one; false with an empty address gives none; and a last flag of false brings up the test hub
    // sign.
    const Case table[] = {
        {{true, QStringLiteral("https://api.example.test"), true}, false, false},
        {{false, QStringLiteral("https://api.example.test"), true}, true, false},
        {{false, QString(), true}, false, false},
        {{true, QStringLiteral("https://hub.example.test"), false}, false, true},
    };
    QList<bool> rechecks;
    for (const Case& c : table) {
        PageFrameOptions options;
        // Holds a reference to the row, which is fine because the table outlives the frame built
        // in this turn of the loop.
        options.hostActions.status = [&c] { return c.status; };
        options.hostActions.recheck = [&](bool reset) { rechecks.append(reset); };
        PageFrame frame(new QWidget, std::move(options));
        auto* warning = frame.findChild<QPushButton*>(QStringLiteral("host_warning"));
        auto* testHub = frame.findChild<QPushButton*>(QStringLiteral("test_hub_sign"));
        // findChild also finds hidden widgets, so an action that doesn't apply must not exist at
        // all, rather than be merely hidden.
        EXPECT_EQ(bool(warning), c.warning);
        EXPECT_EQ(bool(testHub), c.testHub);
        if (warning)
            warning->click();
        if (testHub)
            testHub->click();
    }
    // Two clicks over the whole table, in row order: the warning of the second row asks for a
    // recheck without reset, the test hub sign of the fourth asks for one with reset.
    EXPECT_EQ(rechecks, (QList<bool>{false, true}));

    // A frame given no status shows no host action.
    PageFrame bare(new QWidget, {});
    EXPECT_FALSE(bare.findChild<QPushButton*>(QStringLiteral("host_warning")));
    EXPECT_FALSE(bare.findChild<QPushButton*>(QStringLiteral("test_hub_sign")));
}

}  // namespace
}  // namespace app::testing
