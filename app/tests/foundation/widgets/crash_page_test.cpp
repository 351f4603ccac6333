/*
 * Builds crash pages directly from an error text, a locale name and an optional progress number,
 * then finds their labels by object name to check what each one shows.
 */
#include "foundation/widgets/crash_page.h"

#include "foundation/startup_state.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace app {
namespace {

struct LocaleCase {
    const char* locale;
    const char* title;
};

TEST(CrashPageTest, ShowsItsOwnTextsTheProgressAndTheCrashText)
{
    // An empty locale name gets the English title, the same as en_US.
    const QList<LocaleCase> cases{
        {"zh_Hans_CN", "出错了！！！"}, {"en_US", "Something went wrong !!!"}, {"", "Something went wrong !!!"}};
    for (const LocaleCase& given : cases) {
        CrashPage page(QStringLiteral("ss:3:1: boom"), QString::fromUtf8(given.locale), 17);
        EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("app_crash_title"))->text(), QString::fromUtf8(given.title));
        // The whole number 17 is shown with one decimal, at the end of the line.
        EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("app_crash_error"))->text().endsWith(" 17.0"));
        EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("app_crash_text"))->text(), QStringLiteral("ss:3:1: boom"));
    }
    CrashPage empty(QString(), QStringLiteral("en_US"), std::nullopt);
    // With no crash text the label is not made at all, rather than left blank.
    EXPECT_EQ(empty.findChild<QLabel*>(QStringLiteral("app_crash_text")), nullptr);
}

}  // namespace
}  // namespace app
