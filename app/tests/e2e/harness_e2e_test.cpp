// The harness itself, on the running App: clicks land on the probe's
// rectangles, a second launch hands its link to the running App, the
// window goes to the background and comes back, hive serves in the server
// namespace, and every step is seen through the probe, never a sleep.
#include "e2e/brask_session.h"

#include <iostream>

namespace {

using app::e2e::ProbeMatch;

class HarnessEndToEnd : public app::e2e::E2eTest {
protected:
    QString artifactName() const override { return QStringLiteral("harness_e2e"); }
};

TEST_F(HarnessEndToEnd, DrivesTheRunningAppThroughTheProbe)
{
    auto& brask = session();
    brask.seedPreferences({{"privacyPolicyAgreed", true}});
    ASSERT_NO_FATAL_FAILURE(brask.launch());

    // The first screen, then a click on the navigation bar's help entry.
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();
    const auto help = brask.waitFor(ProbeMatch::named(QStringLiteral("nav_helpMenu")));
    ASSERT_TRUE(help) << brask.probeDump();
    ASSERT_TRUE(brask.click(*help));
    const auto helpPage = brask.waitFor(ProbeMatch::named(QStringLiteral("helpMenu")));
    ASSERT_TRUE(helpPage) << brask.probeDump();
    EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("home"))));
    const QString picture = brask.screenshot(QStringLiteral("help_menu"));
    EXPECT_FALSE(picture.isEmpty());
    std::cout << "screenshot: " << picture.toStdString() << std::endl;

    // A second launch with a link: it ends at once and the running App opens the page.
    EXPECT_EQ(brask.launchAgain({QStringLiteral("brask://app/open/about?from=second")}), 0);
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("about")))) << brask.probeDump();
    EXPECT_FALSE(brask.screenshot(QStringLiteral("about_from_link")).isEmpty());

    // Background and foreground as the App's lifecycle sees them.
    ASSERT_TRUE(brask.waitForApplicationState(QStringLiteral("resumed"))) << brask.probeDump();
    ASSERT_TRUE(brask.sendToBackground());
    EXPECT_TRUE(brask.waitForApplicationState(QStringLiteral("inactive"))) << brask.applicationState().toStdString();
    ASSERT_TRUE(brask.bringToForeground());
    EXPECT_TRUE(brask.waitForApplicationState(QStringLiteral("resumed"))) << brask.applicationState().toStdString();

    // Every request the App made is in the backend's log.
    EXPECT_TRUE(brask.waitForRequest("/api/v3/configurations"));
    EXPECT_TRUE(brask.isRunning());
}

TEST_F(HarnessEndToEnd, HiveServesInTheServerNamespace)
{
    auto& brask = session();
    ASSERT_NO_FATAL_FAILURE(brask.startHive());
    EXPECT_GT(brask.hivePort(), 0);
    // From the client namespace, over the pair's link, with the test CA.
    QByteArray state;
    const int code =
        brask.runInClient({QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--cacert"),
                           brask.path(QStringLiteral("pki/ca.crt")),
                           QStringLiteral("https://%1:%2/system/state").arg(brask.hiveAddress()).arg(brask.hivePort())},
                          &state);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(state.contains("hive.test")) << state.toStdString();
}

}  // namespace
