// The version page's administrator tools in the built program (the
// end-to-end harness, see brask_session.h), for the ledger's admin bob:
// the three panels, the DNS speed test against testing/dns-responder on the
// configured resolver's address in the client namespace (answering, then
// silent), the local port check with the HTTP proxy port listening, the
// needle test of a fallback document, and the change of API server and app
// source, refused for an unknown app and carried out on the backend's second
// listener. The responder's control port stands in for the engine's HTTP
// proxy on 127.0.0.1:9876.
#include "e2e/brask_session.h"

#include "dns_responder.h"

#include "app_config.h"

#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;

// Runs `make` with the calling thread inside the network namespace `name`,
// then moves it back: sockets keep the namespace they were made in.
template <typename Make>
auto insideNamespace(const QString& name, Make make)
{
    const int original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + name.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = original >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    auto made = entered ? make() : decltype(make())();
    if (entered)
        ::setns(original, CLONE_NEWNET);
    for (const int fd : {original, target})
        if (fd >= 0)
            ::close(fd);
    return made;
}

Json bobRecord()
{
    const Json account = {{"app", "brask"},
                          {"uid", "1002"},
                          {"name", "bob"},
                          {"email", "bob@example.org"},
                          {"access", {{"type", "vip"}}},
                          {"roles", "admin, tester"},
                          {"flow_infinite", "true"}};
    const Json data = {{"status", "ok"},
                       {"token", {{"token", "test-token-bob-0002"}, {"id", 4201}}},
                       {"user", account},
                       {"tokens", Json::array()}};
    return {{"data", data},   {"token", "test-token-bob-0002"},
            {"app", "brask"}, {"uid", "1002"},
            {"name", "bob"},  {"email", "bob@example.org"},
            {"type", "vip"},  {"roles", Json::array({"admin", "tester"})}};
}

class AdminToolsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for the network namespaces";
        session_ = std::make_unique<BraskSession>(QStringLiteral("admin_tools"));
        session_->addBackendArguments({QStringLiteral("--https-port"), QStringLiteral("0")});
        ASSERT_NO_FATAL_FAILURE(session_->setUp());
        const Json https = session_->backendPorts().value("https", Json::array());
        ASSERT_EQ(https.size(), 2u) << session_->backendPorts().dump();
        secondPort_ = https[1].get<int>();
        ASSERT_EQ(
            session_->runInClient({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
                                   resolver() + QStringLiteral("/32"), QStringLiteral("dev"), QStringLiteral("lo")}),
            0);
        // The resolver on port 53, its control port standing in for the
        // engine's HTTP proxy on 127.0.0.1:9876 (SOCKS5 1234 stays closed).
        responder_ = insideNamespace(session_->clientNamespace(), [this] {
            return std::make_unique<dns_test::DnsResponder>(resolver().toStdString(), 53,
                                                            dns_test::DnsResponder::Mode::answer,
                                                            std::chrono::milliseconds(5), std::uint16_t{9876});
        });
        ASSERT_TRUE(responder_ && responder_->ok() && responder_->controlPort() == 9876);
        responder_->startThread();
    }

    void TearDown() override
    {
        session_.reset();
        responder_.reset();
    }

    static QString resolver() { return QString::fromLatin1(app::config::dnsTestResolver); }
    BraskSession& brask() { return *session_; }
    QString secondHost() const { return QStringLiteral("https://127.0.0.1:") + QString::number(secondPort_); }

    void keep(const QString& picture)
    {
        const QString file = brask().screenshot(picture);
        EXPECT_FALSE(file.isEmpty()) << picture.toStdString();
        std::cout << "screenshot: " << file.toStdString() << std::endl;
    }

    // The entry, scrolled into the version page first. The page, not the
    // window, bounds what shows: the shell's tab bar lies below it, and a
    // click on a button hidden behind the bar lands on a tab.
    std::optional<ProbeEntry> reveal(const QString& name)
    {
        return brask().reveal(ProbeMatch::named(name), {QStringLiteral("about")}, QMargins(0, 80, 0, 20));
    }

    bool press(const QString& name)
    {
        const auto entry = reveal(name);
        return entry && brask().click(*entry);
    }

    // The field holds `text` once the probe shows it there: typed again
    // when a click or a key was lost on a loaded machine.
    bool fill(const QString& name, const QString& text)
    {
        ProbeMatch filled = ProbeMatch::named(name);
        filled.text = text;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (press(name) && brask().key(QStringLiteral("ctrl+a")) && brask().key(QStringLiteral("BackSpace"))
                && (text.isEmpty() || brask().type(text)) && brask().waitFor(filled, 5'000))
                return true;
        }
        return false;
    }

    bool closeDialog()
    {
        const auto dismiss = brask().waitFor(ProbeMatch::named(QStringLiteral("popup_dismiss_button")));
        return dismiss && brask().click(*dismiss)
            && brask().waitUntilGone(ProbeMatch::named(QStringLiteral("popup_dismiss_button")));
    }

    std::unique_ptr<BraskSession> session_;
    std::unique_ptr<dns_test::DnsResponder> responder_;
    int secondPort_ = 0;
};

TEST_F(AdminToolsEndToEnd, TheAdminsToolsTestResolveCheckAndSwitchTheSource)
{
    BraskSession& b = brask();
    b.queueOverride("/api/v3/ping", {{"delay_ms", 5000}, {"port", b.messagePort()}});
    b.seedPreferences({{"privacyPolicyAgreed", true}});
    b.seedSecure(QStringLiteral("user"), QString::fromStdString(bobRecord().dump()));
    ASSERT_NO_FATAL_FAILURE(b.launch());
    ASSERT_TRUE(b.waitFor(ProbeMatch::named(QStringLiteral("home")))) << b.probeDump();

    // 1. The three panels on the version page.
    ASSERT_EQ(b.launchAgain({QStringLiteral("brask://app/open/about")}), 0);
    for (const char* name : {"diagnostics_page", "dns_test_page", "port_check_button"})
        ASSERT_TRUE(b.waitFor(ProbeMatch::named(QString::fromLatin1(name)))) << name << b.probeDump();
    keep(QStringLiteral("about_panels"));

    // 2. Five answers; then, with the resolver silent, the time-out message.
    ASSERT_TRUE(press(QStringLiteral("dns_fast_test_btn")));
    const auto successful = b.waitFor(ProbeMatch::named(QStringLiteral("dns_value_dns_fast_test_successful")), 60'000);
    ASSERT_TRUE(successful) << b.probeDump();
    EXPECT_EQ(successful->text, QStringLiteral("5"));
    EXPECT_EQ(responder_->queries(), 5);
    responder_->setMode(dns_test::DnsResponder::Mode::silent);
    ASSERT_TRUE(press(QStringLiteral("dns_fast_test_btn")));
    EXPECT_TRUE(b.waitFor(ProbeMatch::withText(QStringLiteral("The DNS server did not answer in time.")), 60'000))
        << b.probeDump();

    // 3. The port check.
    ASSERT_TRUE(press(QStringLiteral("port_check_button"))) << b.probeDump();
    const auto report = b.waitFor(ProbeMatch::named(QStringLiteral("port_check_report")));
    ASSERT_TRUE(report) << b.probeDump();
    EXPECT_EQ(report->text, QStringLiteral("1234: closed\n9876: OPEN"));
    ASSERT_TRUE(closeDialog());

    // 4. The needle test of a fallback document lists its hosts.
    ASSERT_TRUE(fill(QStringLiteral("needle_url"), b.httpsHost() + QStringLiteral("/needle/notes.html")));
    ASSERT_TRUE(press(QStringLiteral("get_needle_domain")));
    ASSERT_TRUE(b.waitFor(ProbeMatch::named(QStringLiteral("needle_host")))) << b.probeDump();
    QStringList hosts;
    for (const ProbeEntry& entry : b.probeEntries())
        if (entry.name == QStringLiteral("needle_host"))
            hosts << entry.text;
    EXPECT_EQ(hosts,
              QStringList({b.httpsHost(), QStringLiteral("tcp://127.0.0.1:") + QString::number(b.messagePort())}));
    ASSERT_TRUE(closeDialog());

    // 5. An app the backend does not know: refused, nothing kept, and the
    // Brask theme (the one with the shell's tab bar) stays.
    ASSERT_TRUE(fill(QStringLiteral("brain_app"), QStringLiteral("nosuchapp")));
    ASSERT_TRUE(press(QStringLiteral("brain_change")));
    EXPECT_TRUE(b.waitFor(ProbeMatch::withText(QStringLiteral("App source not accepted")))) << b.probeDump();
    EXPECT_FALSE(b.preferences().contains("app"));
    EXPECT_TRUE(b.waitFor(ProbeMatch::named(QStringLiteral("shell_tabs")), 1000));
    ASSERT_TRUE(closeDialog());

    // 6. The second listener and the app "kivrun". The switch has fetched
    // the configuration before it reports "Change complete": the request is
    // looked for among those made since the press.
    const size_t pingsBefore = b.requests("/api/v3/ping").size();
    ASSERT_TRUE(fill(QStringLiteral("brain_url"), secondHost())) << b.probeDump();
    ASSERT_TRUE(fill(QStringLiteral("brain_app"), QStringLiteral("kivrun"))) << b.probeDump();
    const size_t requestMark = b.requestLog().size();
    ASSERT_TRUE(press(QStringLiteral("brain_change")));
    ASSERT_TRUE(b.waitFor(ProbeMatch::withText(QStringLiteral("Change complete")))) << b.probeDump();
    const auto onSecond = [this](const Json& request) { return request.value("port", 0) == secondPort_; };
    std::string configurations;
    bool fetched = false;
    const std::vector<Json> sincePress = b.requestLog();
    for (size_t index = requestMark; index < sincePress.size(); ++index) {
        const Json& request = sincePress[index];
        if (request.value("path", std::string()) != "/api/v3/configurations")
            continue;
        configurations += request.dump() + "\n";
        fetched = fetched || (onSecond(request) && request["params"].value("app", std::string()) == "kivrun");
    }
    ASSERT_TRUE(fetched) << "configurations since the press:\n" << configurations;
    const std::vector<Json> pings = b.requests("/api/v3/ping");
    ASSERT_GT(pings.size(), pingsBefore);
    EXPECT_TRUE(onSecond(pings[pingsBefore])) << pings[pingsBefore].dump();
    // On that listener the ping comes before the reload's configurations.
    std::vector<std::string> onSecondListener;
    for (const Json& request : b.requestLog())
        if (onSecond(request))
            onSecondListener.push_back(request.value("path", std::string()));
    ASSERT_FALSE(onSecondListener.empty());
    EXPECT_EQ(onSecondListener.front(), "/api/v3/ping");
    const Json preferences = b.preferences();
    EXPECT_EQ(preferences.value("host", std::string()), secondHost().toStdString());
    EXPECT_EQ(preferences.value("app", std::string()), "kivrun");
    EXPECT_TRUE(b.waitFor(ProbeMatch::named(QStringLiteral("home"))));
    EXPECT_TRUE(b.waitUntilGone(ProbeMatch::named(QStringLiteral("shell_tabs")))) << b.probeDump();
    keep(QStringLiteral("switched_home"));
    const Json stored = b.secureJson(QStringLiteral("user"), QStringLiteral("kivrun"));
    EXPECT_EQ(stored.value("name", Json()).dump(), "\"bob\"") << stored.dump();
}

}  // namespace
