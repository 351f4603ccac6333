#pragma once

// The set-up of the end-to-end tests that connect for real, as root: Brask
// from a root-owned copy of build/bundle without the packet-tunnel
// extension (so the privileged helper runs the tunnel) under Xvfb, driven
// through xdotool; the backend in the client namespace with two free nodes,
// Singapore on hive.test (198.18.0.1:8443) and Japan on hive2.test (:8444);
// both hives and a web target (`target()`, 203.0.113.1:8080) in the server
// namespace.
//
// The test program runs in a private mount namespace whose /etc, /run,
// /var/lib and /usr/local are overlays: Brask installs and starts the real
// helper at its default paths there, and the engine's host changes land
// there, so the machine is left as it was. Teardown stops the helper through
// its pid file.

#include "e2e/brask_session.h"

#include "installer/helper_installation.h"

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace app::e2e {

class ConnectEndToEnd : public ::testing::Test {
protected:
    // `artifacts` names the screenshot folder build/test-artifacts/<artifacts>/.
    explicit ConnectEndToEnd(QString artifacts) : artifacts_(std::move(artifacts)) {}

    void SetUp() override;
    void TearDown() override;

    BraskSession& brask() const { return *session_; }
    QString helperLog() const;
    // The web target every node reaches, "203.0.113.1:8080".
    static QString target();

    // Launches Brask (an earlier run's probe document removed first, so that
    // only this run's widgets count) and waits for "Not connected".
    void launch();
    void press(const QString& name);
    // Presses the connect button until a press is heard ("connection_click"
    // logged once more): right after a start the page may still be replaced
    // by the start-up's own navigation, a press on a page made less than
    // 100 ms before is ignored, and the loads that follow a connection can
    // keep the road busy for a moment.
    // `answer`, when given, names a widget whose showing also counts as heard.
    void pressConnect(const QString& answer = QString());
    // The connect label reads `text` (an English translation).
    bool labelReads(const char* text, int limitMs = connectLimitMs) const;
    void picture(const QString& name);

    QString routes() const;
    std::vector<Json> hiveLog(const QString& name) const;
    // The relayed TCP streams a hive has served so far.
    std::vector<Json> tcpStreams(const QString& name) const;
    static std::string header(const Json& stream, const char* name);

    static constexpr int connectLimitMs = 120'000;

private:
    QString dataCopy() const { return scratch_.path() + QStringLiteral("/backend-data"); }
    QString copy() const { return QStringLiteral("/usr/local/brask-e2e"); }
    void writeBackendData();
    void startServers();
    void prepareClient();
    void copyBundle();

    QString artifacts_;
    QTemporaryDir scratch_;
    bool mounted_ = false;
    std::unique_ptr<BraskSession> session_;
    installer::HelperPaths helperPaths_;
    QProcess web_;
};

}  // namespace app::e2e
