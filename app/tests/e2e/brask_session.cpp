/*
 * Runs Brask as a real process against a backend, hive servers and an X server of its own, and
 * lets a test drive and watch it from outside. setUp() brings up the namespace pair, the
 * certificates, the backend and the display in that order; a test then seeds files and calls
 * launch(). Input goes in through xdotool, while results are read back from files: the UI probe,
 * the backend's request log and Brask's data folder. Waiting is done by polling through
 * waitUntil(). The fixture at the end owns one session per test, whose destructor ends the
 * programs before it takes the namespaces down.
 */
#include "e2e/brask_session.h"

#include "foundation/app_context.h"
#include "foundation/file_secure_storage.h"
#include "foundation/secure_settings.h"

#include <QDir>
#include <QImage>
#include <QLocalSocket>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace app::e2e {

namespace {

// Shared by the start-up waits, the xdotool calls and the hive control socket. launchAgain()
// applies it to the second program's whole run, not just to its start.
constexpr int startLimitMs = 20'000;

// Starts a program that ends with the test program, also when a time-out
// kills the test before its clean-up runs.
void startChild(QProcess& program, const QStringList& words)
{
    // The modifier runs in the child between fork and exec, so it has to be set before start().
    // The death signal stays through an ordinary exec but is not passed on to processes the child
    // forks, which is why wrappers in front of a program should exec it.
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    program.start(words.first(), words.mid(1));
}

// Ends a program that is still running: SIGTERM, then SIGKILL when it does
// not end within 5 s.
void stop(QProcess& program)
{
    // A QProcess that was never started is in this state too, so the destructor can pass hive_
    // here in a test that used no hive.
    if (program.state() == QProcess::NotRunning)
        return;
    program.terminate();
    // The second wait, after the kill, collects the process, so that its QProcess is not destroyed
    // while it still counts as running. Ending one program can therefore take up to about 10 s.
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}

// The loopback ports of the App's built-in hub hosts: the HTTPS host on
// 127.0.0.1 with its own port, and the message host.
std::pair<int, int> builtInHubPorts()
{
    // Zero means that no such host was found; startBackend() checks both numbers before it uses
    // them.
    int https = 0;
    int message = 0;
    const Json config = BraskSession::readJsonFile(QStringLiteral(BACKEND_CONFIG_FILE));
    for (const auto& host : config.value("default_hub_hosts", Json::array())) {
        const QUrl url(QString::fromStdString(host.get<std::string>()));
        // QUrl gives port -1 when the address names none, so an entry without an explicit port is
        // passed over. Of the rest, an https entry with port 8443 sets the first result to 8443,
        // and any other scheme sets the second; a later entry replaces an earlier one of its kind.
        if (url.host() != QLatin1String("127.0.0.1") || url.port() <= 0)
            continue;
        (url.scheme() == QLatin1String("https") ? https : message) = url.port();
    }
    return {https, message};
}

// Whether a program has ended. The test thread runs no event loop, so the
// exit is picked up here rather than by a signal.
bool ended(QProcess& program)
{
    // A process that was never started counts as ended as well, so a caller that needs the
    // difference has to look at something else, as probeDump() does with the program name.
    return program.state() == QProcess::NotRunning || program.waitForFinished(0);
}

// Reads a process's output until it holds a whole line (or it ended).
QString firstLineOf(QProcess& program, int limitMs)
{
    QString text;
    waitUntil(
        [&] {
            // Output can arrive in pieces, so each read is added to what came before. The short
            // wait also lets QProcess take in the data, as no event loop does it.
            program.waitForReadyRead(100);
            text += QString::fromLatin1(program.readAllStandardOutput());
            return text.contains(QLatin1Char('\n')) || ended(program);
        },
        limitMs);
    // With "99\n" read, this gives "99". A program that ended without a line break gives whatever
    // it wrote, and a silent one an empty string, which the caller has to check.
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

}  // namespace

// Lays a writable overlay over each target folder, so that changes made there land in the scratch
// folder and not in the real one. It needs root and an existing scratch folder. A failed ASSERT
// returns from this function alone, so callers should wrap the call in ASSERT_NO_FATAL_FAILURE.
void enterPrivateMounts(const QString& scratch, const QStringList& targets)
{
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "unshare";
    // A new mount namespace starts as a copy whose mounts may still be shared with the original.
    // Marking them all private first keeps the mounts below from spreading back to the rest of the
    // system.
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << "private /";
    // The overlay's upper and work folders both go on this tmpfs, because overlayfs wants the two
    // on one file system. It also means that their content vanishes with the mount.
    ASSERT_EQ(::mount("tmpfs", scratch.toLocal8Bit().constData(), "tmpfs", 0, "mode=0755"), 0) << "tmpfs";
    for (const QString& target : targets) {
        // Slashes become underscores so that each target has one flat folder: "/usr/share" gets
        // its layers under "_usr_share" in the scratch folder.
        const QString base = scratch + QLatin1Char('/') + QString(target).replace(QLatin1Char('/'), QLatin1Char('_'));
        ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/upper")) && QDir().mkpath(base + QStringLiteral("/work")));
        // The target is its own lower layer, so its present content stays visible through the
        // mount while writes go to the upper folder. Passing both values to one arg() call fills
        // the markers in a single pass, so a percent sign in the first path is not taken for a
        // marker.
        const QByteArray options =
            QStringLiteral("lowerdir=%1,upperdir=%2/upper,workdir=%2/work").arg(target, base).toLocal8Bit();
        ASSERT_EQ(::mount("overlay", target.toLocal8Bit().constData(), "overlay", 0, options.constData()), 0)
            << target.toStdString();
    }
}

void leavePrivateMounts(const QString& scratch, const QStringList& targets)
{
    // The overlays go before the tmpfs that carries their upper folders. MNT_DETACH takes a mount
    // out of the tree at once even if something still has it open. The process stays in its
    // private mount namespace afterwards, where the real folders show again.
    for (const QString& target : targets)
        ::umount2(target.toLocal8Bit().constData(), MNT_DETACH);
    ::umount2(scratch.toLocal8Bit().constData(), MNT_DETACH);
}

// Checks every 100 ms and once more when the time is up. The limit counts the pauses alone, so
// time spent inside the condition comes on top: 500 gives five checks with pauses and a last one.
// A limit of 0 makes exactly one check, which callers use to ask what is there right now.
bool waitUntil(const std::function<bool()>& done, int limitMs)
{
    for (int waited = 0; waited < limitMs; waited += 100) {
        if (done())
            return true;
        QThread::msleep(100);
    }
    return done();
}

QString readTextFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Replaces the whole content; a write that takes fewer bytes than given counts as a failure.
bool writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs a program to its end and returns its exit code. Output is captured when the caller passes a
// buffer; otherwise it goes straight to the test's own output. The caller's buffer is left as it
// was when the result is -1.
int runProgram(const QStringList& words, QByteArray* output, int limitMs)
{
    QProcess process;
    process.setProcessChannelMode(output ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    process.start(words.first(), words.mid(1));
    // The wait also fails for a program that could not be started, so -1 stands for not found, out
    // of time or ended by a signal. A real exit code on Linux is 0 to 255 and cannot be mistaken
    // for it.
    if (!process.waitForFinished(limitMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    // Filled for a non-zero exit code too, so callers check the code before they use the text.
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitCode();
}

// Keys the probe left out get a neutral value: empty text, a zero rectangle, no focus. A widget
// counts as enabled unless the probe says otherwise.
ProbeEntry ProbeEntry::fromJson(const Json& entry)
{
    ProbeEntry found;
    found.name = QString::fromStdString(entry.value("name", std::string()));
    found.className = QString::fromStdString(entry.value("class", std::string()));
    found.text = QString::fromStdString(entry.value("text", std::string()));
    found.rect = QRect(entry.value("x", 0), entry.value("y", 0), entry.value("width", 0), entry.value("height", 0));
    found.enabled = entry.value("enabled", true);
    // Touched just when the key is present, so a widget without a checked state keeps the default
    // of a fresh entry and can be told from one that is unchecked.
    if (entry.contains("checked"))
        found.checked = entry.value("checked", false);
    found.focus = entry.value("focus", false);
    return found;
}

// The conditions are joined with "and", and an empty one is left out of the test, so a match with
// nothing set accepts every entry. The text has to be equal as a whole, whereas textContains finds
// a part of it; both mind upper and lower case.
bool ProbeMatch::matches(const ProbeEntry& entry) const
{
    return (name.isEmpty() || entry.name == name) && (text.isEmpty() || entry.text == text)
        && (textContains.isEmpty() || entry.text.contains(textContains)) && (!enabledOnly || entry.enabled);
}

std::string ProbeMatch::describe() const
{
    QStringList parts;
    if (!name.isEmpty())
        parts << QStringLiteral("name ") + name;
    if (!text.isEmpty())
        parts << QStringLiteral("text \"") + text + QLatin1Char('"');
    if (!textContains.isEmpty())
        parts << QStringLiteral("text with \"") + textContains + QLatin1Char('"');
    return parts.join(QStringLiteral(", ")).toStdString();
}

BraskSession::BraskSession(QString name) : name_(std::move(name)) {}

// Brask goes first, so that it does not see its servers vanish while it is still running. The
// namespace pair comes last because the backend, the hives and Brask run inside it.
BraskSession::~BraskSession()
{
    stop(brask_);
    for (const auto& hive : namedHives_)
        stop(*hive);
    for (QProcess* program : {&hive_, &backend_, &display_})
        stop(*program);
    // The flag is set once the pair is really up, so a setUp() that failed earlier does not try to
    // take down something it never made.
    if (namespaceUp_)
        runProgram({QStringLiteral(BRASK_NETNS_PAIR), QStringLiteral("down"), namespace_});
}

void BraskSession::setUp()
{
    ASSERT_TRUE(folders_.isValid());
    // Being set is enough, whatever the value, even an empty one. The folder would otherwise be
    // deleted together with the session.
    if (qEnvironmentVariableIsSet("BRASK_E2E_KEEP")) {
        folders_.setAutoRemove(false);
        std::cout << "e2e: the run's folder is kept: " << folders_.path().toStdString() << std::endl;
    }
    // At most six characters: process 1234567 gives "e34567". Test programs running side by side
    // normally get different names, but the tests within one process share theirs, so a session
    // must be gone before the next one is set up.
    namespace_ = QStringLiteral("e") + QString::number(::getpid() % 100000);
    ASSERT_EQ(runProgram({QStringLiteral(BRASK_NETNS_PAIR), QStringLiteral("up"), namespace_}), 0);
    namespaceUp_ = true;
    // The certificates come before the backend, which is given the server certificate and key on
    // its command line.
    ASSERT_NO_FATAL_FAILURE(makeCertificates());
    ASSERT_NO_FATAL_FAILURE(startBackend());
    ASSERT_NO_FATAL_FAILURE(startDisplay());
}

// Builds a command line and runs nothing itself. The wrapper goes in front, so the result can be
// handed to runProgram() or startChild() like any other list of words.
QStringList BraskSession::inClient(const QStringList& words) const
{
    return QStringList{QStringLiteral(BRASK_NETNS_PAIR), QStringLiteral("c"), namespace_} + words;
}

QStringList BraskSession::inServer(const QStringList& words) const
{
    return QStringList{QStringLiteral(BRASK_NETNS_PAIR), QStringLiteral("s"), namespace_} + words;
}

// The test CA and a server certificate for 127.0.0.1, localhost, hive's
// address and the hive names the tests use; a copy of the system's root folder with the test CA added under
// its name and under its hash link, as the system's own roots are kept.
void BraskSession::makeCertificates()
{
    const QString pki = path(QStringLiteral("pki"));
    // The command needs a shell for the variable set in front of it and for the redirection, hence
    // std::system() rather than runProgram(). A host name that a test connects to by name has to
    // be in this list, or the certificate does not cover it.
    const std::string command = "MAKE_CERTS_KEY=ec " BACKEND_MAKE_CERTS " " + pki.toStdString()
        + " 127.0.0.1 localhost hive.test hive2.test sg1.hive.test " + hiveAddress().toStdString() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const QString roots = path(QStringLiteral("roots"));
    ASSERT_TRUE(QDir().mkpath(roots));
    // The "/." copies the folder's content into roots, which exists by now, and not the folder
    // itself. The -a keeps links as links, which matters because system root stores are largely
    // made of them.
    ASSERT_EQ(runProgram({QStringLiteral("cp"), QStringLiteral("-a"), QStringLiteral("/etc/ssl/certs/."), roots}), 0);
    const QString ca = pki + QStringLiteral("/ca.crt");
    ASSERT_TRUE(QFile::copy(ca, roots + QStringLiteral("/brask-test-ca.pem")));
    QByteArray hash;
    // OpenSSL looks a CA up in a folder by the hash of its subject, in a file named after that
    // hash with a counter. An output of "1a2b3c4d" and a line break is trimmed and becomes the
    // link "1a2b3c4d.0".
    ASSERT_EQ(runProgram({QStringLiteral("openssl"), QStringLiteral("x509"), QStringLiteral("-hash"),
                          QStringLiteral("-noout"), QStringLiteral("-in"), ca},
                         &hash),
              0);
    // The link's target is a bare file name, so it still leads to the CA once this folder is
    // mounted over /etc/ssl/certs. Linking fails if the name is taken, so a system root with the
    // same hash would show up here.
    ASSERT_TRUE(QFile::link(QStringLiteral("brask-test-ca.pem"),
                            roots + QLatin1Char('/') + QString::fromLatin1(hash.trimmed()) + QStringLiteral(".0")));
}

// The HTTPS and message ports have to be the ones in the App's own configuration, since that is
// where Brask looks for its hosts. The control port is passed as 0 and its real number read back
// from the ports file.
void BraskSession::startBackend()
{
    std::tie(httpsPort_, messagePort_) = builtInHubPorts();
    ASSERT_GT(httpsPort_, 0);
    ASSERT_GT(messagePort_, 0);
    const QString ports = path(QStringLiteral("ports.json"));
    backend_.setProcessChannelMode(QProcess::ForwardedChannels);
    startChild(backend_,
               inClient(QStringList{QStringLiteral(BACKEND_PROGRAM), QStringLiteral("--cert"),
                                    path(QStringLiteral("pki/server.crt")), QStringLiteral("--key"),
                                    path(QStringLiteral("pki/server.key")), QStringLiteral("--https-port"),
                                    QString::number(httpsPort_), QStringLiteral("--message-port"),
                                    QString::number(messagePort_), QStringLiteral("--control-port"),
                                    QStringLiteral("0"), QStringLiteral("--request-log"),
                                    path(QStringLiteral("requests.jsonl")), QStringLiteral("--ports-file"), ports}
                        + backendArguments_));
    // The wait also ends when the backend dies, so a bad start does not cost the full 20 s. With
    // no ports file, readJsonFile() gives an empty object, the port becomes 0 and the check below
    // fails.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(ports) || ended(backend_); }, startLimitMs));
    controlPort_ = readJsonFile(ports).value("control", 0);
    ASSERT_GT(controlPort_, 0) << "the backend did not start";
}

// Xvfb on a display number it chooses itself and writes to its output.
void BraskSession::startDisplay()
{
    // The number comes over standard output, so this program's channels are not forwarded like
    // those of the servers. Xvfb runs outside the namespaces: its Unix socket in the file system
    // can be reached from any network namespace, so no TCP is needed.
    startChild(display_,
               {QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    ASSERT_TRUE(display_.waitForStarted(startLimitMs)) << "Xvfb does not start";
    const QString number = firstLineOf(display_, startLimitMs);
    ASSERT_FALSE(number.isEmpty()) << "Xvfb gave no display number";
    displayName_ = QLatin1Char(':') + number;
}

void BraskSession::startHive()
{
    const QString ready = path(QStringLiteral("hive-ready.json"));
    // A state file that is already there is kept, so a test can write one before the start. The
    // new file is closed at the end of this block, which puts its content on disk before hive
    // reads it.
    if (!QFile::exists(hiveStateFile())) {
        QFile state(hiveStateFile());
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write("{}\n");
    }
    hive_.setProcessChannelMode(QProcess::ForwardedChannels);
    startChild(hive_,
               inServer({QStringLiteral(HIVE_PROGRAM), QStringLiteral("--name"), QStringLiteral("hive.test"),
                         QStringLiteral("--cert"), path(QStringLiteral("pki/server.crt")), QStringLiteral("--key"),
                         path(QStringLiteral("pki/server.key")), QStringLiteral("--listen"),
                         hiveAddress() + QStringLiteral(":0"), QStringLiteral("--log"), hiveLog(),
                         QStringLiteral("--state"), hiveStateFile(), QStringLiteral("--ready-file"), ready}));
    // The presence of the ready file is what ends the wait, so it must not exist beforehand. Hive
    // was told to listen on port 0, and the port it really got is in that file.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(ready) || ended(hive_); }, startLimitMs));
    hivePort_ = readJsonFile(ready).value("tls_port", 0);
    ASSERT_GT(hivePort_, 0) << "hive did not start";
}

// Unlike startHive(), this takes a fixed port and opens a control socket for controlHive(). State,
// log, ready file and socket are all named after the hive, so a name can be used once per session.
void BraskSession::startNamedHive(const QString& name, int port, const Json& answer)
{
    const QString state = path(name + QStringLiteral("-state.json"));
    const QString ready = path(name + QStringLiteral("-ready.json"));
    QFile stateFile(state);
    ASSERT_TRUE(stateFile.open(QIODevice::WriteOnly));
    stateFile.write(QByteArray::fromStdString(answer.dump()) + '\n');
    // Closed by hand because the object lives until the end of the function, and the text could
    // otherwise still sit in its buffer when hive opens the file.
    stateFile.close();
    // Held by pointer because a QProcess can be neither copied nor moved, and so that this
    // reference stays good when the list grows. It joins the list before it starts, so the
    // destructor ends it even if a check below fails.
    auto& hive = *namedHives_.emplace_back(std::make_unique<QProcess>());
    hive.setProcessChannelMode(QProcess::ForwardedChannels);
    startChild(hive,
               inServer({QStringLiteral(HIVE_PROGRAM), QStringLiteral("--name"), name, QStringLiteral("--cert"),
                         path(QStringLiteral("pki/server.crt")), QStringLiteral("--key"),
                         path(QStringLiteral("pki/server.key")), QStringLiteral("--listen"),
                         hiveAddress() + QLatin1Char(':') + QString::number(port), QStringLiteral("--log"),
                         namedHiveLog(name), QStringLiteral("--state"), state, QStringLiteral("--control"),
                         path(name + QStringLiteral(".sock")), QStringLiteral("--ready-file"), ready}));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(ready) || ended(hive); }, startLimitMs));
    ASSERT_EQ(readJsonFile(ready).value("tls_port", 0), port) << name.toStdString() << " did not start";
}

// Sends one line and returns the first answer without its line break. An empty result can mean no
// connection, a failed write or no answer in time, so a test should compare with the answer it
// expects.
QString BraskSession::controlHive(const QString& name, const QString& command) const
{
    QLocalSocket socket;
    socket.connectToServer(path(name + QStringLiteral(".sock")));
    if (!socket.waitForConnected(startLimitMs))
        return QString();
    socket.write((command + QLatin1Char('\n')).toUtf8());
    if (!socket.waitForBytesWritten(startLimitMs))
        return QString();
    QByteArray answer;
    waitUntil(
        [&] {
            socket.waitForReadyRead(100);
            answer += socket.readAll();
            return answer.contains('\n');
        },
        startLimitMs);
    return QString::fromUtf8(answer).trimmed();
}

int BraskSession::runInClient(const QStringList& words, QByteArray* output) const
{
    return runProgram(inClient(words), output);
}

int BraskSession::runInServer(const QStringList& words, QByteArray* output) const
{
    return runProgram(inServer(words), output);
}

// Sends the answer to the backend's control port. With -f, curl turns an HTTP error into a
// non-zero exit code, so a refused request fails the test here. The path is fully encoded to fit
// in a query: "/api/v3" becomes "%2Fapi%2Fv3".
void BraskSession::queueOverride(const std::string& requestPath, const Json& answer)
{
    const QString url = QStringLiteral("http://127.0.0.1:") + QString::number(controlPort_)
        + QStringLiteral("/overrides?path=")
        + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(requestPath)));
    ASSERT_EQ(runProgram(inClient({QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("-o"),
                                   QStringLiteral("/dev/null"), QStringLiteral("--data-binary"),
                                   QString::fromStdString(answer.dump()), url})),
              0)
        << requestPath;
}

// Gives a null value both when the request fails and when the reply is not JSON. The last argument
// of parse() turns exceptions off, and a bad text comes back as a discarded value instead.
Json BraskSession::controlGet(const QString& pathAndQuery) const
{
    const QString url = QStringLiteral("http://127.0.0.1:") + QString::number(controlPort_) + pathAndQuery;
    QByteArray output;
    if (runProgram(inClient({QStringLiteral("curl"), QStringLiteral("-sSf"), url}), &output) != 0)
        return Json();
    Json parsed = Json::parse(output.toStdString(), nullptr, false);
    return parsed.is_discarded() ? Json() : parsed;
}

Json BraskSession::outbox(const QString& contact) const
{
    return controlGet(QStringLiteral("/outbox?contact=") + QString::fromLatin1(QUrl::toPercentEncoding(contact)));
}

Json BraskSession::ledger() const
{
    return controlGet(QStringLiteral("/ledger"));
}

// The body is a small object: 3600 is sent as {"offset_seconds":3600}. curl makes it a POST by
// itself because there is data to send.
void BraskSession::setBackendClockOffset(int seconds)
{
    const QString url = QStringLiteral("http://127.0.0.1:") + QString::number(controlPort_) + QStringLiteral("/clock");
    ASSERT_EQ(runProgram(inClient({QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("-o"),
                                   QStringLiteral("/dev/null"), QStringLiteral("--data-binary"),
                                   QString::fromStdString(Json{{"offset_seconds", seconds}}.dump()), url})),
              0);
}

// The method has to be named here, since curl would send data as a POST otherwise.
void BraskSession::patchConfiguration(const Json& patch)
{
    const QString url =
        QStringLiteral("http://127.0.0.1:") + QString::number(controlPort_) + QStringLiteral("/configuration");
    ASSERT_EQ(runProgram(inClient({QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("-o"),
                                   QStringLiteral("/dev/null"), QStringLiteral("-X"), QStringLiteral("PUT"),
                                   QStringLiteral("--data-binary"), QString::fromStdString(patch.dump()), url})),
              0)
        << patch.dump();
}

// The variant's name travels in the query and the body is empty; the data option is still given so
// that the PUT has a body at all.
void BraskSession::useConfigurationVariant(const QString& name)
{
    const QString url = QStringLiteral("http://127.0.0.1:") + QString::number(controlPort_)
        + QStringLiteral("/configuration?variant=") + QString::fromLatin1(QUrl::toPercentEncoding(name));
    ASSERT_EQ(runProgram(inClient({QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("-o"),
                                   QStringLiteral("/dev/null"), QStringLiteral("-X"), QStringLiteral("PUT"),
                                   QStringLiteral("--data-binary"), QString(), url})),
              0)
        << name.toStdString();
}

void BraskSession::setPlanEnd(const QString& uid, qint64 seconds)
{
    const QString url = QStringLiteral("http://127.0.0.1:") + QString::number(controlPort_)
        + QStringLiteral("/plans/end?uid=%1&seconds=%2")
              .arg(QString::fromLatin1(QUrl::toPercentEncoding(uid)))
              .arg(seconds);
    ASSERT_EQ(runProgram(inClient({QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("-o"),
                                   QStringLiteral("/dev/null"), QStringLiteral("-X"), QStringLiteral("POST"),
                                   QStringLiteral("--data-binary"), QString(), url})),
              0)
        << uid.toStdString();
}

// Replaces the whole file and merges nothing, so a caller that wants to keep stored values reads
// them first, as launch() does. Call it before Brask starts, so that the values are there when it
// reads its preferences.
void BraskSession::seedPreferences(const Json& values)
{
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    QFile file(dataFolder() + QStringLiteral("/preferences.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(values.dump()));
}

// Private data, configuration, cache and runtime folders, the test's X
// server and the UI probe.
QProcessEnvironment BraskSession::braskEnvironment() const
{
    // The test program's own environment is the base, so things like PATH carry over, and the
    // values below replace what it has under the same names.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), displayName_);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
    environment.insert(QStringLiteral("BRASK_UI_PROBE"), path(QStringLiteral("probe.json")));
    // A kept run keeps the App's whole log (data/Brask/logs.txt), as a debug build writes it.
    if (qEnvironmentVariableIsSet("BRASK_E2E_KEEP"))
        environment.insert(QStringLiteral("BRASK_DEBUG_LOGS"), QStringLiteral("1"));
    // OpenSSL prefers these two over its default locations. If the developer's shell had them set,
    // Brask would miss the test CA that is mounted over the default folder.
    environment.remove(QStringLiteral("SSL_CERT_FILE"));
    environment.remove(QStringLiteral("SSL_CERT_DIR"));
    // Added last, so a test's own variables win over everything set above.
    for (auto variable = braskVariables_.cbegin(); variable != braskVariables_.cend(); ++variable)
        environment.insert(variable.key(), variable.value());
    return environment;
}

// Brask in the client namespace with /etc/ssl/certs replaced by the roots
// with the test CA. Each step execs the next, so the process started is
// Brask itself.
QStringList BraskSession::braskWords(const QStringList& arguments) const
{
    // The first word after the script becomes $0, here the folder of roots, and the rest become
    // "$@", here Brask and its arguments, which pass through unsplit. The mount lives in a private
    // mount namespace, so the machine's own certificates stay as they are, and if it fails the
    // "&&" keeps Brask from starting.
    return inClient({QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("--propagation"),
                     QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount --bind \"$0\" /etc/ssl/certs && exec \"$@\""), path(QStringLiteral("roots")),
                     (bundle_.isEmpty() ? QStringLiteral(BRASK_BUNDLE_DIR) : bundle_) + QStringLiteral("/Brask")})
        + arguments;
}

void BraskSession::launch(QStringList arguments)
{
    // Marks the home tour as seen unless the stored preferences already say something about tours,
    // so a test that seeds its own value keeps it. The value is JSON stored as text, the string
    // {"home":["311"]}, hence the dump() inside the object. The other stored values are written
    // back with it.
    if (homeTourSeen_) {
        Json stored = preferences();
        if (!stored.contains("tours")) {
            stored["tours"] = Json{{"home", {"311"}}}.dump();
            seedPreferences(stored);
        }
    }
    const QString runtime = path(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // The XDG rules want the runtime folder to be open to its owner alone, and mkpath() would
    // leave it with the usual wider permissions.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    brask_.setProcessEnvironment(braskEnvironment());
    brask_.setProcessChannelMode(QProcess::ForwardedChannels);
    startChild(brask_, braskWords(arguments));
    // This says no more than that the first program of the chain runs. The window and the probe
    // come later, so a test still has to wait for something on the screen.
    ASSERT_TRUE(brask_.waitForStarted(startLimitMs));
}

// Starts a second Brask with the same folders and display, so that it meets the first one if that
// is running, and blocks until it ends. It leaves brask_ alone, so isRunning() keeps speaking of
// the first.
int BraskSession::launchAgain(const QStringList& arguments)
{
    QProcess second;
    second.setProcessEnvironment(braskEnvironment());
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    startChild(second, braskWords(arguments));
    // A run that takes longer than 20 s is ended here, and like one that died of a signal it gives
    // -1.
    if (!second.waitForFinished(startLimitMs) || second.exitStatus() != QProcess::NormalExit) {
        stop(second);
        return -1;
    }
    return second.exitCode();
}

void BraskSession::stopBrask()
{
    stop(brask_);
}

bool BraskSession::isRunning() const
{
    return !ended(brask_);
}

std::vector<ProbeEntry> BraskSession::probeEntries() const
{
    std::vector<ProbeEntry> entries;
    const Json document = readJsonFile(path(QStringLiteral("probe.json")));
    // A missing or unreadable document arrives as an empty object and simply yields no entries.
    // The check is for valid JSON of another kind, on which value() would throw.
    if (!document.is_object())
        return entries;
    for (const Json& entry : document.value("widgets", Json::array()))
        if (entry.is_object())
            entries.push_back(ProbeEntry::fromJson(entry));
    return entries;
}

// Returns the first matching entry in the probe's order. The wait also ends when Brask does, so an
// empty result can mean time-out or exit; probeDump() tells which. With a limit of 0 it takes one
// look.
std::optional<ProbeEntry> BraskSession::waitFor(const ProbeMatch& match, int limitMs) const
{
    std::optional<ProbeEntry> found;
    waitUntil(
        [&] {
            for (const ProbeEntry& entry : probeEntries())
                if (match.matches(entry)) {
                    found = entry;
                    return true;
                }
            return !isRunning();
        },
        limitMs);
    return found;
}

bool BraskSession::waitUntilGone(const ProbeMatch& match, int limitMs) const
{
    return waitUntil(
        [&] {
            const auto entries = probeEntries();
            return std::none_of(entries.begin(), entries.end(),
                                [&](const ProbeEntry& entry) { return match.matches(entry); });
        },
        limitMs);
}

std::string BraskSession::probeDump() const
{
    // The program name is empty until launch() was called. Without that test, a session that never
    // started Brask would be reported as one whose Brask has ended.
    QFile file(path(QStringLiteral("probe.json")));
    std::string dump =
        file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(no probe document)");
    // A wait also ends when Brask has: say how, so that a crash is not read as a missing widget.
    if (!brask_.program().isEmpty() && ended(brask_))
        dump += "\n(" + braskEnding() + ")";
    return dump;
}

std::string BraskSession::braskEnding() const
{
    if (!ended(brask_))
        return "Brask is running";
    // On Unix, QProcess keeps the signal's number in exitCode() for a process that was killed, so
    // a segmentation fault reads as signal 11.
    if (brask_.exitStatus() == QProcess::CrashExit)
        return "Brask was ended by signal " + std::to_string(brask_.exitCode());
    return "Brask exited with code " + std::to_string(brask_.exitCode());
}

QString BraskSession::applicationState() const
{
    return QString::fromStdString(
        readJsonFile(path(QStringLiteral("probe.json"))).value("applicationState", std::string()));
}

bool BraskSession::waitForApplicationState(const QString& state, int limitMs) const
{
    // The wait is also over once Brask has ended, so the state is read again to tell success from
    // that.
    return waitUntil([&] { return applicationState() == state || !isRunning(); }, limitMs)
        && applicationState() == state;
}

// True means that xdotool ran and exited with 0. It runs outside the namespaces with nothing but
// the display changed, and the output is handed over on failure as well.
bool BraskSession::xdotool(const QStringList& words, QByteArray* output) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), displayName_);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(output ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    process.start(QStringLiteral("xdotool"), words);
    const bool done = process.waitForFinished(startLimitMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (output)
        *output = process.readAllStandardOutput();
    return done;
}

bool BraskSession::click(const ProbeEntry& entry)
{
    // The centre goes to xdotool unchanged, with no window position added, so the probe's
    // rectangles have to be in screen coordinates.
    const QPoint centre = entry.centre();
    // The window takes the keyboard focus first: without a window manager
    // nothing else gives it, and the typing after a click needs it.
    if (const auto main = window())
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main->id});
    // No --sync on the move: with the pointer already on the spot it waited
    // for a movement that never came, until its time ran out (15 s). The X
    // server takes the move before the click that follows it on the same
    // connection either way.
    return xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

bool BraskSession::clickOverlayBarrier()
{
    // Looks once, without waiting: the overlay has to be on the screen already.
    const auto overlay = waitFor(ProbeMatch::named(QStringLiteral("modal_overlay")), 0);
    if (!overlay)
        return false;
    // The overlay keeps a margin of 24 pixels around its panel.
    ProbeEntry corner = *overlay;
    // Four pixels in from the corner is well inside the 24-pixel margin, so the click lands beside
    // the panel. With the overlay at 0,0 it goes to 4,4; the one-pixel size keeps the centre on
    // that spot.
    corner.rect = QRect(overlay->rect.topLeft() + QPoint(4, 4), QSize(1, 1));
    return click(corner);
}

bool BraskSession::scroll(const ProbeEntry& at, int steps)
{
    // X reports the wheel as buttons: 5 is one step down and 4 one step up, so positive steps move
    // towards the end of a page. The pointer goes first because the wheel acts on what lies under
    // it.
    const QPoint centre = at.centre();
    return xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                    QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(std::abs(steps)),
                    steps > 0 ? QStringLiteral("5") : QStringLiteral("4")});
}

// Scrolls until the target's centre lies inside the area, less the margins, and returns the entry
// at its latest place so that it can be clicked. Of the areas named, the first one on the screen
// now is used. With none of them shown there is nothing to scroll, and the target is returned
// where it is.
std::optional<ProbeEntry> BraskSession::reveal(const ProbeMatch& target, const QStringList& areas,
                                               const QMargins& margins)
{
    if (!waitFor(target))
        return std::nullopt;
    std::optional<ProbeEntry> bounds;
    for (const QString& area : areas)
        if ((bounds = waitFor(ProbeMatch::named(area), 0)))
            break;
    if (!bounds)
        return waitFor(target);
    const QRect inner = bounds->rect.marginsRemoved(margins);
    for (int attempt = 0; attempt < 12; ++attempt) {
        auto entry = waitFor(target);
        if (!entry)
            return std::nullopt;
        // An entry still moving (a page scrolling itself into place) is not
        // clicked where it was: its place once the probe shows it still.
        for (int step = 0; step < 20; ++step) {
            // Half a second without a change of place counts as still and ends the loop. After a
            // change the new place becomes the one to compare with, up to 20 times, so that an
            // endless animation cannot hold the test.
            std::optional<ProbeEntry> now;
            if (!waitUntil(
                    [&] {
                        now = waitFor(target, 0);
                        return now && now->rect != entry->rect;
                    },
                    500))
                break;
            entry = now;
        }
        // The centre is what counts, since that is where click() goes; the target's edges may
        // still stick out.
        if (inner.contains(entry->rect.center()))
            return entry;
        // About 60 pixels a wheel step, over the area's right edge where its
        // scroll bar is (over a drop-down list or a tab bar the wheel would
        // change their choice instead); the probe shows the new place.
        const int distance = entry->rect.center().y() - inner.center().y();
        // A one-pixel entry makes scroll() put the pointer exactly here, 4 pixels in from the
        // right edge and halfway down the visible part.
        ProbeEntry edge = *bounds;
        edge.rect = QRect(QPoint(bounds->rect.right() - 4, inner.center().y()), QSize(1, 1));
        // A target 300 pixels too low gives 300 / 60 + 1 = 6 steps down, and one 130 pixels too
        // high gives -2 - 1 = -3, three steps up. The extra step makes up for the division
        // rounding towards zero: 30 pixels would otherwise give no step at all. The clamp keeps
        // one round to at most 41 steps.
        scroll(edge, std::clamp(distance / 60, -40, 40) + (distance > 0 ? 1 : -1));
        // Without this pause the next round would measure the old place and scroll too far. If
        // nothing moves, for instance at the end of the page, the loop goes on after the limit.
        waitUntil(
            [&] {
                const auto moved = waitFor(target, 1000);
                return moved && moved->rect != entry->rect;
            },
            2000);
    }
    // After twelve rounds the target is returned wherever it stands, so an entry as the result
    // does not prove that it is inside the area.
    return waitFor(target);
}

bool BraskSession::type(const QString& text)
{
    // The keys go to whatever has the focus. The "--" ends the options, so a text that begins with
    // a dash is typed and not read as one.
    return xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("--"), text});
}

bool BraskSession::typeInto(const ProbeMatch& field, const QString& text, const QStringList& areas)
{
    // One look at the probe without waiting, as it serves both as the loop's condition and as the
    // check of a wait.
    const auto focused = [&] {
        const auto entry = waitFor(field, 0);
        return entry && entry->focus;
    };
    // A field that already has the focus is not clicked, which leaves its cursor where it was.
    // Otherwise up to three clicks are tried, each with 3 s for the probe to show the focus.
    for (int attempt = 0; attempt < 3 && !focused(); ++attempt) {
        const auto entry = reveal(field, areas);
        if (!entry || !click(*entry))
            return false;
        waitUntil(focused, 3000);
    }
    // Nothing is typed unless the field has the focus, as the keys would end up in another widget.
    return focused() && type(text);
}

bool BraskSession::key(const QString& name)
{
    // As for a click: without a window manager the window has the keyboard
    // only once it is given it.
    if (const auto main = window())
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main->id});
    return xdotool({QStringLiteral("key"), QStringLiteral("--"), name});
}

bool BraskSession::sendToBackground()
{
    // With no window manager there is nothing to minimise the window, so it is unmapped instead.
    // The result is false when there is no window to hide.
    const auto main = window();
    return main && xdotool({QStringLiteral("windowunmap"), QStringLiteral("--sync"), main->id});
}

bool BraskSession::bringToForeground()
{
    // An unmapped window is not in the tree that window() reads, so the ids
    // are looked up among every window of Brask's class.
    QByteArray ids;
    if (!xdotool({QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("Brask")}, &ids))
        return false;
    bool shown = false;
    // The output ends with a line break, which leaves an empty last piece to skip. The call stands
    // before the "||" so that it is made for every id, even after one has succeeded.
    for (const QByteArray& id : ids.split('\n'))
        if (!id.trimmed().isEmpty())
            shown = xdotool({QStringLiteral("windowmap"), QString::fromLatin1(id.trimmed())}) || shown;
    // Looked up again now that the windows are mapped. When a main window is found, success needs
    // the focus call to work as well.
    if (const auto main = window())
        shown = xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main->id}) && shown;
    return shown;
}

// Brask's main window: the largest top-level window of its class.
std::optional<XWindow> BraskSession::window() const
{
    QByteArray tree;
    if (runProgram({QStringLiteral("xwininfo"), QStringLiteral("-display"), displayName_, QStringLiteral("-root"),
                    QStringLiteral("-tree")},
                   &tree)
        != 0)
        return std::nullopt;
    // A line such as 0x400007 "Home": ("brask" "Brask") 800x600+0+0 gives the id, the title, 800
    // and 600. The second name in the brackets is the window's class, which is what has to be
    // "Brask".
    static const QRegularExpression line(
        QStringLiteral("^\\s*(0x[0-9a-f]+) \"(.*)\": \\(\"[^\"]*\" \"Brask\"\\)\\s+(\\d+)x(\\d+)"),
        QRegularExpression::MultilineOption);
    std::optional<XWindow> largest;
    for (auto match = line.globalMatch(QString::fromUtf8(tree)); match.hasNext();) {
        const auto found = match.next();
        XWindow window{found.captured(1), found.captured(2), found.captured(3).toInt(), found.captured(4).toInt()};
        // Compared by area: 800x600 is 480000 and beats a 200x40 helper window with 8000. On a tie
        // the window listed first stays.
        if (!largest || window.width * window.height > largest->width * largest->height)
            largest = window;
    }
    return largest;
}

QString BraskSession::artifactFolder() const
{
    return QStringLiteral(BRASK_TEST_ARTIFACTS_DIR "/") + name_;
}

// The picture is taken in the run's own folder and renamed into place, so
// that a run beside this one never sees a half-written file.
QString BraskSession::screenshot(const QString& picture)
{
    const auto main = window();
    if (!main)
        return QString();
    const QString folder = artifactFolder();
    QDir().mkpath(folder);
    const QString taken = ownScreenshot(picture);
    // An old picture of the same name goes first, so that a failed capture cannot pass for a new
    // one.
    QFile::remove(taken);
    if (runProgram({QStringLiteral("import"), QStringLiteral("-display"), displayName_, QStringLiteral("-window"),
                    main->id, taken})
        != 0)
        return QString();
    // The copy goes into the target folder under a name with the process id, because a rename is a
    // single step only within one file system, and the run's folder may be on another.
    const QString placing = folder + QLatin1Char('/') + picture + QLatin1Char('.') + QString::number(::getpid());
    const QString file = folder + QLatin1Char('/') + picture + QStringLiteral(".png");
    // QFile::copy() does not overwrite, so a leftover has to go first. std::rename() is used
    // because it replaces an existing picture, which QFile::rename() refuses to do.
    QFile::remove(placing);
    if (!QFile::copy(taken, placing) || std::rename(qPrintable(placing), qPrintable(file)) != 0)
        return QString();
    return file;
}

QColor BraskSession::screenPixel(const QPoint& at) const
{
    const QString taken = path(QStringLiteral("screen-pixel.png"));
    QFile::remove(taken);
    // Captures from the root window, so the colour is what is really on the screen there,
    // whichever window is on top. The point 120,45 is asked for as "1x1+120+45". On failure the
    // colour is invalid, which a test can see with isValid().
    if (runProgram({QStringLiteral("import"), QStringLiteral("-display"), displayName_, QStringLiteral("-window"),
                    QStringLiteral("root"), QStringLiteral("-crop"),
                    QStringLiteral("1x1+%1+%2").arg(at.x()).arg(at.y()), taken})
        != 0)
        return QColor();
    const QImage picture(taken);
    return picture.isNull() ? QColor() : picture.pixelColor(0, 0);
}

std::vector<Json> BraskSession::requestLog() const
{
    // Read from the start on every call while the backend is still writing. A last line that is
    // not complete yet is dropped by jsonLines() and turns up on a later call.
    QFile file(path(QStringLiteral("requests.jsonl")));
    return file.open(QIODevice::ReadOnly) ? jsonLines(QString::fromUtf8(file.readAll())) : std::vector<Json>();
}

std::vector<Json> BraskSession::requests(const std::string& requestPath) const
{
    std::vector<Json> found;
    for (Json& line : requestLog())
        if (line.value("path", std::string()) == requestPath)
            found.push_back(std::move(line));
    return found;
}

// Requests logged before the call count as well, so a test that waits for a new one has to tell it
// apart in accept. Without accept, the first request for the path is taken. This wait does not end
// early when Brask exits.
std::optional<Json> BraskSession::waitForRequest(const std::string& requestPath,
                                                 const std::function<bool(const Json&)>& accept, int limitMs) const
{
    std::optional<Json> found;
    waitUntil(
        [&] {
            for (Json& request : requests(requestPath))
                if (!accept || accept(request)) {
                    found = std::move(request);
                    return true;
                }
            return false;
        },
        limitMs);
    return found;
}

QString BraskSession::dataFile(const QString& name) const
{
    return readTextFile(dataFolder() + QLatin1Char('/') + name);
}

QString BraskSession::waitForDataFile(const QString& name, const QString& needle, int limitMs) const
{
    QString text;
    waitUntil(
        [&] {
            text = dataFile(name);
            // The text read last is returned whether or not it holds the needle, so the caller
            // still has to check. That way a failing test can show what the file did contain.
            return text.contains(needle) || !isRunning();
        },
        limitMs);
    return text;
}

// Stores the value as secureText() reads it: encrypted with the built-in cipher, under the account
// of the built-in app id. A test that reads it back has to ask with that same id.
void BraskSession::seedSecure(const QString& key, const QString& text)
{
    FileSecureStorage storage(dataFolder() + QStringLiteral("/keychain"));
    storage.write(SecureStorageOptions::forApp(QString::fromLatin1(builtInAppId)).accountName, key,
                  SettingsCipher::builtIn().encrypt(text).toStdString());
}

Json BraskSession::preferences() const
{
    // An absent file gives an empty object, so contains() and value() work before Brask has stored
    // anything.
    return readJsonFile(dataFolder() + QStringLiteral("/preferences.json"));
}

std::optional<QString> BraskSession::secureText(const QString& key, const QString& appId) const
{
    FileSecureStorage storage(dataFolder() + QStringLiteral("/keychain"));
    const auto stored = storage.read(SecureStorageOptions::forApp(appId).accountName, key);
    // No entry gives an empty optional, which keeps "never stored" apart from a stored text that
    // is empty.
    if (!stored)
        return std::nullopt;
    return SettingsCipher::builtIn().decrypt(QString::fromStdString(*stored));
}

// Null stands for both a missing entry and a text that is not JSON, unlike readJsonFile(), which
// gives an empty object.
Json BraskSession::secureJson(const QString& key, const QString& appId) const
{
    const std::optional<QString> text = secureText(key, appId);
    if (!text)
        return Json();
    Json parsed = Json::parse(text->toStdString(), nullptr, false);
    return parsed.is_discarded() ? Json() : parsed;
}

// Kept in the order of the file, so a test can compare a sequence of events. It reads the data
// folder, so it also works after Brask has ended.
std::vector<Json> BraskSession::analyticsEvents(const std::string& name) const
{
    std::vector<Json> found;
    for (Json& event : jsonLines(dataFile(QStringLiteral("analytics_events.jsonl"))))
        if (event.value("name", std::string()) == name)
            found.push_back(std::move(event));
    return found;
}

// A missing file and a broken one both become an empty object, so value() with a default can
// follow directly; the start checks above rely on this to get port 0. Valid JSON of another kind
// is returned as it is.
Json BraskSession::readJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json::object();
    Json parsed = Json::parse(file.readAll().toStdString(), nullptr, false);
    return parsed.is_discarded() ? Json::object() : parsed;
}

// Keeps the lines that are whole JSON objects: two finished lines and half of a third give two
// entries. This is what allows reading a log while another process appends to it.
std::vector<Json> BraskSession::jsonLines(const QString& text)
{
    std::vector<Json> lines;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        Json parsed = Json::parse(line.toStdString(), nullptr, false);
        if (parsed.is_object())
            lines.push_back(std::move(parsed));
    }
    return lines;
}

void E2eTest::SetUp()
{
    // Skipping returns from SetUp() and the test body is not run, but TearDown() still is, with no
    // session made.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for the network namespaces";
    session_ = std::make_unique<BraskSession>(artifactName());
    // The hook comes before setUp() because that is the last moment for settings that the start-up
    // reads, such as extra arguments for the backend.
    beforeSetUp(*session_);
    ASSERT_NO_FATAL_FAILURE(session_->setUp());
}

void E2eTest::TearDown()
{
    // Runs after a failed SetUp() too, so whatever had been started is ended by the session's
    // destructor. Resetting an empty pointer does nothing.
    session_.reset();
}

bool E2eTest::press(const QString& name)
{
    // The last value asks for an enabled widget, so a button that is still greyed out is waited
    // for and not clicked too early.
    const auto entry = session().waitFor({name, {}, {}, true});
    EXPECT_TRUE(entry) << name.toStdString() << "\n" << session().probeDump();
    return entry && session().click(*entry);
}

// Presses again when the expected widget has not appeared within 5 s, up to five times. The
// control must bear a second press: one that toggles something could undo the first.
bool E2eTest::pressUntil(const QString& name, const QString& shown)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!press(name))
            return false;
        if (session().waitFor(ProbeMatch::named(shown), 5'000))
            return true;
    }
    return false;
}

bool E2eTest::typeInto(const QString& name, const QString& text)
{
    // Clicks once and types without asking the probe for the focus. For a field that may be out of
    // view or slow to take the focus, the session's typeInto() does both checks.
    return press(name) && session().type(text);
}

const char* const aliceRecord = R"({"data": {"status": "ok"}, "token": "test-token-alice-0001", "uid": "1001",
                                    "name": "alice", "email": "alice@example.org", "type": "regular"})";

void E2eTest::keep(const QString& picture)
{
    const QString file = session().screenshot(picture);
    // An expectation and not an assertion, so a missing picture is reported while the test goes
    // on.
    EXPECT_FALSE(file.isEmpty()) << picture.toStdString();
    std::cout << "screenshot: " << file.toStdString() << std::endl;
}

QString E2eTest::artifactName() const
{
    // Null outside a running test, so this is for SetUp() or later. Suite and test name are
    // joined, as in "BackgroundFetchEndToEnd_AFirstRunWithNothingStoredEnds", which gives each
    // test a picture folder of its own.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return QString::fromLatin1(test->test_suite_name()) + QLatin1Char('_') + QString::fromLatin1(test->name());
}

}  // namespace app::e2e
