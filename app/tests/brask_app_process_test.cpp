// The built program with the real library: build/bundle/Brask loads
// libApp.so, which runs its start-up to the first screen. The program runs
// on the offscreen platform with its own data and runtime folders, in a
// network namespace of the test's own where testing/backend serves the
// loopback hosts of the provider configuration (so no other program's
// listeners are in the way, and nothing else is reachable).
#include "backend/loopback_backend.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>

namespace {

constexpr int waitMs = 30000;

// Moves the test process (and so every program and server it starts later)
// into a new network namespace whose loopback interface is up. Root makes
// the namespace directly; anyone else through a user namespace of their own.
bool enterOwnNetwork(std::string& failure)
{
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        failure = std::string("unshare: ") + std::strerror(errno);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up)
        failure = std::string("loopback up: ") + std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return up;
}

// The port of the first built-in hub host on 127.0.0.1 with `scheme`.
quint16 configuredLoopbackPort(const QString& scheme)
{
    QFile file(QStringLiteral(BRASK_CONFIG_DIR "/backend.json"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QJsonArray hosts =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("default_hub_hosts")).toArray();
    for (const QJsonValue& host : hosts) {
        const QUrl url(host.toString());
        if (url.scheme() == scheme && url.host() == QLatin1String("127.0.0.1") && url.port() > 0)
            return quint16(url.port());
    }
    return 0;
}

// testing/backend on the configured HTTPS and message-transport hosts of
// 127.0.0.1, with a throw-away CA that the program trusts through
// SSL_CERT_FILE.
struct ConfiguredBackend {
    app::testing::TestCertificates certificates;
    app::testing::LoopbackBackend backend{
        certificates, {configuredLoopbackPort(QStringLiteral("https"))}, configuredLoopbackPort(QStringLiteral("tcp"))};
};

class BraskAppProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!enterOwnNetwork(setUpFailure_))
            return;
        try {
            backend_ = new ConfiguredBackend;
        } catch (const std::exception& failure) {
            setUpFailure_ = failure.what();
        }
    }
    static void TearDownTestSuite()
    {
        delete backend_;
        backend_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(backend_) << setUpFailure_;
        backend_->backend.reset();
    }

    static ConfiguredBackend* backend_;
    static std::string setUpFailure_;
};

ConfiguredBackend* BraskAppProcessTest::backend_ = nullptr;
std::string BraskAppProcessTest::setUpFailure_;

// A file the App writes during the run, somewhere under the data folder.
QString readDataFile(const QString& dataHome, const QString& name)
{
    QDirIterator files(dataHome, {name}, QDir::Files, QDirIterator::Subdirectories);
    if (!files.hasNext())
        return QString();
    QFile file(files.next());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Polls the data file `name` until it holds `needle`, the program ends or
// the wait runs out; gives what the file held last.
QString waitForText(const QProcess& program, const QString& dataHome, const QString& name, const QString& needle)
{
    QString text;
    for (int waited = 0; waited < waitMs && !text.contains(needle); waited += 100) {
        if (program.state() == QProcess::NotRunning)
            break;
        QThread::msleep(100);
        text = readDataFile(dataHome, name);
    }
    return text;
}

// The private folders of one run: data, configuration, cache and a runtime
// folder of the user's own for the program's instance socket.
struct RunFolders {
    RunFolders()
    {
        QDir(root.path()).mkpath(QStringLiteral("data"));
        QDir(root.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(root.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    }
    QString data() const { return root.filePath(QStringLiteral("data")); }

    // The program's settings as a user left them who agreed to the privacy
    // policy in an earlier run, so this run goes on to its first screen.
    bool agreePrivacyPolicy() const
    {
        QDir(data()).mkpath(QStringLiteral("Brask"));
        QFile settings(data() + QStringLiteral("/Brask/preferences.json"));
        return settings.open(QIODevice::WriteOnly) && settings.write(R"({"privacyPolicyAgreed":true})") > 0;
    }

    QTemporaryDir root;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// Starts the program of the bundle with `arguments` in the run's folders,
// trusting the backend's CA.
void startBrask(QProcess& program, const RunFolders& folders, const QStringList& arguments, const QString& ca)
{
    QProcessEnvironment environment = folders.environment;
    environment.insert(QStringLiteral("SSL_CERT_FILE"), ca);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(BRASK_BUNDLE_DIR "/Brask"), arguments);
}

void terminate(QProcess& program)
{
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(waitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(BraskAppProcessTest, StartsUpToTheFirstScreenAndEndsOnSigterm)
{
    RunFolders folders;
    ASSERT_TRUE(folders.root.isValid());
    QProcess brask;
    startBrask(brask, folders, {QStringLiteral("--lang=en")}, backend_->certificates.file("ca.crt"));
    ASSERT_TRUE(brask.waitForStarted(waitMs));

    // "r()e" is the last start-up marker: the app root is mounted.
    const QString log = waitForText(brask, folders.data(), QStringLiteral("logs.txt"), QStringLiteral("r()e"));
    ASSERT_TRUE(log.contains(QStringLiteral("r()e"))) << log.toStdString();
    for (const char* marker : {"Ssc", "GCdic", "WI", "Brc", "acsacfes", "Str()"})
        EXPECT_TRUE(log.contains(QString::fromLatin1(marker))) << marker;
    EXPECT_FALSE(log.contains(QStringLiteral("error_app_init")));

    terminate(brask);
}

// The link of the first launch is the first screen, opened once the
// start-up page has loaded the configuration; a second launch with a link
// hands it over the program's instance socket and the deep-link plug-in to
// the running App, whose router opens it (each screen is seen in the App's
// analytics file).
TEST_F(BraskAppProcessTest, ASecondLaunchHandsItsLinkToTheRunningAppsRouter)
{
    RunFolders folders;
    ASSERT_TRUE(folders.root.isValid());
    ASSERT_TRUE(folders.agreePrivacyPolicy());
    QProcess brask;
    startBrask(brask, folders, {QStringLiteral("--lang=en"), QStringLiteral("brask://app/open/faq")},
               backend_->certificates.file("ca.crt"));
    ASSERT_TRUE(brask.waitForStarted(waitMs));

    const QString events = QStringLiteral("analytics_events.jsonl");
    const QString log = waitForText(brask, folders.data(), QStringLiteral("logs.txt"),
                                    QStringLiteral("Go to screen brask://app/open/faq"));
    ASSERT_TRUE(log.contains(QStringLiteral("Go to screen brask://app/open/faq"))) << log.toStdString();
    EXPECT_FALSE(backend_->backend.log("/api/v3/configurations").empty());
    const QString first = waitForText(brask, folders.data(), events, QStringLiteral("\"screen_name\":\"faq\""));
    ASSERT_TRUE(first.contains(QStringLiteral("\"screen_name\":\"faq\""))) << first.toStdString();

    QProcess second;
    startBrask(second, folders, {QStringLiteral("brask://app/open/about?from=second")},
               backend_->certificates.file("ca.crt"));
    ASSERT_TRUE(second.waitForFinished(waitMs));
    EXPECT_EQ(second.exitCode(), 0) << "the running program took the request";

    const QString later = waitForText(brask, folders.data(), events, QStringLiteral("\"screen_name\":\"about\""));
    EXPECT_TRUE(later.contains(QStringLiteral("\"screen_name\":\"about\""))) << later.toStdString();

    terminate(brask);
}

// Runs `program` with `arguments` in `environment` to its end; gives its
// standard output, or nothing when it failed.
std::optional<QString> runTool(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(program, arguments);
    if (!tool.waitForFinished(waitMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The desktop's way in: the package's desktop entry, registered in a data
// folder of the test's own as the package's maintainer script registers it,
// makes Brask the handler of brask:// links, and `xdg-open` of such a link
// (as a browser does) starts `brask %u`, which hands the link to the
// running program.
TEST_F(BraskAppProcessTest, ALinkOpenedByTheDesktopReachesTheRunningProgram)
{
    for (const char* tool : {"/usr/bin/xdg-open", "/usr/bin/xdg-mime", "/usr/bin/update-desktop-database"})
        if (!QFile::exists(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    RunFolders folders;
    ASSERT_TRUE(folders.root.isValid());
    ASSERT_TRUE(folders.agreePrivacyPolicy());

    // The entry as installed, and a `brask` on the path that starts the
    // build's bundle as the package's launcher starts the installed one.
    const QString applications = folders.data() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRASK_PACKAGE_DIR "/brask.desktop"),
                            applications + QStringLiteral("/brask.desktop")));
    const QString bin = folders.root.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile launcher(bin + QStringLiteral("/brask"));
    ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
    launcher.write("#!/bin/sh\nexec \"" BRASK_BUNDLE_DIR "/Brask\" \"$@\"\n");
    launcher.close();
    ASSERT_TRUE(launcher.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    QProcessEnvironment desktop = folders.environment;
    desktop.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + desktop.value(QStringLiteral("PATH")));
    desktop.insert(QStringLiteral("SSL_CERT_FILE"), backend_->certificates.file("ca.crt"));
    desktop.insert(QStringLiteral("XDG_DATA_DIRS"), folders.root.filePath(QStringLiteral("no-system-data")));
    // xdg-open asks for a link handler only on a display, as a browser has
    // one; the program itself stays on the offscreen platform.
    desktop.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
        desktop.remove(QString::fromLatin1(name));
    ASSERT_TRUE(runTool(QStringLiteral("/usr/bin/update-desktop-database"), {applications}, desktop));
    EXPECT_EQ(runTool(QStringLiteral("/usr/bin/xdg-mime"),
                      {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/brask")},
                      desktop),
              std::optional<QString>(QStringLiteral("brask.desktop")));

    QProcess brask;
    startBrask(brask, folders, {QStringLiteral("--lang=en")}, backend_->certificates.file("ca.crt"));
    ASSERT_TRUE(brask.waitForStarted(waitMs));
    const QString log = waitForText(brask, folders.data(), QStringLiteral("logs.txt"), QStringLiteral("r()e"));
    ASSERT_TRUE(log.contains(QStringLiteral("r()e"))) << log.toStdString();

    EXPECT_TRUE(runTool(QStringLiteral("/usr/bin/xdg-open"), {QStringLiteral("brask://app/open/nodes")}, desktop))
        << "xdg-open found no handler, or the handler failed";
    const QString events = waitForText(brask, folders.data(), QStringLiteral("analytics_events.jsonl"),
                                       QStringLiteral("\"screen_name\":\"nodes\""));
    EXPECT_TRUE(events.contains(QStringLiteral("\"screen_name\":\"nodes\""))) << events.toStdString();

    terminate(brask);
}

}  // namespace
