// The whole start-up of the built program: build/bundle/Brask with the real
// libApp.so, on a real X server, against testing/backend as a process. The
// backend and Brask share a network namespace of the test's own, so that the
// backend can take the fixed loopback ports of the App's built-in host list
// without meeting any other test; Brask trusts the test CA through a copy of
// the system's root folder mounted over /etc/ssl/certs in a mount namespace
// of its own. The X server stays outside: Brask reaches it over its socket
// file, and the test takes the screenshot from outside too.
#include "foundation/app_context.h"
#include "foundation/file_secure_storage.h"
#include "foundation/json.h"
#include "foundation/secure_settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>

namespace {

using app::Json;

constexpr int startLimitMs = 20'000;
// The whole run to the first screen: host discovery, the loads, a delayed
// answer. A bound against a hang, not a timing check.
constexpr int firstScreenLimitMs = 60'000;
// The App's own limit for each start-up request is 5 s; the configuration
// answers this much later, close under it.
constexpr int configurationDelayMs = 3500;
constexpr int messagePingDelayMs = 5000;
constexpr int windowWidth = 420;
constexpr int windowHeight = 720;

const std::string pingPath = "/api/v3/ping";
const std::string configurationPath = "/api/v3/configurations";
const std::string translationsPath = "/api/v3/translations";
const std::string registrationPath = "/api/v3/device/register";

Json readJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

// Runs `words` to its end; its exit code, or -1 when it did not end normally.
int runProgram(const QStringList& words, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(output ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    process.start(words.first(), words.mid(1));
    if (!process.waitForFinished(startLimitMs) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitCode();
}

// Polls `done` every 100 ms, at most `limitMs`.
bool waitFor(const std::function<bool()>& done, int limitMs)
{
    for (int waited = 0; waited < limitMs; waited += 100) {
        if (done())
            return true;
        QThread::msleep(100);
    }
    return done();
}

// Starts a program that ends with the test program, also when a time-out
// kills the test before its clean-up runs.
void startChild(QProcess& program, const QStringList& words)
{
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    program.start(words.first(), words.mid(1));
}

// Ends a program that is still running: SIGTERM, then SIGKILL when it does
// not end within 5 s.
void stop(QProcess& program)
{
    if (program.state() == QProcess::NotRunning)
        return;
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}

// The loopback ports of the App's built-in hub hosts that the backend takes:
// the HTTPS host on 127.0.0.1 with its own port, and the message host.
struct HubPorts {
    int https = 0;
    int message = 0;
};

HubPorts builtInHubPorts()
{
    HubPorts ports;
    const Json config = readJsonFile(QStringLiteral(BACKEND_CONFIG_FILE));
    for (const auto& host : config.value("default_hub_hosts", Json::array())) {
        const QUrl url(QString::fromStdString(host.get<std::string>()));
        if (url.host() != QLatin1String("127.0.0.1") || url.port() <= 0)
            continue;
        (url.scheme() == QLatin1String("https") ? ports.https : ports.message) = url.port();
    }
    return ports;
}

// One top-level window of the X server as "xwininfo -tree" lists it: its
// id, its title and its size.
struct XWindow {
    QString id;
    QString name;
    int width = 0;
    int height = 0;
};

class StartupEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a network namespace";
        ASSERT_TRUE(folders_.isValid());
        name_ = QStringLiteral("su") + QString::number(::getpid() % 100000);
        ASSERT_EQ(runProgram({QStringLiteral(BRASK_NETNS_PAIR), QStringLiteral("up"), name_}), 0);
        namespaceUp_ = true;
        makeCertificates();
        startBackend();
        startDisplay();
    }

    void TearDown() override
    {
        for (QProcess* program : {&brask_, &backend_, &display_})
            stop(*program);
        if (namespaceUp_)
            runProgram({QStringLiteral(BRASK_NETNS_PAIR), QStringLiteral("down"), name_});
    }

    QString path(const QString& name) const { return folders_.filePath(name); }
    // The program's data folder is named after the program.
    QString dataFolder() const { return path(QStringLiteral("data/Brask")); }

    QStringList inNamespace(const QStringList& words) const
    {
        return QStringList{QStringLiteral(BRASK_NETNS_PAIR), QStringLiteral("c"), name_} + words;
    }

    // The test CA and a server certificate for 127.0.0.1 and localhost; a
    // copy of the system's root folder with the test CA added under its name
    // and under its hash link, as the system's own roots are kept.
    void makeCertificates()
    {
        const QString pki = path(QStringLiteral("pki"));
        ASSERT_EQ(std::system(("MAKE_CERTS_KEY=ec " BACKEND_MAKE_CERTS " " + pki.toStdString()
                               + " 127.0.0.1 localhost >/dev/null")
                                  .c_str()),
                  0);
        const QString roots = path(QStringLiteral("roots"));
        ASSERT_TRUE(QDir().mkpath(roots));
        ASSERT_EQ(runProgram({QStringLiteral("cp"), QStringLiteral("-a"), QStringLiteral("/etc/ssl/certs/."), roots}),
                  0);
        const QString ca = pki + QStringLiteral("/ca.crt");
        ASSERT_TRUE(QFile::copy(ca, roots + QStringLiteral("/brask-test-ca.pem")));
        QByteArray hash;
        ASSERT_EQ(runProgram({QStringLiteral("openssl"), QStringLiteral("x509"), QStringLiteral("-hash"),
                              QStringLiteral("-noout"), QStringLiteral("-in"), ca},
                             &hash),
                  0);
        ASSERT_TRUE(QFile::link(QStringLiteral("brask-test-ca.pem"),
                                roots + QLatin1Char('/') + QString::fromLatin1(hash.trimmed()) + QStringLiteral(".0")));
    }

    void startBackend()
    {
        hub_ = builtInHubPorts();
        ASSERT_GT(hub_.https, 0);
        ASSERT_GT(hub_.message, 0);
        const QString ports = path(QStringLiteral("ports.json"));
        backend_.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList words = inNamespace(
            {QStringLiteral(BACKEND_PROGRAM), QStringLiteral("--cert"), path(QStringLiteral("pki/server.crt")),
             QStringLiteral("--key"), path(QStringLiteral("pki/server.key")), QStringLiteral("--https-port"),
             QString::number(hub_.https), QStringLiteral("--message-port"), QString::number(hub_.message),
             QStringLiteral("--control-port"), QStringLiteral("0"), QStringLiteral("--request-log"),
             path(QStringLiteral("requests.jsonl")), QStringLiteral("--ports-file"), ports});
        startChild(backend_, words);
        ASSERT_TRUE(waitFor([&] { return QFile::exists(ports) || backend_.state() == QProcess::NotRunning; },
                            startLimitMs));
        controlPort_ = readJsonFile(ports).value("control", 0);
        ASSERT_GT(controlPort_, 0) << "the backend did not start";
    }

    // Xvfb on a display number it chooses itself and writes to its output.
    void startDisplay()
    {
        startChild(display_, {QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QStringLiteral("1"),
                              QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(display_.waitForStarted(startLimitMs)) << "Xvfb does not start";
        ASSERT_TRUE(waitFor(
            [&] {
                display_.waitForReadyRead(100);
                displayName_ += QString::fromLatin1(display_.readAllStandardOutput());
                return displayName_.endsWith(QLatin1Char('\n')) || display_.state() == QProcess::NotRunning;
            },
            startLimitMs));
        displayName_ = QLatin1Char(':') + displayName_.trimmed();
        ASSERT_NE(displayName_, QStringLiteral(":")) << "Xvfb gave no display number";
    }

    // Queues one answer of the backend for `requestPath` (control-port form).
    void queueOverride(const std::string& requestPath, const Json& answer)
    {
        const QString url = QStringLiteral("http://127.0.0.1:") + QString::number(controlPort_)
                            + QStringLiteral("/overrides?path=")
                            + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(requestPath)));
        ASSERT_EQ(runProgram(inNamespace({QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("-o"),
                                          QStringLiteral("/dev/null"), QStringLiteral("--data-binary"),
                                          QString::fromStdString(answer.dump()), url})),
                  0)
            << requestPath;
    }

    // The settings the program finds at its start.
    void seedPreferences(const Json& values)
    {
        ASSERT_TRUE(QDir().mkpath(dataFolder()));
        QFile file(dataFolder() + QStringLiteral("/preferences.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(values.dump()));
    }

    // Brask in the namespace, /etc/ssl/certs replaced by the roots with the
    // test CA, private data, configuration, cache and runtime folders, on
    // the test's X server.
    void startBrask()
    {
        const QString runtime = path(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), displayName_);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        brask_.setProcessEnvironment(environment);
        brask_.setProcessChannelMode(QProcess::ForwardedChannels);
        // Each step execs the next, so the process started here is Brask itself.
        const QStringList words = inNamespace(
            {QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("--propagation"),
             QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("mount --bind \"$0\" /etc/ssl/certs && exec \"$@\""),
             path(QStringLiteral("roots")), QStringLiteral(BRASK_BUNDLE_DIR "/Brask"), QStringLiteral("--lang=en")});
        startChild(brask_, words);
        ASSERT_TRUE(brask_.waitForStarted(startLimitMs));
    }

    QString dataFile(const QString& name) const
    {
        QFile file(dataFolder() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Waits until the data file `name` holds `needle` (or Brask has ended);
    // gives what the file held last.
    QString waitForDataFile(const QString& name, const QString& needle, int limitMs = firstScreenLimitMs)
    {
        QString text;
        waitFor(
            [&] {
                text = dataFile(name);
                return text.contains(needle) || brask_.state() == QProcess::NotRunning;
            },
            limitMs);
        return text;
    }

    // Every JSON line of a file, in order.
    static std::vector<Json> jsonLines(const QString& text)
    {
        std::vector<Json> lines;
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines.push_back(Json::parse(line.toStdString(), nullptr, false));
        return lines;
    }

    std::vector<Json> requestsOf(const std::string& requestPath) const
    {
        QFile file(path(QStringLiteral("requests.jsonl")));
        std::vector<Json> found;
        if (!file.open(QIODevice::ReadOnly))
            return found;
        for (Json& line : jsonLines(QString::fromUtf8(file.readAll())))
            if (line.value("path", std::string()) == requestPath)
                found.push_back(std::move(line));
        return found;
    }

    std::vector<Json> analyticsEvents(const std::string& name) const
    {
        std::vector<Json> found;
        for (Json& event : jsonLines(dataFile(QStringLiteral("analytics_events.jsonl"))))
            if (event.value("name", std::string()) == name)
                found.push_back(std::move(event));
        return found;
    }

    // Brask's main window: the largest top-level window of its class.
    std::optional<XWindow> braskWindow() const
    {
        QByteArray tree;
        if (runProgram({QStringLiteral("xwininfo"), QStringLiteral("-display"), displayName_, QStringLiteral("-root"),
                        QStringLiteral("-tree")},
                       &tree)
            != 0)
            return std::nullopt;
        static const QRegularExpression line(
            QStringLiteral("^\\s*(0x[0-9a-f]+) \"(.*)\": \\(\"[^\"]*\" \"Brask\"\\)\\s+(\\d+)x(\\d+)"),
            QRegularExpression::MultilineOption);
        std::optional<XWindow> largest;
        for (auto match = line.globalMatch(QString::fromUtf8(tree)); match.hasNext();) {
            const auto found = match.next();
            XWindow window{found.captured(1), found.captured(2), found.captured(3).toInt(), found.captured(4).toInt()};
            if (!largest || window.width * window.height > largest->width * largest->height)
                largest = window;
        }
        return largest;
    }

    // Saves the window's picture as `name`.png under build/test-artifacts
    // and gives its path; the file is kept after the run. The picture is
    // taken in the run's own folder and renamed into place, so that a run
    // beside this one never sees a half-written file.
    QString screenshot(const XWindow& window, const QString& name) const
    {
        const QString folder = QStringLiteral(BRASK_TEST_ARTIFACTS_DIR "/startup_e2e");
        QDir().mkpath(folder);
        const QString taken = path(name + QStringLiteral(".png"));
        if (runProgram({QStringLiteral("import"), QStringLiteral("-display"), displayName_, QStringLiteral("-window"),
                        window.id, taken})
            != 0)
            return QString();
        const QString placing = folder + QLatin1Char('/') + name + QLatin1Char('.') + QString::number(::getpid());
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QFile::copy(taken, placing) || std::rename(qPrintable(placing), qPrintable(file)) != 0)
            return QString();
        return file;
    }

    // Width, height and number of distinct colours of a picture.
    static QStringList pictureFacts(const QString& file)
    {
        QByteArray facts;
        runProgram({QStringLiteral("identify"), QStringLiteral("-format"), QStringLiteral("%w %h %k"), file}, &facts);
        return QString::fromLatin1(facts).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }

    // The value the App stored under `key` in its keychain stand-in,
    // deciphered as the App reads it.
    Json storedSecureJson(const QString& key) const
    {
        app::FileSecureStorage storage(dataFolder() + QStringLiteral("/keychain"));
        const auto stored = storage.read(
            app::SecureStorageOptions::forApp(QString::fromLatin1(app::builtInAppId)).accountName, key);
        if (!stored)
            return Json();
        return Json::parse(app::SettingsCipher::builtIn().decrypt(QString::fromStdString(*stored)).toStdString(),
                           nullptr, false);
    }

    QTemporaryDir folders_;
    QString name_;
    bool namespaceUp_ = false;
    HubPorts hub_;
    int controlPort_ = 0;
    QString displayName_;
    QProcess backend_;
    QProcess display_;
    QProcess brask_;
};

// A request of the log that came over HTTPS to `port`, signed: its TLS
// handshake passed the App's check of the server certificate.
bool answeredOverHttps(const Json& request, int port)
{
    return request.value("port", 0) == port && request.value("transport", std::string()) != "kiv"
           && request.value("signature", std::string()) == "ok";
}

TEST_F(StartupEndToEnd, ReachesTheFirstScreenWithAHealthyHostAndTheRemoteDataLoaded)
{
    // The English table with a name of the app of its own, which the window
    // title shows once the App has loaded the table.
    Json table = readJsonFile(QStringLiteral(BACKEND_DATA_DIR "/translations/en.json"));
    ASSERT_TRUE(table.is_object());
    const std::string loadedName = "Brask (loaded table)";
    table["app_name_" + std::string(app::builtInAppId)] = loadedName;
    queueOverride(translationsPath, {{"data", table}});
    queueOverride(configurationPath, {{"delay_ms", configurationDelayMs}});
    // The message host answers its first heartbeat late, so that discovery
    // chooses the HTTPS host, which the App reaches over TLS with the test CA.
    queueOverride(pingPath, {{"delay_ms", messagePingDelayMs}, {"port", hub_.message}});
    seedPreferences({{"privacyPolicyAgreed", true}});
    startBrask();

    const QString log = waitForDataFile(QStringLiteral("logs.txt"), QStringLiteral("Go to screen "));
    if (!log.contains(QStringLiteral("Go to screen "))) {
        if (const auto window = braskWindow())
            std::cout << "screenshot: " << screenshot(*window, QStringLiteral("stopped_start")).toStdString()
                      << std::endl;
    }
    ASSERT_TRUE(log.contains(QStringLiteral("Go to screen "))) << log.right(4000).toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("error_app_init")));

    std::optional<XWindow> window;
    const bool titled = waitFor(
        [&] {
            window = braskWindow();
            return window && window->name == QString::fromStdString(loadedName);
        },
        firstScreenLimitMs);
    ASSERT_TRUE(window) << "no window of Brask on " << displayName_.toStdString();
    EXPECT_TRUE(titled) << "the window title is " << window->name.toStdString();
    EXPECT_EQ(window->width, windowWidth);
    EXPECT_EQ(window->height, windowHeight);

    const QString picture = screenshot(*window, QStringLiteral("first_screen"));
    ASSERT_FALSE(picture.isEmpty());
    std::cout << "screenshot: " << picture.toStdString() << std::endl;
    RecordProperty("screenshot", picture.toStdString());
    // The run's own copy: a run beside this one may have replaced the kept file.
    const QStringList facts = pictureFacts(path(QStringLiteral("first_screen.png")));
    ASSERT_EQ(facts.size(), 3) << facts.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(facts[0].toInt(), windowWidth);
    EXPECT_EQ(facts[1].toInt(), windowHeight);
    EXPECT_GT(facts[2].toInt(), 1) << "the picture is of one colour";

    // Discovery made the HTTPS host current once it had answered the
    // heartbeat; every load went there.
    const QString httpsHost = QStringLiteral("https://127.0.0.1:") + QString::number(hub_.https);
    const auto chosen = analyticsEvents("chosen_domain");
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen.front()["parameters"].value("host", std::string()), httpsHost.toStdString());
    const auto pings = requestsOf(pingPath);
    EXPECT_TRUE(std::any_of(pings.begin(), pings.end(),
                            [&](const Json& ping) { return answeredOverHttps(ping, hub_.https); }))
        << "no heartbeat reached the HTTPS host";
    for (const std::string& requestPath : {configurationPath, translationsPath, registrationPath}) {
        const auto requests = requestsOf(requestPath);
        ASSERT_FALSE(requests.empty()) << requestPath << " never reached the backend";
        EXPECT_TRUE(answeredOverHttps(requests.front(), hub_.https)) << requests.front().dump();
        EXPECT_EQ(requests.front()["params"].value("platform", std::string()), "macos") << requestPath;
    }
    EXPECT_TRUE(requestsOf(configurationPath).front().value("overridden", false)) << "the delayed answer";

    // The App took the delayed configuration: its saved copy holds the
    // backend's entries.
    const Json served = readJsonFile(QStringLiteral(BACKEND_DATA_DIR "/configuration.json"))["config"];
    const Json saved = storedSecureJson(QStringLiteral("serverConfig"));
    for (const char* key : {"welcome_text", "official_web_domain"})
        EXPECT_EQ(saved.value("config", Json::object()).value(key, Json()), served[key]) << key << ": " << saved.dump();

    // The registration was answered: the App stored the registered version
    // and build and reported the first registration.
    const Json info = readJsonFile(QStringLiteral(BRASK_BUNDLE_DIR "/Resources/Info.json"));
    const std::string registered
        = info.value("CFBundleShortVersionString", std::string()) + "+" + info.value("CFBundleVersion", std::string());
    const auto storedVersion = [&] {
        return readJsonFile(dataFolder() + QStringLiteral("/preferences.json")).value("version", std::string());
    };
    EXPECT_TRUE(waitFor([&] { return storedVersion() == registered; }, startLimitMs))
        << dataFile(QStringLiteral("preferences.json")).toStdString();
    EXPECT_FALSE(analyticsEvents("first_open_hub_connected_new").empty());
}

}  // namespace
