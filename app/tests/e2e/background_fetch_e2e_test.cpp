// "Brask --background-fetch", the run the user's timer starts: a separate
// process without a window. Alone it refreshes the configuration itself and
// writes its scheduled-run report; beside a running Brask it asks that one
// over the UI's message port (a local socket of the user's runtime folder)
// and has its answer.
#include "e2e/brask_session.h"

#include <QFile>

namespace {

using app::Json;
using app::e2e::ProbeMatch;

constexpr auto configurationPath = "/api/v3/configurations";

class BackgroundFetchEndToEnd : public app::e2e::E2eTest {
protected:
    // The type texts of the scheduled-run reports so far.
    std::vector<std::string> runTypes()
    {
        std::vector<std::string> types;
        for (const Json& event : session().analyticsEvents("scheduled_process_run"))
            types.push_back(event["parameters"].value("type", std::string()));
        return types;
    }
    QString dropIn()
    {
        QFile file(session().path(
            QStringLiteral("config/systemd/user/com.tamblor.app.background-fetch.timer.d/interval.conf")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The configuration requests a background run made: tagged "b" and the
    // first letter of the state it found.
    std::vector<std::string> runFetchTags()
    {
        std::vector<std::string> tags;
        for (const Json& request : session().requests(configurationPath)) {
            const std::string state = request.value("params", Json::object()).value("state", std::string());
            if (!state.empty() && state[0] == 'b')
                tags.push_back(state);
        }
        return tags;
    }
};

TEST_F(BackgroundFetchEndToEnd, WithoutAUiTheRunRefreshesTheConfigurationItself)
{
    auto& brask = session();
    // The host list an earlier run of the program stored.
    brask.seedPreferences({{"privacyPolicyAgreed", true}, {"hostList", {brask.httpsHost().toStdString()}}});
    brask.patchConfiguration({{"config", {{"config_update_interval", 30}}}});

    EXPECT_EQ(brask.launchAgain({QStringLiteral("--background-fetch"), QStringLiteral("--lang=en")}), 0);
    EXPECT_EQ(runTypes(), std::vector<std::string>{"background - headless"});
    EXPECT_TRUE(brask.preferences().contains("backgroundLastRun")) << brask.preferences().dump();
    // The run's own configuration request, tagged with the run.
    EXPECT_EQ(runFetchTags(), std::vector<std::string>{"bh"});
    // The configuration's interval is where the user's timer reads it.
    EXPECT_TRUE(dropIn().contains(QStringLiteral("OnUnitActiveSec=30min"))) << dropIn().toStdString();
    EXPECT_FALSE(brask.isRunning());
}

// The timer's first run on a new machine: nothing stored, so no host to
// ask. The task ends before the run's loop has started, and the run still
// ends with it.
TEST_F(BackgroundFetchEndToEnd, AFirstRunWithNothingStoredEnds)
{
    auto& brask = session();
    EXPECT_EQ(brask.launchAgain({QStringLiteral("--background-fetch"), QStringLiteral("--lang=en")}), 0);
    EXPECT_EQ(runTypes(), std::vector<std::string>{"background - headless"});
    EXPECT_TRUE(runFetchTags().empty());
}

TEST_F(BackgroundFetchEndToEnd, ARunningUiAnswersTheRunOverItsPort)
{
    auto& brask = session();
    brask.seedPreferences({{"privacyPolicyAgreed", true}});
    ASSERT_NO_FATAL_FAILURE(brask.launch());
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();
    // Shown, active or not: either way the UI takes the refresh on itself.
    const QString state = brask.applicationState();
    ASSERT_TRUE(state == QLatin1String("resumed") || state == QLatin1String("inactive")) << state.toStdString();
    ASSERT_TRUE(QFile::exists(brask.path(QStringLiteral("run/com.tamblor.app.ui_port"))));

    EXPECT_EQ(brask.launchAgain({QStringLiteral("--background-fetch"), QStringLiteral("--lang=en")}), 0);
    // The UI answered with its state: the run reports it and leaves the
    // configuration to the UI.
    EXPECT_EQ(runTypes(), std::vector<std::string>{"background - " + state.toStdString()});
    EXPECT_TRUE(runFetchTags().empty());
    EXPECT_TRUE(brask.isRunning());
}

}  // namespace
