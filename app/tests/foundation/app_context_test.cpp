/*
 * Checks which identity and reporting values setUpAppContext derives from the secure store, the
 * device description, the settings and the package data. The results are read through
 * AppContext::instance(), one object shared by the whole process, so each test runs the set-up
 * again to get fresh values. The same set-up also hands default parameters to the registered
 * analytics service, which the fixture keeps at hand for inspection. Settings, analytics and
 * package data are registered in SetUp, before a test builds the context.
 */
#include "foundation/app_context.h"

#include "foundation/analytics_service.h"
#include "foundation/file_analytics_client.h"
#include "foundation/secure_settings.h"
#include "foundation/startup_state.h"
#include "foundation/vpn_channel.h"

#include "harness/app_test_fixture.h"
#include "machine/fake_machine_kind.h"

#include "foundation/locale_model.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSysInfo>

namespace app::testing {
namespace {

// Works out the expected id with Qt alone, so the expectation does not come from the code under
// test. The result is the MD5 of the UTF-8 bytes as 32 lower-case hex digits.
QString independentMd5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Keeps the settings store and the analytics service as members, because tests change the one and
// read back what set-up put into the other.
class AppContextTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        settings_ = readySettings();
        analytics_ = std::make_shared<AnalyticsService>(std::make_shared<FileAnalyticsClient>(
            AnalyticsClientOptions::forBundle(QString()), rootPath(QStringLiteral("events.jsonl"))));
        // The registered instance is the one held in analytics_, so whatever set-up stores through
        // the registry shows up in analytics_->defaultParameters().
        registerReady(analytics_);
        registerReady(std::make_shared<PackageInfo>(
            PackageInfo{QStringLiteral("2.3.4"), QStringLiteral("234"), QStringLiteral("com.tamblor.app")}));
    }

    // The context reads this store on demand: a value changed after set-up is seen without running
    // set-up again.
    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<AnalyticsService> analytics_;
};

TEST_F(AppContextTest, DeviceIdComesFromTheKeychainThenTheSystemIdentifier)
{
    const QString guid = *testDevice().systemGuid;
    // A stored id is used as it stands, without hashing. An empty or absent one gives way to the
    // MD5 of the system GUID, so both of those cases expect the same id. The absent case comes
    // last on purpose: the check after the loop would then find any id that set-up had saved.
    const struct {
        const char* name;
        std::optional<QString> stored;
        QString expected;
    } cases[] = {
        {"stored id", QStringLiteral("stored-device-id"), QStringLiteral("stored-device-id")},
        {"empty stored id counts as missing", QString(), independentMd5(guid)},
        {"no stored id", std::nullopt, independentMd5(guid)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        secure_->write(QStringLiteral("deviceID"), testCase.stored);
        setUpAppContext(*secure_, testDevice());
        EXPECT_EQ(AppContext::instance().deviceId(), testCase.expected);
    }
    EXPECT_EQ(secure_->read(QStringLiteral("deviceID")), std::nullopt) << "the id is only read, never written";
}

TEST_F(AppContextTest, WithoutASystemIdentifierEveryStartMakesANewRandomId)
{
    DeviceInfo device = testDevice();
    // With neither a stored id nor a GUID there is nothing stable to derive the id from, so set-up
    // has to make one up.
    device.systemGuid.reset();
    setUpAppContext(*secure_, device);
    const QString first = AppContext::instance().deviceId();
    setUpAppContext(*secure_, device);
    const QString second = AppContext::instance().deviceId();
    EXPECT_EQ(first.size(), 32);
    // A random id has the same shape as a hashed one. The size check adds something to the
    // pattern, since $ alone would also accept a trailing newline.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(first).hasMatch());
    // Differing ids also show that the first one was not kept anywhere for the second set-up to
    // find.
    EXPECT_NE(first, second);
    EXPECT_EQ(AppContext::instance().systemGuid(), QString());
}

TEST_F(AppContextTest, ContextValuesFollowSettingsAndPackage)
{
    setUpAppContext(*secure_, testDevice());
    AppContext& context = AppContext::instance();
    // Before any setting is written, both the app and the source come out as "brask".
    EXPECT_EQ(context.appId(), QStringLiteral("brask"));
    EXPECT_EQ(context.sourceId(), QStringLiteral("brask"));
    // Written after set-up and read through the same reference: the getters must look at the
    // settings at call time, not at a copy taken during set-up.
    settings_->setString(QStringLiteral("app"), QStringLiteral("kiv"));
    settings_->setString(QStringLiteral("resetSource"), QStringLiteral("partner"));
    settings_->setString(QStringLiteral("resetChannel"), QStringLiteral("store"));
    EXPECT_EQ(context.appId(), QStringLiteral("kiv"));
    EXPECT_EQ(context.sourceId(), QStringLiteral("partner"));
    EXPECT_EQ(context.channel(), QStringLiteral("store"));
    // A source set on the context wins over the "resetSource" setting, which still holds "partner"
    // here.
    context.setSourceId(QStringLiteral("clipboard"));
    EXPECT_EQ(context.sourceId(), QStringLiteral("clipboard"));
    EXPECT_EQ(context.version(), QStringLiteral("2.3.4"));
    EXPECT_EQ(context.buildNumber(), QStringLiteral("234"));
    EXPECT_EQ(context.deviceName(), QStringLiteral("Test-Machine"));
    EXPECT_EQ(context.deviceModelName(), QStringLiteral("MacBookPro18,1"));
    EXPECT_EQ(modelNameOf(QStringLiteral("iPhone14,2")), QStringLiteral("iPhone 13 Pro"));
    EXPECT_EQ(modelNameOf(QStringLiteral("x86_64")), QStringLiteral("Simulator"));
}

TEST_F(AppContextTest, TheMachineKindIsTheRegisteredOneUnlessTheOverrideFixesIt)
{
    // The pointer is converted to the interface type first, so that registerReady sees a
    // MachineKind and not the fake's own type. The fake reports a machine that is not physical,
    // with code "3".
    registerReady(std::shared_ptr<machine::MachineKind>(
        std::make_shared<machine::FakeMachineKind>(machine::MachineFacts{false, "3"})));
    // "physical" yields code "0", and "vm:1" yields a machine that is not physical with the code
    // after the colon. "virtual" has neither form, so it is ignored and the registered kind's "3"
    // stands.
    const struct {
        const char* name;
        const char* fixed;  // BRASK_MACHINE_KIND, none when null
        bool physical;
        const char* code;
    } cases[] = {
        {"the registered kind", nullptr, false, "3"},
        {"fixed physical", "physical", true, "0"},
        {"fixed to another hypervisor", "vm:1", false, "1"},
        {"a malformed override", "virtual", false, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment belongs to the process, so a case without an override has to clear what
        // an earlier case left. This happens before set-up so that the new context takes it into
        // account.
        if (c.fixed)
            qputenv("BRASK_MACHINE_KIND", c.fixed);
        else
            qunsetenv("BRASK_MACHINE_KIND");
        setUpAppContext(*secure_, testDevice());
        EXPECT_EQ(AppContext::instance().isPhysicalDevice(), c.physical);
        EXPECT_EQ(AppContext::instance().vmTypeCode(), QString::fromLatin1(c.code));
        EXPECT_EQ(defaultAnalyticsParameters({})["is_physical_device"], c.physical ? 1 : 0);
    }
    // Keeps the last override from reaching later tests. The EXPECT checks above do not end the
    // test on failure, so this line is still reached.
    qunsetenv("BRASK_MACHINE_KIND");
}

TEST_F(AppContextTest, DefaultAnalyticsParameters)
{
    // The facts begin with the global mode flag and two country codes. Equal codes (jp, jp) give
    // no "country_manual", while jp and us give "us", the second one. The clipboard source is null
    // when the source is "brask" in any letter case, and otherwise keeps its spelling, as in
    // "Partner".
    const struct {
        const char* name;
        QString source;
        ConnectionFacts facts;
        Json clipboardSource;
        std::optional<std::string> countryManual;
    } cases[] = {
        {"brask source in any case",
         QStringLiteral("BRASK"),
         {true, QStringLiteral("jp"), QStringLiteral("jp"), false},
         nullptr,
         std::nullopt},
        {"other source",
         QStringLiteral("Partner"),
         {false, QStringLiteral("jp"), QStringLiteral("us"), false},
         "Partner",
         "us"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Set before set-up: the source lives in the shared context and is still there when the
        // parameters are built.
        AppContext::instance().setSourceId(testCase.source);
        setUpAppContext(*secure_, testDevice(), testCase.facts);
        const Json parameters = defaultAnalyticsParameters(testCase.facts);
        std::vector<std::string> keys;
        for (const auto& [key, value] : parameters.items())
            keys.push_back(key);
        // Vectors compare element by element, so the parameters must have exactly these keys and
        // also come in this order.
        std::vector<std::string> expectedKeys = {
            "app",    "version",      "build",      "source",      "channel",          "platform",
            "device", "device_model", "os_version", "global_mode", "clipboard_source", "is_physical_device",
            "country"};
        if (testCase.countryManual)
            expectedKeys.push_back("country_manual");
        EXPECT_EQ(keys, expectedKeys);
        // Stays "brask" even when the context's source is "Partner"; that value appears only under
        // "clipboard_source".
        EXPECT_EQ(parameters["source"], "brask");
        EXPECT_EQ(parameters["platform"], "macos");
        EXPECT_EQ(parameters["is_physical_device"], AppContext::instance().isPhysicalDevice() ? 1 : 0);
        EXPECT_EQ(parameters["global_mode"], testCase.facts.globalMode);
        EXPECT_EQ(parameters["clipboard_source"], testCase.clipboardSource);
        EXPECT_EQ(parameters["device"], AppContext::instance().deviceId().toStdString());
        if (testCase.countryManual) {
            EXPECT_EQ(parameters["country_manual"], *testCase.countryManual);
        }
        EXPECT_EQ(reportedAttributes()["device"], parameters["device"]);
        // The service holds the global mode as the number 1 or 0, whereas the parameters above
        // carry it as a boolean.
        EXPECT_EQ(analytics_->defaultParameters()["global_mode"], testCase.facts.globalMode ? 1 : 0);
    }
}

TEST_F(AppContextTest, TestHubIsTheHostSettingUnlessTheHostIsAHub)
{
    settings_->setString(QStringLiteral("host"), QStringLiteral("https://api.test"));
    // The last fact says whether the host is a hub. With false, "test_hub" is the host setting;
    // with true, it is null in the defaults and the key is absent from the reported attributes.
    setUpAppContext(*secure_, testDevice(), {false, {}, {}, false});
    EXPECT_EQ(analytics_->defaultParameters()["test_hub"], "https://api.test");
    setUpAppContext(*secure_, testDevice(), {false, {}, {}, true});
    EXPECT_EQ(analytics_->defaultParameters()["test_hub"], nullptr);
    EXPECT_FALSE(reportedAttributes().contains("test_hub"));
}

TEST_F(AppContextTest, InitTellsTheHostWhoIsAskingInLowerCase)
{
    auto channel = std::make_shared<FakeHostChannel>();
    setUpAppContext(*secure_, testDevice());
    const auto progress = std::make_shared<StartupProgress>();
    run(sendInitToHost(channel, progress));

    // An ASSERT, because the next check reads the first recorded call and must not run on an empty
    // list.
    ASSERT_EQ(channel->methods(), QStringList{QStringLiteral("init")});
    // Values are lower-cased on their way out: "Test-Machine" becomes "test-machine" and
    // "MacBookPro18,1" becomes "macbookpro18,1". The system version is asked of Qt at run time, so
    // the expectation holds on whichever release runs the test.
    EXPECT_EQ(channel->calls()[0].arguments,
              (Json{{"app", "brask"},
                    {"device_name", "test-machine"},
                    {"device_brand", "apple"},
                    {"device_model", "macbookpro18,1"},
                    {"device_os_version", QSysInfo::productVersion().toLower().toStdString()}}));
    EXPECT_EQ(progress->value(), 26.0);
}

}  // namespace
}  // namespace app::testing
