// Self-update, in-app messages and scheduled notifications in the running
// program, as root: Brask runs from a root-owned copy of build/bundle
// whose update key file the test writes, and the real privileged helper is
// installed beforehand at its default paths, with a key of the test's own
// and the copy as the folder it installs into. Everything the helper
// touches lies in overlays of /run, /var/lib and /usr/local that exist only
// in this test's mount namespace, so the machine is left as it was.
//
// A bus of the test's own carries a notification service that records
// what Brask shows and clicks one notification; a BROWSER script records
// the links Brask hands to the system. Screenshots go to
// build/test-artifacts/update_messages_e2e/.
//
// The backend's stored "notifications" and "home_notice" variants give the
// notification list and the home notice (with its link), shown at most twice.
//
// 1. Alice's plan ends in 7 days and 5 hours. The home screen's own check
//    prompts for the update over the home notice and the red expiry bar.
//    The package's ".sig" belongs to another file: Return on the prompt
//    gives the App's refusal (install error, one browser opening, nothing
//    reaches the helper). The notice's button hands its link to the browser.
//    The inbox lists Alice's messages; one opened loses its dot. The
//    entries without delay arrive near 35 and 40 s after the launch, then
//    the delayed one; the click on one opens its link.
// 2. The package is signed with a key only the copy's key file holds: the
//    App lets it through, the helper refuses it. Read marks and the register
//    hold: only the delayed notification comes again. The notice shows again.
// 3. A bundle tree at a newer version with a marker file, signed with the
//    helper's key: the ring reaches 100 %, the helper installs it into the
//    copy. The notice has been shown twice: it stays away.
#include "e2e/brask_session.h"

#include "installer/helper_installation.h"
#include "update_signing.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <iostream>

namespace {

using app::Json;
using app::e2e::aliceRecord;
using app::e2e::BraskSession;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;

constexpr qint64 secondMs = 1000;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What the helper touches lies in these overlays.
const QStringList privateMounts = {QStringLiteral("/run"), QStringLiteral("/var/lib"), QStringLiteral("/usr/local")};

class UpdateMessagesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for the namespaces and the helper";
        ASSERT_TRUE(scratch_.isValid());
        ASSERT_NO_FATAL_FAILURE(app::e2e::enterPrivateMounts(scratch_.path(), privateMounts));
        mounted_ = true;
        session_ = std::make_unique<BraskSession>(QStringLiteral("update_messages_e2e"));
        ASSERT_TRUE(QDir().mkpath(downloads()));
        session_->addBackendArguments({QStringLiteral("--downloads"), downloads()});
        ASSERT_NO_FATAL_FAILURE(session_->setUp());
        ASSERT_NO_FATAL_FAILURE(copyBundle());
        ASSERT_NO_FATAL_FAILURE(installHelper());
        ASSERT_NO_FATAL_FAILURE(startNotificationService());
        ASSERT_NO_FATAL_FAILURE(recordBrowserLaunches());
    }

    void TearDown() override
    {
        if (session_)
            session_->stopBrask();
        if (helperInstalled_)
            installer::stopInstalledHelper(installation_.paths);
        for (QProcess* program : {&recorder_, &bus_}) {
            program->terminate();
            program->waitForFinished(5000);
        }
        session_.reset();
        // The overlays and the tmpfs under them go with this namespace;
        // unmounted here so that the scratch folder can be removed.
        if (mounted_)
            app::e2e::leavePrivateMounts(scratch_.path(), privateMounts);
        if (helperKey_)
            EVP_PKEY_free(helperKey_);
        if (otherKey_)
            EVP_PKEY_free(otherKey_);
    }

    BraskSession& brask() const { return *session_; }
    QString downloads() const { return scratch_.path() + QStringLiteral("/downloads"); }
    QString copy() const { return QStringLiteral("/usr/local/brask-e2e"); }
    QString helperLog() const
    {
        return QString::fromStdString(installation_.paths.stateDir) + QStringLiteral("/helper.log");
    }
    QString browserLog() const { return brask().path(QStringLiteral("browser.log")); }
    QString notificationLog() const { return brask().path(QStringLiteral("notifications.jsonl")); }

    // A root-owned copy of the bundle in the overlay of /usr/local.
    void copyBundle()
    {
        ASSERT_EQ(
            app::e2e::runProgram({QStringLiteral("cp"), QStringLiteral("-a"), QStringLiteral(BRASK_BUNDLE_DIR), copy()},
                                 nullptr, 60'000),
            0);
        helperKey_ = helper_test::makeUpdateKey();
        otherKey_ = helper_test::makeUpdateKey();
        useKeyFile(helperKey_);
    }

    void useKeyFile(EVP_PKEY* key)
    {
        ASSERT_TRUE(writeAll(copy() + QStringLiteral("/Resources/update_signing_public_key.pem"),
                             QByteArray::fromStdString(helper_test::publicPem(key))));
    }

    // The helper as Brask would install it, serving Brask of the copy as
    // root, with the test's key and the copy as its install folder.
    void installHelper()
    {
        installation_.bundleDir = copy().toStdString();
        installation_.allowedUid = 0;
        installation_.braskExecutable = (copy() + QStringLiteral("/Brask")).toStdString();
        installation_.installDir = copy().toStdString();
        installation_.updatePublicKey = helper_test::publicPem(helperKey_);
        const std::optional<std::string> failure = installer::installHelperTool(installation_);
        ASSERT_FALSE(failure) << *failure;
        helperInstalled_ = true;
    }

    void startNotificationService()
    {
        const QString address = QStringLiteral("unix:path=") + brask().path(QStringLiteral("bus"));
        bus_.setProcessChannelMode(QProcess::ForwardedChannels);
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                    QStringLiteral("--address=") + address});
        ASSERT_TRUE(bus_.waitForStarted(10'000)) << "dbus-daemon";
        ASSERT_TRUE(app::e2e::waitUntil([&] { return QFile::exists(brask().path(QStringLiteral("bus"))); }, 10'000));
        recorder_.start(QStringLiteral(NOTIFICATION_RECORDER),
                        {QStringLiteral("--address"), address, QStringLiteral("--log"), notificationLog(),
                         QStringLiteral("--click"), QStringLiteral("Welcome")});
        ASSERT_TRUE(recorder_.waitForStarted(10'000));
        ASSERT_TRUE(recorder_.waitForReadyRead(10'000));
        ASSERT_TRUE(recorder_.readAllStandardOutput().contains("ready"));
        brask().setBraskVariable(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    }

    void recordBrowserLaunches()
    {
        const QString script = brask().path(QStringLiteral("browser"));
        ASSERT_TRUE(writeAll(script, QStringLiteral("#!/bin/sh\necho \"$1\" >> %1\n").arg(browserLog()).toUtf8()));
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        brask().setBraskVariable(QStringLiteral("BROWSER"), script);
        brask().setBundle(copy());
    }

    // A package and its signature on the backend, as the configuration's update.
    void offer(const QString& name, const QByteArray& package, EVP_PKEY* key, bool swapSignature = false)
    {
        const QString file = downloads() + QLatin1Char('/') + name;
        ASSERT_TRUE(writeAll(file, package));
        if (swapSignature) {
            ASSERT_TRUE(writeAll(file + QStringLiteral(".other"), QByteArray("another file")));
            helper_test::signFile((file + QStringLiteral(".other")).toStdString(), key);
            QFile::remove(file + QStringLiteral(".sig"));
            ASSERT_TRUE(QFile::rename(file + QStringLiteral(".other.sig"), file + QStringLiteral(".sig")));
        } else {
            helper_test::signFile(file.toStdString(), key);
        }
        ASSERT_NO_FATAL_FAILURE(brask().patchConfiguration(
            {{"app_update",
              {{"version", "1.1.0"},
               {"manual_check_version", "1.1.0"},
               {"force_version", "0"},
               {"url", (brask().httpsHost() + QStringLiteral("/downloads/") + name).toStdString()}}}}));
    }

    // A bundle tree at a newer version with a marker, packed as the helper takes it.
    QByteArray newerBundle()
    {
        const QString tree = scratch_.path() + QStringLiteral("/tree");
        EXPECT_TRUE(QDir().mkpath(tree + QStringLiteral("/Resources")));
        Json info = BraskSession::readJsonFile(copy() + QStringLiteral("/Resources/Info.json"));
        info["CFBundleShortVersionString"] = "1.1.0";
        info["CFBundleVersion"] = "9999";
        EXPECT_TRUE(writeAll(tree + QStringLiteral("/Resources/Info.json"), QByteArray::fromStdString(info.dump(2))));
        EXPECT_TRUE(
            writeAll(tree + QStringLiteral("/Resources/update-marker.txt"), QByteArray("installed by the update\n")));
        const QString archive = scratch_.path() + QStringLiteral("/bundle.tar.gz");
        EXPECT_EQ(app::e2e::runProgram({QStringLiteral("tar"), QStringLiteral("-czf"), archive, QStringLiteral("-C"),
                                        tree, QStringLiteral("Resources")}),
                  0);
        return readAll(archive);
    }

    std::vector<Json> notifications() const
    {
        return BraskSession::jsonLines(QString::fromUtf8(readAll(notificationLog())));
    }
    bool waitForNotification(const std::string& summary, size_t count = 1) const
    {
        return app::e2e::waitUntil(
            [&] {
                const auto all = notifications();
                return size_t(
                           std::count_if(all.begin(), all.end(),
                                         [&](const Json& n) { return n.value("summary", std::string()) == summary; }))
                    >= count;
            },
            90'000);
    }

    // Opens a page of the running App through a second launch.
    void openRoute(const QString& route)
    {
        ASSERT_EQ(brask().launchAgain({QStringLiteral("brask://app/open/") + route}), 0);
        ASSERT_TRUE(brask().waitFor(ProbeMatch::named(route))) << brask().probeDump();
    }

    // The version page's manual check, up to the download dialog's end:
    // the message it shows. The home screen checks by itself after its
    // first frame, and its prompt may cover the version page's button (a
    // click beside the prompt's panel closes it): such a prompt is closed
    // first, and the button pressed until a press is heard. A press during
    // the home screen's check is answered by that check's prompt.
    QString updateFromTheVersionPage(const QString& picture)
    {
        openRoute(QStringLiteral("about"));
        ProbeMatch prompt = ProbeMatch::named(QStringLiteral("popup_dismiss_button"));
        prompt.text = QStringLiteral("Update");
        const size_t checks = brask().analyticsEvents("check_update").size();
        bool heard = false;
        for (int attempt = 0; attempt < 5 && !heard; ++attempt) {
            if (brask().waitFor(prompt, 0)) {
                EXPECT_TRUE(brask().clickOverlayBarrier());
                EXPECT_TRUE(brask().waitUntilGone(prompt)) << brask().probeDump();
            }
            const auto check = brask().waitFor(ProbeMatch::named(QStringLiteral("update_check_button")));
            EXPECT_TRUE(check && brask().click(*check)) << brask().probeDump();
            heard = app::e2e::waitUntil([&] { return brask().analyticsEvents("check_update").size() > checks; }, 5'000);
        }
        EXPECT_TRUE(heard) << "no press of the check button was heard\n" << brask().probeDump();
        const auto update = brask().waitFor(prompt);
        EXPECT_TRUE(update) << brask().probeDump();
        if (!update)
            return {};
        brask().screenshot(picture + QStringLiteral("_prompt"));
        EXPECT_TRUE(brask().click(*update));
        const auto message = brask().waitFor(ProbeMatch::named(QStringLiteral("update_download_message")), 90'000);
        EXPECT_TRUE(message) << brask().probeDump();
        brask().screenshot(picture + QStringLiteral("_download"));
        return message ? message->text : QString();
    }

    void closeDownloadDialog()
    {
        // The home notice's button below it has the same name.
        ProbeMatch ok = ProbeMatch::named(QStringLiteral("popup_dismiss_button"));
        ok.text = QStringLiteral("OK");
        const auto dismiss = brask().waitFor(ok);
        ASSERT_TRUE(dismiss && brask().click(*dismiss)) << brask().probeDump();
        ASSERT_TRUE(brask().waitUntilGone(ProbeMatch::named(QStringLiteral("update_download_dialog"))));
    }

    // The position of the first entry `match` finds in the probe's tree
    // order, where an overlay opened later comes after one below it.
    std::optional<size_t> positionOf(const ProbeMatch& match) const
    {
        const std::vector<ProbeEntry> entries = brask().probeEntries();
        for (size_t index = 0; index < entries.size(); ++index)
            if (match.matches(entries[index]))
                return index;
        return std::nullopt;
    }

    // After a later launch: the home screen's prompt closed beside its panel,
    // and the home notice below it too when it shows (a closing it counts).
    void closeHomeOverlays(bool noticeExpected)
    {
        ASSERT_TRUE(brask().waitFor(updatePrompt())) << brask().probeDump();
        if (noticeExpected) {
            ASSERT_TRUE(brask().waitFor(homeNotice())) << brask().probeDump();
        } else {
            EXPECT_FALSE(brask().waitFor(homeNotice(), 0)) << brask().probeDump();
        }
        for (const ProbeMatch& overlay : {updatePrompt(), homeNotice()}) {
            if (!brask().waitFor(overlay, 0))
                continue;
            ASSERT_TRUE(brask().clickOverlayBarrier());
            ASSERT_TRUE(brask().waitUntilGone(overlay)) << brask().probeDump();
        }
    }

    static ProbeMatch updatePrompt()
    {
        ProbeMatch prompt = ProbeMatch::named(QStringLiteral("popup_dismiss_button"));
        prompt.text = QStringLiteral("Update");
        return prompt;
    }
    static ProbeMatch homeNotice() { return ProbeMatch::containing(QStringLiteral("Maintenance tonight from 22:00.")); }

    size_t unreadDots() const
    {
        const auto entries = brask().probeEntries();
        return size_t(std::count_if(entries.begin(), entries.end(),
                                    [](const ProbeEntry& e) { return e.name == QLatin1String("inbox_unread_dot"); }));
    }

    // The first launch starts from the agreed privacy policy; later ones
    // keep what the App stored.
    void launchAsAlice(bool first)
    {
        if (first)
            brask().seedPreferences({{"privacyPolicyAgreed", true}, {"langCode", "en"}});
        ASSERT_NO_FATAL_FAILURE(brask().launch());
        launchedAt_ = QDateTime::currentMSecsSinceEpoch();
        ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask().probeDump();
    }

    QTemporaryDir scratch_;
    bool mounted_ = false;
    std::unique_ptr<BraskSession> session_;
    installer::HelperInstallation installation_;
    bool helperInstalled_ = false;
    EVP_PKEY* helperKey_ = nullptr;
    EVP_PKEY* otherKey_ = nullptr;
    QProcess bus_;
    QProcess recorder_;
    qint64 launchedAt_ = 0;
};

TEST_F(UpdateMessagesEndToEnd, UpdatesThroughTheHelperWithMessagesAndNotifications)
{
    const std::string packagePath = "/downloads/brask_update_1.pkg";
    ASSERT_NO_FATAL_FAILURE(brask().useConfigurationVariant(QStringLiteral("notifications")));
    ASSERT_NO_FATAL_FAILURE(brask().useConfigurationVariant(QStringLiteral("home_notice")));
    ASSERT_NO_FATAL_FAILURE(brask().patchConfiguration({{"config", {{"popup_display_limit", "2"}}}}));
    // Alice's plan ends in 7 days and 5 hours, in the ledger and in her stored record.
    constexpr qint64 planLeft = 7 * 86400 + 5 * 3600;
    ASSERT_NO_FATAL_FAILURE(brask().setPlanEnd(QStringLiteral("1001"), planLeft));
    Json alice = Json::parse(aliceRecord);
    alice["endTime"] = QDateTime::currentDateTimeUtc().addSecs(planLeft).toString(Qt::ISODateWithMs).toStdString();
    brask().seedSecure(QStringLiteral("user"), QString::fromStdString(alice.dump()));

    // 1. A ".sig" of another file: refused by the App itself.
    ASSERT_NO_FATAL_FAILURE(offer(QStringLiteral("brask_update_1.pkg"), QByteArray("not a bundle"), helperKey_, true));
    ASSERT_NO_FATAL_FAILURE(launchAsAlice(true));
    // The bar shows for ten seconds from the first frame; the prompt comes
    // over it and over the notice.
    ProbeMatch bar = ProbeMatch::named(QStringLiteral("transient_message"));
    bar.textContains = QStringLiteral("ends in 7 days");
    ASSERT_TRUE(brask().waitFor(bar, 10'000)) << brask().probeDump();
    ASSERT_TRUE(brask().waitFor(updatePrompt(), 10'000)) << brask().probeDump();
    ASSERT_TRUE(brask().waitFor(homeNotice())) << brask().probeDump();
    const auto barShown = brask().waitFor(bar, 0);
    EXPECT_TRUE(barShown) << "the bar went before the prompt came\n" << brask().probeDump();
    std::cout << "screenshot: " << brask().screenshot(QStringLiteral("1_prompt_over_notice")).toStdString()
              << std::endl;
    if (barShown) {
        // Red (0xEF5350) at the bar's padding.
        const QColor red = brask().screenPixel(barShown->rect.topLeft() + QPoint(3, 3));
        EXPECT_TRUE(red.red() > red.green() + 80 && red.red() > red.blue() + 80) << red.name().toStdString();
    }
    const std::optional<size_t> noticeAt = positionOf(homeNotice());
    const std::optional<size_t> promptAt = positionOf(updatePrompt());
    ASSERT_TRUE(noticeAt && promptAt) << brask().probeDump();
    EXPECT_LT(*noticeAt, *promptAt) << "the prompt is not above the notice\n" << brask().probeDump();

    ASSERT_TRUE(brask().key(QStringLiteral("Return")));
    const auto refused = brask().waitFor(ProbeMatch::named(QStringLiteral("update_download_message")), 90'000);
    ASSERT_TRUE(refused) << brask().probeDump();
    EXPECT_EQ(refused->text,
              QStringLiteral("The update could not be installed. Download the installer in your browser instead."));
    brask().screenshot(QStringLiteral("1_download"));
    EXPECT_TRUE(app::e2e::waitUntil([&] { return readAll(browserLog()).contains("brask_update_1.pkg"); }, 20'000));
    EXPECT_EQ(readAll(browserLog()).count("brask_update_1.pkg"), 1);
    EXPECT_FALSE(readAll(helperLog()).contains("update: package")) << readAll(helperLog()).toStdString();
    EXPECT_EQ(brask().requests(packagePath).size(), 1u);
    EXPECT_EQ(brask().requests(packagePath + ".sig").size(), 1u);
    ASSERT_NO_FATAL_FAILURE(closeDownloadDialog());

    // The notice's button leads to its link.
    ProbeMatch view = ProbeMatch::named(QStringLiteral("popup_dismiss_button"));
    view.text = QStringLiteral("View");
    const auto viewButton = brask().waitFor(view);
    ASSERT_TRUE(viewButton && brask().click(*viewButton)) << brask().probeDump();
    EXPECT_TRUE(brask().waitUntilGone(homeNotice())) << brask().probeDump();
    EXPECT_TRUE(app::e2e::waitUntil(
        [&] { return readAll(browserLog()).contains("https://www.example.org/maintenance"); }, 20'000))
        << readAll(browserLog()).toStdString();
    EXPECT_TRUE(
        app::e2e::waitUntil([&] { return brask().analyticsEvents("launch_url_home_notice").size() == 1; }, 10'000));

    // The inbox: Alice's five messages, unread; the one opened loses its dot.
    ASSERT_NO_FATAL_FAILURE(openRoute(QStringLiteral("inAppMessage")));
    const auto card = brask().waitFor(ProbeMatch::named(QStringLiteral("inbox_message_11")));
    ASSERT_TRUE(card) << brask().probeDump();
    EXPECT_TRUE(app::e2e::waitUntil([&] { return unreadDots() == 5; }, 10'000)) << brask().probeDump();
    brask().screenshot(QStringLiteral("1_inbox"));
    ASSERT_TRUE(brask().click(*card));
    const auto back = brask().waitFor(ProbeMatch::named(QStringLiteral("message_back_button")));
    ASSERT_TRUE(back) << brask().probeDump();
    EXPECT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("message_title_html"))));
    brask().screenshot(QStringLiteral("1_message"));
    ASSERT_TRUE(brask().click(*back));
    EXPECT_TRUE(app::e2e::waitUntil([&] { return unreadDots() == 4; }, 10'000)) << brask().probeDump();
    EXPECT_TRUE(app::e2e::waitUntil(
        [&] {
            return brask().preferences().value("readInAppMsgMetaByUid", std::string()).find("\"11\"")
                != std::string::npos;
        },
        10'000))
        << brask().preferences().dump();

    // The notifications: without delay near 35 and 40 s after the launch, then the delayed one.
    ASSERT_TRUE(waitForNotification("Reminder")) << readAll(notificationLog()).toStdString();
    const auto shown = notifications();
    ASSERT_EQ(shown.size(), 3u) << readAll(notificationLog()).toStdString();
    EXPECT_EQ(shown[0].value("summary", std::string()), "Welcome");
    EXPECT_EQ(shown[1].value("summary", std::string()), "Tip");
    const auto secondsAfterLaunch = [&](const Json& n) {
        return (qint64(n.value("at_ms", 0.0)) - launchedAt_) / secondMs;
    };
    EXPECT_NEAR(secondsAfterLaunch(shown[0]), 35, 4);
    EXPECT_NEAR(secondsAfterLaunch(shown[1]), 40, 4);
    EXPECT_GE(secondsAfterLaunch(shown[2]), 44);
    EXPECT_EQ(shown[0]["actions"], Json::array({"default", ""}));
    // The recorder clicked "Welcome": its link went to the browser.
    EXPECT_TRUE(
        app::e2e::waitUntil([&] { return readAll(browserLog()).contains("https://example.org/welcome"); }, 20'000))
        << readAll(browserLog()).toStdString();
    brask().stopBrask();

    // 2. Signed with a key only the copy's key file holds: the helper refuses.
    ASSERT_NO_FATAL_FAILURE(useKeyFile(otherKey_));
    ASSERT_NO_FATAL_FAILURE(offer(QStringLiteral("brask_update_2.pkg"), newerBundle(), otherKey_));
    ASSERT_NO_FATAL_FAILURE(launchAsAlice(false));
    ASSERT_NO_FATAL_FAILURE(closeHomeOverlays(true));
    EXPECT_EQ(updateFromTheVersionPage(QStringLiteral("2")),
              QStringLiteral("The update could not be installed. Download the installer in your browser instead."));
    EXPECT_TRUE(app::e2e::waitUntil([&] { return readAll(helperLog()).contains("signature is not valid"); }, 20'000))
        << readAll(helperLog()).toStdString();
    EXPECT_TRUE(readAll(helperLog()).contains("update: package"));
    EXPECT_FALSE(QFile::exists(copy() + QStringLiteral("/Resources/update-marker.txt")));
    ASSERT_NO_FATAL_FAILURE(closeDownloadDialog());
    ASSERT_NO_FATAL_FAILURE(openRoute(QStringLiteral("inAppMessage")));
    EXPECT_TRUE(app::e2e::waitUntil([&] { return unreadDots() == 4; }, 10'000)) << brask().probeDump();
    // Only the delayed notification comes again; the others were shown once.
    ASSERT_TRUE(waitForNotification("Reminder", 2)) << readAll(notificationLog()).toStdString();
    EXPECT_EQ(notifications().size(), 4u) << readAll(notificationLog()).toStdString();
    brask().stopBrask();

    // 3. A newer bundle tree signed with the helper's key: installed into the copy.
    ASSERT_NO_FATAL_FAILURE(useKeyFile(helperKey_));
    const QByteArray bundle = newerBundle();
    ASSERT_NO_FATAL_FAILURE(offer(QStringLiteral("brask_update_3.pkg"), bundle, helperKey_));
    ASSERT_NO_FATAL_FAILURE(launchAsAlice(false));
    ASSERT_NO_FATAL_FAILURE(closeHomeOverlays(false));
    EXPECT_EQ(brask().preferences().value("homeNoticePopupCount", 0), 2) << brask().preferences().dump();
    EXPECT_EQ(updateFromTheVersionPage(QStringLiteral("3")),
              QStringLiteral("The update is installed. It takes effect the next time Brask starts."));
    EXPECT_TRUE(brask().waitFor(ProbeMatch::withText(QStringLiteral("100%")))) << brask().probeDump();
    brask().screenshot(QStringLiteral("3_installed"));
    EXPECT_TRUE(app::e2e::waitUntil([&] { return readAll(helperLog()).contains("update: installed"); }, 20'000))
        << readAll(helperLog()).toStdString();
    EXPECT_EQ(readAll(copy() + QStringLiteral("/Resources/update-marker.txt")),
              QByteArray("installed by the update\n"));
    EXPECT_EQ(BraskSession::readJsonFile(copy() + QStringLiteral("/Resources/Info.json")).value("CFBundleVersion", ""),
              "9999");
    EXPECT_EQ(brask().requests("/downloads/brask_update_3.pkg").size(), 1u);
    EXPECT_EQ(brask().requests("/downloads/brask_update_3.pkg.sig").size(), 1u);
}

}  // namespace
