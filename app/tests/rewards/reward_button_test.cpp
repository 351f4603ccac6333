// The rewards' action button: which widths take the large screen's 400.
#include "rewards/pages/reward_button.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(RewardButtonTest, OnlyWideAndSpanningButtonsOnALargeScreenTake400)
{
    using Width = RewardButton::Width;
    // The outcome needs both parts: a large screen and a width of wide or spans. A natural button
    // keeps its own width even on a large screen.
    const struct {
        const char* name;
        Width width;
        bool largeScreen;
        bool takes400;
    } cases[] = {
        {"wide, large screen", Width::wide, true, true},        {"spanning, large screen", Width::spans, true, true},
        {"natural, large screen", Width::natural, true, false}, {"wide, small screen", Width::wide, false, false},
        {"spanning, small screen", Width::spans, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen size is passed in, so no window of that size is needed.
        RewardButton button(QStringLiteral("button"), c.width, c.largeScreen);
        // A short label keeps the natural width well away from 400.
        button.setText(QStringLiteral("Share"));
        EXPECT_EQ(button.sizeHint().width() == 400, c.takes400);
        EXPECT_EQ(button.alignment() == Qt::AlignHCenter, c.width != Width::spans || c.takes400)
            << "a spanning button is centred only where it takes 400";
    }
}

}  // namespace
}  // namespace app
