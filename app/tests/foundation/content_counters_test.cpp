/*
 * Checks the per-key counts of open and shown dialogs.
 */
#include "foundation/content_counters.h"

#include "harness/app_test_fixture.h"

namespace app::testing {
namespace {

class ContentCountersTest : public AppTestFixture {};

TEST_F(ContentCountersTest, OpenAndShownCountsPerKey)
{
    // Opening raises both counts and dialogShownOnce only the shown one, hence 1 and 2. Closing an
    // unknown key must not create an entry.
    dialogOpened(QStringLiteral("home_popup"));
    dialogShownOnce(QStringLiteral("home_popup"));
    dialogClosed(QStringLiteral("never_opened"));
    EXPECT_EQ(contentCounters().openCount.value(QStringLiteral("home_popup")), 1);
    EXPECT_EQ(contentCounters().shownCount.value(QStringLiteral("home_popup")), 2);
    EXPECT_FALSE(contentCounters().openCount.contains(QStringLiteral("never_opened")));
}

}  // namespace
}  // namespace app::testing
