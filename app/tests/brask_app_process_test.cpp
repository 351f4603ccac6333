// The built program with the real library: build/bundle/Brask loads
// libApp.so, which runs its start-up to the first screen. The program runs
// on the offscreen platform with its own data and runtime folders.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int waitMs = 30000;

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

    QTemporaryDir root;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// Starts the program of the bundle with `arguments` in the run's folders.
void startBrask(QProcess& program, const RunFolders& folders, const QStringList& arguments)
{
    program.setProcessEnvironment(folders.environment);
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

TEST(BraskAppProcessTest, StartsUpToTheFirstScreenAndEndsOnSigterm)
{
    RunFolders folders;
    ASSERT_TRUE(folders.root.isValid());
    QProcess brask;
    startBrask(brask, folders, {QStringLiteral("--lang=en")});
    ASSERT_TRUE(brask.waitForStarted(waitMs));

    // "r()e" is the last start-up marker: the app root is mounted.
    const QString log = waitForText(brask, folders.data(), QStringLiteral("logs.txt"), QStringLiteral("r()e"));
    ASSERT_TRUE(log.contains(QStringLiteral("r()e"))) << log.toStdString();
    for (const char* marker : {"Ssc", "GCdic", "WI", "Brc", "acsacfes", "Str()"})
        EXPECT_TRUE(log.contains(QString::fromLatin1(marker))) << marker;
    EXPECT_FALSE(log.contains(QStringLiteral("error_app_init")));

    terminate(brask);
}

// The link of the first launch is the first screen; a second launch with a
// link hands it over the program's instance socket and the deep-link plug-in
// to the running App, whose router opens it (each screen is seen in the
// App's analytics file).
TEST(BraskAppProcessTest, ASecondLaunchHandsItsLinkToTheRunningAppsRouter)
{
    RunFolders folders;
    ASSERT_TRUE(folders.root.isValid());
    QProcess brask;
    startBrask(brask, folders, {QStringLiteral("--lang=en"), QStringLiteral("brask://app/open/faq")});
    ASSERT_TRUE(brask.waitForStarted(waitMs));

    const QString events = QStringLiteral("analytics_events.jsonl");
    const QString log = waitForText(brask, folders.data(), QStringLiteral("logs.txt"),
                                    QStringLiteral("Go to screen brask://app/open/faq"));
    ASSERT_TRUE(log.contains(QStringLiteral("Go to screen brask://app/open/faq"))) << log.toStdString();
    const QString first = waitForText(brask, folders.data(), events, QStringLiteral("\"screen_name\":\"faq\""));
    ASSERT_TRUE(first.contains(QStringLiteral("\"screen_name\":\"faq\""))) << first.toStdString();

    QProcess second;
    startBrask(second, folders, {QStringLiteral("brask://app/open/about?from=second")});
    ASSERT_TRUE(second.waitForFinished(waitMs));
    EXPECT_EQ(second.exitCode(), 0) << "the running program took the request";

    const QString later = waitForText(brask, folders.data(), events, QStringLiteral("\"screen_name\":\"about\""));
    EXPECT_TRUE(later.contains(QStringLiteral("\"screen_name\":\"about\""))) << later.toStdString();

    terminate(brask);
}

}  // namespace
