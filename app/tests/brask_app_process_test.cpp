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

// The App log of the run: "logs.txt" somewhere under the data folder.
QString readLog(const QString& dataHome)
{
    QDirIterator files(dataHome, {QStringLiteral("logs.txt")}, QDir::Files, QDirIterator::Subdirectories);
    if (!files.hasNext())
        return QString();
    QFile file(files.next());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(BraskAppProcessTest, StartsUpToTheFirstScreenAndEndsOnSigterm)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath(QStringLiteral("data"));
    QDir(root.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));

    QProcess brask;
    brask.setProcessEnvironment(environment);
    brask.setProcessChannelMode(QProcess::ForwardedChannels);
    brask.start(QStringLiteral(BRASK_BUNDLE_DIR "/Brask"), {QStringLiteral("--lang=en")});
    ASSERT_TRUE(brask.waitForStarted(waitMs));

    // "r()e" is the last start-up marker: the app root is mounted.
    QString log;
    for (int waited = 0; waited < waitMs && !log.contains(QStringLiteral("r()e")); waited += 100) {
        if (brask.state() == QProcess::NotRunning)
            break;
        QThread::msleep(100);
        log = readLog(root.filePath(QStringLiteral("data")));
    }
    ASSERT_TRUE(log.contains(QStringLiteral("r()e"))) << log.toStdString();
    for (const char* marker : {"Ssc", "GCdic", "WI", "Brc", "acsacfes", "Str()"})
        EXPECT_TRUE(log.contains(QString::fromLatin1(marker))) << marker;
    EXPECT_FALSE(log.contains(QStringLiteral("error_app_init")));

    ::kill(static_cast<pid_t>(brask.processId()), SIGTERM);
    ASSERT_TRUE(brask.waitForFinished(waitMs));
    EXPECT_EQ(brask.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(brask.exitCode(), 0);
}

}  // namespace
