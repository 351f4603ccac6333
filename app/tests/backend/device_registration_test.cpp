// Device registration against testing/backend over HTTPS: the type the
// stored and installed versions give, and what is stored afterwards.
#include "backend/backend_services.h"
#include "backend/device_registration.h"

#include "harness/app_test_fixture.h"
#include "loopback_backend.h"

#include "backend/api_client.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/secure_settings.h"
#include "foundation/digest.h"

namespace app {
namespace {

using testing::LoopbackBackend;
using testing::RecordingAnalytics;
using testing::TestCertificates;

// Registers a device with a chosen stored version text and a chosen installed version, then
// compares the request, the stored text and the analytics event. registerWith does the work: it
// sets the installed version, builds a client that trusts the test certificates, runs
// registerDevice and reads the sent type from the server's log. The server is shared by the tests,
// so SetUp resets it and registerWith clears its log before sending.
struct RegistrationBackend {
    TestCertificates certificates;
    // Declared after the certificates because its initialiser uses them; members are built in the
    // order of declaration.
    LoopbackBackend server{certificates, 1};
};

RegistrationBackend& registrationBackend()
{
    // Built on first use and kept until the process ends, so the tests share one server and one
    // set of certificates.
    static RegistrationBackend backend;
    return backend;
}

LoopbackBackend& backendServer()
{
    return registrationBackend().server;
}

class DeviceRegistrationTest : public testing::AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        backendServer().reset();
        settings = readySettings();
        registerReady(analyticsService);
        hosts->setCurrentHost(backendServer().https());
        hosts->setHubHosts({backendServer().https()});
    }

    // Registers with `version` and `build` installed; the "type" sent, or
    // "-" when the request carried none.
    std::string registerWith(const char* version, const char* build)
    {
        appContext()->setPackageInfo(
            {QString::fromLatin1(version), QString::fromLatin1(build), QStringLiteral("com.tamblor.app")});
        setUpAppContext(*secure_, testDevice());
        // The table test calls this repeatedly on one server; without clearing, the log would hold
        // more than the one request expected below.
        backendServer().server().clearRequestLog();
        ApiClient::Dependencies dependencies;
        dependencies.clock = clock_.get();
        addRegisteredFoundation(dependencies);
        dependencies.hosts = hosts;
        ApiClient client(std::move(dependencies));
        // The server's certificate comes from the test's own authority, so the HTTPS connection
        // would fail without this root.
        client.addTrustedRoots(registrationBackend().certificates.ca());
        // The outcome of the run is not checked here, so the helper also serves the refused
        // registration, where the type sent still matters.
        run(registerDevice(client,
                           {.appContext = appContext(),
                            .settings = [this] { return settings; },
                            .analytics = [this] { return analyticsService; }}));
        const auto log = backendServer().log("/api/v3/device/register");
        if (log.size() != 1)
            return "no request";
        const Json& params = log[0]["params"];
        EXPECT_EQ(params["bundleId"], "com.tamblor.app");
        // The device is identified by the MD5 of its system GUID in hex, not by the GUID itself.
        EXPECT_EQ(params["uuid"], md5Hex(appContext()->systemGuid().toUtf8()).toStdString());
        return params.contains("type") ? params["type"].get<std::string>() : "-";
    }

    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    // Wraps the recorder declared above it, so events sent through the service can be read from
    // `analytics`.
    std::shared_ptr<AnalyticsService> analyticsService = std::make_shared<AnalyticsService>(analytics);
    std::shared_ptr<StaticApiHosts> hosts = std::make_shared<StaticApiHosts>();
};

TEST_F(DeviceRegistrationTest, TheTypeFollowsStoredAndInstalledVersionsAndSuccessStoresTheNewText)
{
    struct Case {
        std::optional<QString> stored;
        const char* version;
        const char* build;
        std::string type;
        QString storedAfter;
        std::optional<QString> event;
    };
    const QString eventPrefix = QStringLiteral("first_open_hub_connected_");
    // The build number decides: 1.4.3+10 to 1.4.2+12 is an "update" although the version went
    // down. With an equal build, or a stored text without one, the request has no type and the
    // event ends in "null". An unchanged text still sends a request but no event.
    const Case cases[] = {
        {std::nullopt, "1.4.2", "57", "new", QStringLiteral("1.4.2+57"), eventPrefix + QStringLiteral("new")},
        {QStringLiteral("1.4.2+57"), "1.4.2", "58", "update", QStringLiteral("1.4.2+58"),
         eventPrefix + QStringLiteral("update")},
        {QStringLiteral("1.4.2+57"), "1.4.2", "57", "-", QStringLiteral("1.4.2+57"), std::nullopt},
        {QStringLiteral("1.4.3+12"), "1.4.2", "12", "-", QStringLiteral("1.4.2+12"),
         eventPrefix + QStringLiteral("null")},
        {QStringLiteral("1.4.3+10"), "1.4.2", "12", "update", QStringLiteral("1.4.2+12"),
         eventPrefix + QStringLiteral("update")},
        {QStringLiteral("1.4.2"), "1.4.2", "9", "-", QStringLiteral("1.4.2+9"), eventPrefix + QStringLiteral("null")},
    };
    for (const Case& testCase : cases) {
        const std::string name = testCase.stored.value_or(QStringLiteral("none")).toStdString() + " -> "
            + testCase.version + "+" + testCase.build;
        if (testCase.stored)
            settings->setString(QStringLiteral("version"), *testCase.stored);
        else
            settings->remove(QStringLiteral("version"));
        analytics->events.clear();
        EXPECT_EQ(registerWith(testCase.version, testCase.build), testCase.type) << name;
        EXPECT_EQ(settings->getString(QStringLiteral("version")), testCase.storedAfter) << name;
        // Stops before the event is read by index if the count is off.
        ASSERT_EQ(analytics->events.size(), testCase.event ? 1u : 0u) << name;
        if (testCase.event) {
            EXPECT_EQ(analytics->events[0].first, *testCase.event) << name;
        }
    }
}

// The type is sent as usual, but after the 500 neither the stored text nor the events change. The
// next start compares with 1.4.1+3 again and can repeat the update.
TEST_F(DeviceRegistrationTest, AFailedRegistrationLeavesTheStoredTextForTheNextStart)
{
    settings->setString(QStringLiteral("version"), QStringLiteral("1.4.1+3"));
    backend::Override refused;
    refused.status = 500;
    // Queued before registerWith, which clears just the request log and leaves the override in
    // place.
    backendServer().server().pushOverride("/api/v3/device/register", refused);
    EXPECT_EQ(registerWith("1.4.2", "57"), "update");
    EXPECT_EQ(settings->getString(QStringLiteral("version")), QStringLiteral("1.4.1+3"));
    EXPECT_TRUE(analytics->events.empty());
}

}  // namespace
}  // namespace app
