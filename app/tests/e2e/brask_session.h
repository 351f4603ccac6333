#pragma once

// The end-to-end harness: the built program as a person meets it.
//
// A `BraskSession` runs build/bundle/Brask with the real libApp.so on an X
// server of its own (Xvfb), against testing/backend as a process, and on
// request testing/hive. Brask and the backend share the client namespace of
// a network-namespace pair the session makes (testing/netns/netns-pair), so
// the backend can take the fixed loopback ports of the App's built-in host
// list without meeting any other test; hive runs in the server namespace at
// `hiveAddress()`, which the client namespace reaches over the pair's link.
// Brask trusts the session's test CA through a copy of the system's root
// folder mounted over /etc/ssl/certs in a mount namespace of its own, so
// the App's ordinary trust of the system roots is what is tested.
//
// The App runs with BRASK_UI_PROBE: it writes every visible widget's
// objectName, text and screen rectangle to a file (foundation/widgets/
// ui_probe.h), which `waitFor` reads. Clicks and typing go through xdotool
// at the probe's rectangles, as a person's would. Screenshots are kept under
// build/test-artifacts/<name>/. The backend's request log, the App's
// settings, keychain, log and analytics files are all readable.
//
// Every wait is for a condition (a probe entry, a log line, a request), never
// a fixed sleep; the limits only bound a hang. The set-up and launch calls
// assert with gtest, so call them through ASSERT_NO_FATAL_FAILURE. Needs
// root (namespaces); `E2eTest` skips without it. With BRASK_E2E_KEEP set,
// the run's folder (probe document, request log, the App's data) is kept
// and its path printed.
//
// Example:
//
//   class AccountEndToEnd : public app::e2e::E2eTest {};
//
//   TEST_F(AccountEndToEnd, SignsIn)
//   {
//       session().queueOverride("/api/v3/configurations", {{"delay_ms", 500}});
//       ASSERT_NO_FATAL_FAILURE(session().launch());
//       const auto menu = session().waitFor(app::e2e::ProbeMatch::named("menu_button"));
//       ASSERT_TRUE(menu) << session().probeDump();
//       ASSERT_TRUE(session().click(*menu));
//       const auto field = session().waitFor(app::e2e::ProbeMatch::named("login_name_field"));
//       ASSERT_TRUE(field && session().click(*field) && session().type("user@example.org"));
//       session().screenshot("login_typed");
//       EXPECT_TRUE(session().waitForRequest("/api/v3/login"));
//       EXPECT_EQ(session().preferences().value("langCode", ""), "en");
//       EXPECT_EQ(session().launchAgain({"brask://app/open/faq"}), 0);
//   }

#include "foundation/json.h"

#include <QColor>
#include <QHash>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app::e2e {

// A bound against a hang for every wait: start-up through host discovery,
// the loads and a delayed answer on a loaded machine.
inline constexpr int defaultWaitMs = 60'000;

// One widget of the UI probe's document.
struct ProbeEntry {
    QString name;
    QString className;
    QString text;
    QRect rect;  // screen coordinates
    bool enabled = true;
    std::optional<bool> checked;
    bool focus = false;

    QPoint centre() const { return rect.center(); }
    static ProbeEntry fromJson(const Json& entry);
};

// What a wait looks for; every field that is set must hold.
struct ProbeMatch {
    QString name;  // the objectName, exactly
    QString text;  // the text, exactly
    QString textContains;  // a part of the text
    bool enabledOnly = false;

    static ProbeMatch named(QString name) { return {std::move(name), {}, {}, false}; }
    static ProbeMatch withText(QString text) { return {{}, std::move(text), {}, false}; }
    static ProbeMatch containing(QString part) { return {{}, {}, std::move(part), false}; }
    bool matches(const ProbeEntry& entry) const;
    std::string describe() const;
};

// A top-level window of the X server.
struct XWindow {
    QString id;
    QString name;
    int width = 0;
    int height = 0;
};

class BraskSession {
public:
    // `name` names the artifact folder build/test-artifacts/<name>/.
    explicit BraskSession(QString name);
    ~BraskSession();
    BraskSession(const BraskSession&) = delete;
    BraskSession& operator=(const BraskSession&) = delete;

    // Before setUp: further arguments of the backend ("--downloads DIR").
    void addBackendArguments(const QStringList& arguments) { backendArguments_ += arguments; }
    // Before a launch: the bundle whose Brask runs (build/bundle by
    // default), and a variable of Brask's environment.
    void setBundle(const QString& folder) { bundle_ = folder; }
    void setBraskVariable(const QString& name, const QString& value) { braskVariables_.insert(name, value); }

    // The namespaces, the test CA, the backend and the X server.
    void setUp();
    // hive in the server namespace, with a certificate for hiveAddress().
    void startHive();
    // A further hive named `name` ("hive.test", "hive2.test" and
    // "sg1.hive.test" have certificates) on hiveAddress():`port`, with a state file (answering
    // `state` to GET /system/state), a log and a control socket of its own.
    void startNamedHive(const QString& name, int port, const Json& state = Json::object());
    QString namedHiveLog(const QString& name) const { return path(name + QStringLiteral(".jsonl")); }
    // One command on the named hive's control socket ("refuse on"); its answer.
    QString controlHive(const QString& name, const QString& command) const;

    // The backend's answers: one queued answer for a path (control-port
    // form: {"data", "error", "status", "delay_ms", "drop", "port", ...}),
    // and configuration entries laid over its data from now on
    // ({"config": {...}, "by_language": {"en": {...}}}), as a newer version.
    void queueOverride(const std::string& requestPath, const Json& answer);
    void patchConfiguration(const Json& patch);
    // Lays the backend's stored configuration variant `name` over the same
    // way (testing/backend/data/configuration_variants.json).
    void useConfigurationVariant(const QString& name);
    // The plan of the backend's account `uid` ends `seconds` from now.
    void setPlanEnd(const QString& uid, qint64 seconds);
    // The verification codes the backend sent to `contact` (its outbox:
    // {"contact", "flow", "kind", "code", "time"} maps, oldest first), and
    // its whole ledger; an empty value when the control port did not answer.
    Json outbox(const QString& contact) const;
    Json ledger() const;
    // A GET on the backend's control port ("/cards"); its JSON answer, an
    // empty value when the port did not answer.
    Json controlGet(const QString& pathAndQuery) const;
    // Sets the backend's clock `seconds` ahead of the real one.
    void setBackendClockOffset(int seconds);

    // Before launch.
    void seedPreferences(const Json& values);
    // The backend's data holds a guided tour of the home screen for users
    // who are not signed in; unless a test asks to meet it, it counts as
    // seen (the preference "tours") from the first launch on, so that it
    // does not cover the home screen of tests about something else.
    void showHomeTour() { homeTourSeen_ = false; }
    // A keychain value, enciphered as the App writes it.
    void seedSecure(const QString& key, const QString& text);

    // Brask with `arguments` (default "--lang=en"); returns once it started.
    void launch(QStringList arguments = {QStringLiteral("--lang=en")});
    // A second Brask with `arguments` (a "brask://" link, say), which hands
    // them to the running one and ends; its exit code, -1 when it hung.
    int launchAgain(const QStringList& arguments);
    bool isRunning() const;
    void stopBrask();

    // The UI probe.
    std::vector<ProbeEntry> probeEntries() const;
    std::optional<ProbeEntry> waitFor(const ProbeMatch& match, int limitMs = defaultWaitMs) const;
    // Waits until no entry matches; false when one still does at the limit.
    bool waitUntilGone(const ProbeMatch& match, int limitMs = defaultWaitMs) const;
    // The last document, for failure messages; once Brask has ended, with
    // how it ended.
    std::string probeDump() const;
    // "Brask is running", or its exit code or the signal that ended it.
    std::string braskEnding() const;
    // The App's lifecycle state as the probe saw it last: "resumed",
    // "inactive", "hidden", "paused"; empty before the App watches it.
    QString applicationState() const;
    bool waitForApplicationState(const QString& state, int limitMs = defaultWaitMs) const;

    // Input through xdotool: a left click at the entry's centre, text typed
    // into the focused widget, a key by its X name ("Return", "ctrl+a").
    bool click(const ProbeEntry& entry);
    // A click on the dimmed barrier of the open modal overlay, at its
    // corner beside any panel: it closes a dialog that a click outside
    // dismisses. False without an overlay.
    bool clickOverlayBarrier();
    // Mouse-wheel steps over the entry's centre: down for positive `steps`.
    bool scroll(const ProbeEntry& at, int steps);
    // The entry of `target` once its centre lies inside the first shown of
    // the entries named `areas` (less `margins`), scrolling with the wheel
    // over that area until it does: a page's scroll area, not the window,
    // bounds what shows, and a click on an entry hidden under the shell's
    // tab bar lands on a tab. The entry as it is when none of the areas is
    // shown, the last one seen when it never comes inside; none without it.
    std::optional<ProbeEntry> reveal(const ProbeMatch& target, const QStringList& areas, const QMargins& margins = {});
    bool type(const QString& text);
    // `text` typed into the field of `field` once the probe shows it holding
    // the keyboard, clicked (revealed in `areas` first) until it does: typed
    // anywhere else, a blank would press the focused button. False when it
    // never takes the focus.
    bool typeInto(const ProbeMatch& field, const QString& text, const QStringList& areas = {});
    bool key(const QString& name);
    // The window hidden and shown again: the App goes to the background and
    // comes back to the foreground.
    bool sendToBackground();
    bool bringToForeground();

    // Brask's main window and a picture of it as build/test-artifacts/
    // <name>/<picture>.png (its path; empty when it could not be taken).
    std::optional<XWindow> window() const;
    QString screenshot(const QString& picture);
    // The colour of one screen pixel now; an invalid colour when no picture could be taken.
    QColor screenPixel(const QPoint& at) const;
    // The run's own copy of the last picture of that name (the kept file may
    // be replaced by a run beside this one).
    QString ownScreenshot(const QString& picture) const { return path(picture + QStringLiteral(".png")); }

    // The backend's request log, all of it or one path's requests.
    std::vector<Json> requestLog() const;
    std::vector<Json> requests(const std::string& requestPath) const;
    // Waits for a request of `requestPath` for which `accept` holds.
    std::optional<Json> waitForRequest(const std::string& requestPath,
                                       const std::function<bool(const Json&)>& accept = {},
                                       int limitMs = defaultWaitMs) const;

    // The App's own files.
    QString dataFolder() const { return path(QStringLiteral("data/Brask")); }
    QString dataFile(const QString& name) const;
    // Waits until the data file holds `needle` (or Brask ended); what it held last.
    QString waitForDataFile(const QString& name, const QString& needle, int limitMs = defaultWaitMs) const;
    Json preferences() const;
    // A keychain value, deciphered as the App reads it, from the secure
    // account of `appId`.
    Json secureJson(const QString& key, const QString& appId = QStringLiteral("brask")) const;
    // The same value as its text; nothing when the keychain holds none.
    std::optional<QString> secureText(const QString& key, const QString& appId = QStringLiteral("brask")) const;
    std::vector<Json> analyticsEvents(const std::string& name) const;

    // Runs a program in the client namespace (where Brask and the backend
    // are) to its end; its exit code, -1 when it hung.
    int runInClient(const QStringList& words, QByteArray* output = nullptr) const;
    // The same in the server namespace (where hive runs); and the words that
    // start a program there, for one that runs beside the test.
    int runInServer(const QStringList& words, QByteArray* output = nullptr) const;
    QStringList serverCommand(const QStringList& words) const { return inServer(words); }

    // Where things are.
    int httpsPort() const { return httpsPort_; }
    int messagePort() const { return messagePort_; }
    QString httpsHost() const { return QStringLiteral("https://127.0.0.1:") + QString::number(httpsPort_); }
    QString hiveAddress() const { return QStringLiteral("198.18.0.1"); }
    // The client namespace's name under /run/netns.
    QString clientNamespace() const { return namespace_ + QStringLiteral("-c"); }
    // The backend's bound ports as it wrote them ({"https": [...], ...}).
    Json backendPorts() const { return readJsonFile(path(QStringLiteral("ports.json"))); }
    int hivePort() const { return hivePort_; }
    QString hiveLog() const { return path(QStringLiteral("hive.jsonl")); }
    // What hive answers to GET /system/state; "{}" unless written before startHive().
    QString hiveStateFile() const { return path(QStringLiteral("hive-state.json")); }
    // The test CA every server certificate of the session is signed by.
    QString caCertificate() const { return path(QStringLiteral("pki/ca.crt")); }
    QString displayName() const { return displayName_; }
    QString artifactFolder() const;
    QString path(const QString& name) const { return folders_.filePath(name); }

    // A JSON file's value; an empty map when it is missing or malformed.
    static Json readJsonFile(const QString& path);
    // The JSON maps of a text of lines (a half-written last line is left out).
    static std::vector<Json> jsonLines(const QString& text);

private:
    QStringList inClient(const QStringList& words) const;
    QStringList inServer(const QStringList& words) const;
    void makeCertificates();
    void startBackend();
    void startDisplay();
    QProcessEnvironment braskEnvironment() const;
    QStringList braskWords(const QStringList& arguments) const;
    bool xdotool(const QStringList& words, QByteArray* output = nullptr) const;

    QString name_;
    QTemporaryDir folders_;
    QString namespace_;
    bool namespaceUp_ = false;
    int httpsPort_ = 0;
    int messagePort_ = 0;
    int controlPort_ = 0;
    int hivePort_ = 0;
    QString displayName_;
    QStringList backendArguments_;
    QString bundle_;
    QHash<QString, QString> braskVariables_;
    bool homeTourSeen_ = true;
    // Mutable: finding out whether a program has ended reads its state.
    mutable QProcess backend_;
    mutable QProcess hive_;
    mutable QProcess display_;
    mutable QProcess brask_;
    std::vector<std::unique_ptr<QProcess>> namedHives_;
};

// alice's record as the App keeps it in the keychain stand-in ("user"), with
// the session testing/backend knows.
extern const char* const aliceRecord;

// A gtest fixture with a session set up, named after the test
// ("<suite>.<test>" gives the artifact folder <suite>_<test>); skips without root.
class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    BraskSession& session() { return *session_; }
    // The artifact folder's name; by default the test's own.
    virtual QString artifactName() const;
    // What a test gives the session before its set-up (backend arguments).
    virtual void beforeSetUp(BraskSession&) {}

    // Clicks the enabled widget of that name once it shows; false (and a
    // failure with the probe's document) when it never does.
    bool press(const QString& name);
    // Presses `name` until `shown` shows: a row of a page just made can move
    // while its images load, so a click at its first rectangle may miss.
    bool pressUntil(const QString& name, const QString& shown);
    // Presses the widget of that name and types `text` into it.
    bool typeInto(const QString& name, const QString& text);
    // A screenshot kept under the artifact folder, its path printed.
    void keep(const QString& picture);

private:
    std::unique_ptr<BraskSession> session_;
};

// Moves the test program into a private mount namespace in which each of
// `targets` ("/run", "/etc", ...) is an overlay whose writes land in a tmpfs
// mounted at `scratch`: whatever the test and its children (an installed
// helper, an engine changing the host) write there is gone with it. Asserts
// with gtest; call it through ASSERT_NO_FATAL_FAILURE. `leavePrivateMounts`
// unmounts them again, so that `scratch` can be removed.
void enterPrivateMounts(const QString& scratch, const QStringList& targets);
void leavePrivateMounts(const QString& scratch, const QStringList& targets);

// Polls `done` every 100 ms, at most `limitMs`; its last answer.
bool waitUntil(const std::function<bool()>& done, int limitMs);
// Runs `words` to its end; its exit code, -1 when it did not end normally.
int runProgram(const QStringList& words, QByteArray* output = nullptr, int limitMs = 20'000);
// A file's whole text (UTF-8); empty when it cannot be read.
QString readTextFile(const QString& path);
// `bytes` as a file's whole content; false when that fails.
bool writeWholeFile(const QString& path, const QByteArray& bytes);

}  // namespace app::e2e
