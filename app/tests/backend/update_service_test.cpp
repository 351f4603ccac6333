// The self-update check on fake screens and a fake clock: the mode, the
// forced flag and the offered version; the update URL; the channel reset;
// and the "isUpdating" guard around the prompt.
#include "update_fixture.h"

#include "foundation/app_context.h"
#include "foundation/settings_store.h"

namespace app::testing {
namespace {

class UpdateServiceTest : public UpdateFixture {
protected:
    // Runs a check to its end, moving the fake clock over its waits.
    void check(bool useUpdateMode, bool refreshConfigFirst, bool manual)
    {
        bool done = false;
        // The lambda captures nothing and takes what it needs as parameters. Parameters are kept
        // in the coroutine's frame, but captures would live in the temporary lambda, which is gone
        // after this statement while the coroutine still runs.
        auto running = [](UpdateService& service, bool a, bool b, bool c, bool& finished) -> QCoro::Task<> {
            co_await service.checkForUpdate(a, b, c);
            finished = true;
        }(*updates, useUpdateMode, refreshConfigFirst, manual, done);
        // 400 steps of 100 ms make 40 seconds of fake time, enough for the 30-second wait for a
        // context. settle() follows each step so that a resumed check can ask for its next delay
        // before the clock moves again.
        for (int step = 0; step < 400 && !done; ++step) {
            timer->advance(100);
            settle();
        }
        ASSERT_TRUE(done);
        // A check can end before its prompt does: with holdPrompts the prompt stays open and done
        // still becomes true. These extra turns let a prompt that answers at once finish as well.
        settle();
    }
};

// channel is stored as the resetChannel setting and updateAllChannel is sent as the
// update_all_channel entry. steps holds the whole expected sequence, so an empty list means that
// no dialog appeared.
struct ModeRow {
    const char* name;
    const char* channel;
    bool useUpdateMode;
    const char* updateAllChannel;
    bool manual;
    const char* appVersion;
    Json appUpdate;
    QStringList steps;
};

TEST_F(UpdateServiceTest, ModeForcedFlagAndOfferedVersion)
{
    // A forced prompt that closes starts another check, whose steps would mix with those of the
    // next row.
    screens->holdPrompts = true;
    const QStringList manualNone{"loading", "hide loading", "no update"};
    // Versions compare part by part as numbers: 1.10.0 is newer than 1.9.0 because 10 > 9, though
    // as text it would sort first, and 1.2 equals 1.2.0. A prompt is forced only strictly below
    // force_version: 1.0.0 is forced by 1.0.1 but not by 1.0.0.
    const std::vector<ModeRow> rows = {
        {"desktop channel: always force", "brask", true, "", false, "1.0.0", {{"version", "1.1.0"}}, {"prompt"}},
        {"desktop channel ignores update_all_channel",
         "brask",
         true,
         "off",
         false,
         "1.0.0",
         {{"version", "1.1.0"}},
         {"prompt"}},
        {"forced below force_version",
         "brask",
         true,
         "",
         false,
         "1.0.0",
         {{"version", "1.1.0"}, {"force_version", "1.0.1"}},
         {"prompt forced"}},
        {"not forced at force_version",
         "brask",
         true,
         "",
         false,
         "1.0.0",
         {{"version", "1.1.0"}, {"force_version", "1.0.0"}},
         {"prompt"}},
        {"other channel without a mode", "web", true, "", false, "1.0.0", {{"version", "1.1.0"}}, {}},
        {"other channel, unknown mode", "web", true, "later", false, "1.0.0", {{"version", "1.1.0"}}, {}},
        {"mode check is never forced",
         "web",
         true,
         "check",
         false,
         "1.0.0",
         {{"version", "1.1.0"}, {"force_version", "2.0"}},
         {"prompt"}},
        {"mode force below force_version",
         "web",
         true,
         "force",
         false,
         "1.0.0",
         {{"version", "1.1.0"}, {"force_version", "2.0"}},
         {"prompt forced"}},
        {"without the update mode: force", "web", false, "", false, "1.0.0", {{"version", "1.1.0"}}, {"prompt"}},
        {"major first", "brask", true, "", false, "1.9.9", {{"version", "2.0"}}, {"prompt"}},
        {"numeric parts", "brask", true, "", false, "1.9.0", {{"version", "1.10.0"}}, {"prompt"}},
        {"1.2 is 1.2.0", "brask", true, "", true, "1.2.0", {{"version", "1.2"}}, manualNone},
        {"manual check offers manual_check_version",
         "brask",
         true,
         "",
         true,
         "1.0.0",
         {{"version", "1.0.0"}, {"manual_check_version", "1.0.1"}},
         {"loading", "hide loading", "prompt"}},
        {"automatic check ignores it",
         "brask",
         true,
         "",
         false,
         "1.0.0",
         {{"version", "1.0.0"}, {"manual_check_version", "1.2.0"}},
         {}},
        {"empty manual_check_version",
         "brask",
         true,
         "",
         true,
         "1.0.0",
         {{"version", "1.1.0"}, {"manual_check_version", ""}},
         {"loading", "hide loading", "prompt"}},
        {"no version at all", "brask", true, "", true, "1.0.0", Json::object(), manualNone},
    };
    for (const ModeRow& row : rows) {
        SCOPED_TRACE(row.name);
        screens->steps.clear();
        screens->promptTexts.clear();
        settings->setString(QStringLiteral("resetChannel"), QString::fromLatin1(row.channel));
        setAppVersion(QString::fromLatin1(row.appVersion));
        // The prompt held open by the row before has not released the flag, and with the flag set
        // the next check would return without a step.
        config->setUpdating(false);
        Json appUpdate = row.appUpdate;
        // Keys the row leaves out are sent as null, so each row states all three versions itself.
        for (const char* key : {"version", "manual_check_version", "force_version"})
            if (!appUpdate.contains(key))
                appUpdate[key] = nullptr;
        applyConfig(appUpdate, Json{{"update_all_channel", row.updateAllChannel}});
        // An ASSERT inside check() ends only check(); this wrapper makes its failure end the test
        // too, before the steps are compared.
        ASSERT_NO_FATAL_FAILURE(check(row.useUpdateMode, false, row.manual));
        EXPECT_EQ(screens->steps, row.steps);
    }
}

TEST_F(UpdateServiceTest, ThePromptNamesTheVersionAndMessage)
{
    applyConfig({{"version", "1.1.0"}, {"message", "Faster."}});
    check(false, false, false);
    ASSERT_EQ(screens->promptTexts.size(), 1);
    // Only the two values are looked for, so the wording around them is free to change.
    EXPECT_TRUE(screens->promptTexts[0].contains(QStringLiteral("1.1.0")));
    EXPECT_TRUE(screens->promptTexts[0].contains(QStringLiteral("Faster.")));
}

TEST(UpdateUrlTest, ManifestInThePathOnlyAndTheVersionAsAQueryItem)
{
    struct Row {
        QString url;
        QString language;
        QString version;
        QString expected;
    };
    // For zh_hans each "manifest" in the path becomes "manifest_zh_hans", even twice in one path,
    // while the host keeps its name and "en" changes nothing. The version goes after an existing
    // query and before the fragment. It is percent-encoded, so "1.1&x=2" stays one value and does
    // not add an item x.
    const std::vector<Row> rows = {
        {"https://dl.example.org/manifest/brask.pkg", "zh_hans", "1.1.0",
         "https://dl.example.org/manifest_zh_hans/brask.pkg?v=1.1.0"},
        {"https://manifest.example.org/a/manifest.json?x=1", "zh_hans", "1.1.0",
         "https://manifest.example.org/a/manifest_zh_hans.json?x=1&v=1.1.0"},
        {"https://dl.example.org/manifest/brask.pkg?x=1", "en", "1.1.0",
         "https://dl.example.org/manifest/brask.pkg?x=1&v=1.1.0"},
        {"https://dl.example.org/get#top", "zh_hans", "2.0", "https://dl.example.org/get?v=2.0#top"},
        {"https://dl.example.org/manifest/manifest", "zh_hans", "2.0",
         "https://dl.example.org/manifest_zh_hans/manifest_zh_hans?v=2.0"},
        {"", "en", "1.1.0", "?v=1.1.0"},
        {"https://dl.example.org/get", "en", "1.1&x=2", "https://dl.example.org/get?v=1.1%26x%3D2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url.toStdString());
        EXPECT_EQ(updateUrlFor(row.url, row.language, row.version), row.expected);
    }
}

// reset is the raw text of the configuration entry, which may be broken JSON. channel and source
// are the settings expected afterwards, with std::nullopt for one that must stay unset.
struct ResetRow {
    const char* name;
    const char* reset;
    std::optional<double> installedDaysAgo;
    std::optional<bool> answer;
    QStringList steps;
    std::optional<QString> channel;
    std::optional<QString> source;
};

TEST_F(UpdateServiceTest, ChannelReset)
{
    // Without a "days" value, an installation 30 days old is asked and one 3 days old is not; with
    // "days" at 0, half a day is enough. When the source is already the current one, the channel
    // changes without a dialog. The "silent" flag is accepted both as the number 1 and as the text
    // "true".
    const std::vector<ResetRow> rows = {
        {"empty object", "{}", 30, true, {}, {}, {}},
        {"not JSON", "{nope", 30, true, {}, {}, {}},
        {"not an object", "[1]", 30, true, {}, {}, {}},
        {"new source asks", R"({"channel": "web", "source": "s2"})", 30, true, {"reset"}, "web", "s2"},
        {"declined", R"({"channel": "web", "source": "s2"})", 30, std::nullopt, {"reset"}, {}, {}},
        {"forced", R"({"channel": "web", "source": "s2", "force": "on"})", 30, true, {"reset forced"}, "web", "s2"},
        {"silent", R"({"channel": "web", "source": "s2", "silent": 1})", 30, true, {}, "web", "s2"},
        {"too young", R"({"channel": "web", "source": "s2"})", 3, true, {}, {}, {}},
        {"days 0, installed today",
         R"({"days": 0, "channel": "web", "source": "s2"})",
         0.5,
         true,
         {"reset"},
         "web",
         "s2"},
        {"same source: channel only", R"({"channel": "web", "source": "brask"})", 30, true, {}, "web", {}},
        {"source only", R"({"source": "s2", "silent": "true"})", 30, true, {}, {}, "s2"},
        {"no install time", R"({"channel": "web", "source": "s2"})", std::nullopt, true, {}, {}, {}},
    };
    for (const ResetRow& row : rows) {
        SCOPED_TRACE(row.name);
        screens->steps.clear();
        screens->resetAnswer = row.answer;
        // An accepted row writes these settings, so they are removed before the next one.
        // Resetting the context also calls for the app version to be set again.
        settings->remove(QStringLiteral("resetChannel"));
        settings->remove(QStringLiteral("resetSource"));
        appContext()->reset();
        setAppVersion(QStringLiteral("1.0.0"));
        // The install time is counted back from the fake clock: 0.5 days gives 0.5 * 86400 = 43200
        // seconds before its present time. Fractions of a day therefore work.
        if (row.installedDaysAgo)
            settings->setString(QStringLiteral("appInstallTime"),
                                clock_->now().addSecs(-qint64(*row.installedDaysAgo * 86400)).toString(Qt::ISODate));
        else
            settings->remove(QStringLiteral("appInstallTime"));
        applyConfig(Json::object(), Json{{"app_reset_channel_and_source", row.reset}});
        run(updates->applyChannelReset());
        EXPECT_EQ(screens->steps, row.steps);
        EXPECT_EQ(settings->getString(QStringLiteral("resetChannel")), row.channel);
        EXPECT_EQ(settings->getString(QStringLiteral("resetSource")), row.source);
    }
}

TEST_F(UpdateServiceTest, WithoutAContextNothingHappensAfterThirtySeconds)
{
    screens->mounted = false;
    applyConfig({{"version", "1.1.0"}});
    check(false, false, true);
    EXPECT_TRUE(screens->steps.isEmpty());
    // 60 waits of 500 ms make the 30 seconds. The check then gives up without a dialog, even
    // though it was a manual one, and must release the flag.
    EXPECT_EQ(timer->requested().count(std::chrono::milliseconds(500)), 60);
    EXPECT_FALSE(updates->isUpdating());
}

TEST_F(UpdateServiceTest, OneCheckAtATimeAndEveryEndReleasesTheFlag)
{
    applyConfig({{"version", "1.1.0"}});
    check(false, false, false);
    EXPECT_EQ(screens->steps, QStringList{"prompt"});

    // The fake answers at once; so the prompt's task ended and released it.
    EXPECT_FALSE(updates->isUpdating());

    // A prompt that fails to show releases the flag too.
    screens->steps.clear();
    // The fake records the step and then throws, so this check adds the first of the two prompts
    // expected below. The second one proves the release: with the flag still set, the next check
    // would have shown nothing.
    screens->promptThrows = true;
    check(false, false, false);
    settle();
    EXPECT_FALSE(updates->isUpdating());
    screens->promptThrows = false;
    check(false, false, false);
    EXPECT_EQ(screens->steps, (QStringList{"prompt", "prompt"}));

    // While a check runs (here: waiting for its 300 ms), another returns at once.
    screens->steps.clear();
    bool first = false;
    auto running = [](UpdateService& service, bool& finished) -> QCoro::Task<> {
        co_await service.checkForUpdate(false, false, false);
        finished = true;
    }(*updates, first);
    // The coroutine runs up to its first wait as soon as it is called, so the flag is already set
    // here, before the fake clock has moved.
    EXPECT_TRUE(updates->isUpdating());
    // When the second check returns at once, the loop in check() has no turn and the clock stands
    // still. The first check is then still in its wait, and the loop below carries it to its end.
    check(false, false, false);
    for (int step = 0; step < 10 && !first; ++step) {
        timer->advance(100);
        settle();
    }
    EXPECT_TRUE(first);
    EXPECT_EQ(screens->steps, QStringList{"prompt"});
}

// The user presses the version page's button while the home screen's own
// check still waits for its context: the press is answered either way.
TEST_F(UpdateServiceTest, AManualCheckDuringAnAutomaticOneGetsAnAnswer)
{
    struct Row {
        const char* name;
        Json appUpdate;
        QStringList steps;
    };
    // The app is at 1.0.0 in each row. In the first two the automatic check finds nothing to
    // offer, so the press gets a manual check of its own, seen by its loading steps. In the third,
    // 1.1.0 is newer and the automatic check's single prompt serves for both.
    const std::vector<Row> rows = {
        {"nothing newer: the manual check runs after it",
         {{"version", "1.0.0"}, {"manual_check_version", "1.0.0"}},
         {"loading", "hide loading", "no update"}},
        {"a manual version: the manual check offers it",
         {{"version", "1.0.0"}, {"manual_check_version", "1.0.1"}},
         {"loading", "hide loading", "prompt"}},
        {"the automatic check's prompt answers the press", {{"version", "1.1.0"}}, {"prompt"}},
    };
    setAppVersion(QStringLiteral("1.0.0"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        screens->steps.clear();
        // Without a context the automatic check stays in its wait, which keeps the flag set while
        // the manual check arrives.
        screens->mounted = false;
        applyConfig(row.appUpdate);
        bool automaticDone = false;
        auto automatic = [](UpdateService& service, bool& finished) -> QCoro::Task<> {
            co_await service.checkForUpdate(false, false, false);
            finished = true;
        }(*updates, automaticDone);
        // The manual check ends here without a step of its own; its answer comes only after the
        // context is back.
        check(false, false, true);
        EXPECT_TRUE(screens->steps.isEmpty());
        screens->mounted = true;
        // Stops as soon as the expected number of steps is reached, or after 50 steps of 100 ms,
        // which is 5 seconds of fake time.
        for (int step = 0; step < 50 && screens->steps.size() < row.steps.size(); ++step) {
            timer->advance(100);
            settle();
        }
        // Nothing more comes: one answer for the press.
        for (int step = 0; step < 10; ++step) {
            timer->advance(100);
            settle();
        }
        EXPECT_TRUE(automaticDone);
        EXPECT_EQ(screens->steps, row.steps);
        EXPECT_FALSE(updates->isUpdating());
    }
}

TEST_F(UpdateServiceTest, AForcedPromptComesBackAfterEveryClose)
{
    setAppVersion(QStringLiteral("1.0.0"));
    applyConfig({{"version", "1.1.0"}, {"force_version", "1.0.5"}});
    // The check after the close refreshes the configuration first: the
    // backend answers with the same description.
    backend::Override again;
    again.data = Json{{"status", "ok"},
                      {"config", Json::object()},
                      {"app_update", {{"version", "1.1.0"}, {"force_version", "1.0.5"}}}}
                     .dump();
    backend().server->pushOverride("/api/v3/configurations", again);
    // Two closes without a choice: the first brings the check back, and the second answers the
    // prompt which that check shows.
    screens->promptAnswers = {std::nullopt, std::nullopt};
    check(false, false, false);
    // Two kinds of time pass here. The delays follow the fake timer, but the configuration request
    // goes over a real connection, so each turn moves the fake clock and then waits a little on a
    // condition that does not come true.
    for (int step = 0; step < 200 && screens->steps.size() < 2; ++step) {
        timer->advance(100);
        waitUntil([] { return false; }, 10);
    }
    EXPECT_EQ(screens->steps, (QStringList{"prompt forced", "prompt forced"}));
    // One request for two prompts: the first check ran without a refresh, on the configuration
    // applied above, and only the check after the close asked the backend.
    EXPECT_EQ(backend().logOf("/api/v3/configurations").size(), 1u);
}

TEST_F(UpdateServiceTest, AStoreBuildOpensTheStore)
{
    PackageInfo package;
    package.version = QStringLiteral("1.0.0");
    package.bundleId = QStringLiteral("com.tamblor.appstore");
    // Set directly, because setAppVersion would put in the desktop bundle id.
    appContext()->setPackageInfo(package);
    settings->setString(QStringLiteral("resetChannel"), QStringLiteral("brask_appstore"));
    applyConfig({{"version", "1.1.0"}, {"url", "https://store.example.org/app"}},
                Json{{"update_all_channel", "check"}});
    screens->promptAnswers = {true};
    check(true, false, false);
    EXPECT_EQ(screens->steps, QStringList{"prompt"});
    // The fixture's openLink writes the event name, a space and the link. The link already carries
    // the offered version as its v item, and the steps above show that no download dialog was
    // opened.
    EXPECT_EQ(openedLinks, QStringList{"launch_url_update https://store.example.org/app?v=1.1.0"});
    EXPECT_EQ(events(QStringLiteral("in_app_update")).size(), 1u);
    // The same bundle id gives both results, so here the channel alone decides.
    EXPECT_TRUE(isStoreBuild(QStringLiteral("com.kivrun.macos"), QStringLiteral("macappstore")));
    EXPECT_FALSE(isStoreBuild(QStringLiteral("com.kivrun.macos"), QStringLiteral("brask")));
}

}  // namespace
}  // namespace app::testing
