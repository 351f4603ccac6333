/*
 * Runs the whole service registration and checks what is then in the locator, in the settings and
 * in the log file. Order is checked in two ways: by the markers that the registration writes to
 * logs.txt, and by steps that note which services they find when they run. The last test registers
 * twice in one process, where the settings store has to be reloaded and not replaced.
 */
#include "foundation/service_registration.h"

#include "foundation/analytics_service.h"
#include "foundation/fetch_registry.h"
#include "foundation/file_preferences_store.h"
#include "foundation/package_info.h"
#include "foundation/secure_settings.h"
#include "foundation/startup_state.h"

#include "harness/app_test_fixture.h"

#include <QFile>

namespace app::testing {
namespace {

class ServiceRegistrationTest : public AppTestFixture {
protected:
    QString logText() const
    {
        QFile file(supportDirectory() + QStringLiteral("/logs.txt"));
        // A file that cannot be opened fails the test but does not stop it; the text is then empty
        // and the markers are reported as missing too.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    }

    static void expectInOrder(const QString& text, const QStringList& markers)
    {
        qsizetype from = 0;
        for (const QString& marker : markers) {
            // The escape character that follows a marker in the log is part of the search, so a
            // marker that is merely the beginning of a longer one does not match.
            const qsizetype at = text.indexOf(QStringLiteral("💡 ") + marker + QLatin1Char('\x1b'), from);
            EXPECT_GE(at, 0) << "missing or out of order: " << marker.toStdString();
            // The next search starts from the marker just found. A missing one leaves the position
            // alone, so the rest are still checked.
            if (at >= 0)
                from = at;
        }
    }
};

TEST_F(ServiceRegistrationTest, RegistersEveryServiceInOrderWithItsMarkers)
{
    ServiceRegistrations registrations;
    registrations.progress = std::make_shared<StartupProgress>();
    // Passed without a move, so registrations still holds the progress object when its value is
    // read below.
    run(registerServices(registrations));

    auto& locator = ServiceLocator::instance();
    EXPECT_TRUE(locator.isReadyNow<SettingsStore>());
    EXPECT_TRUE(locator.isReadyNow<PackageInfo>());
    EXPECT_TRUE(locator.isReadyNow<FetchRegistry>());
    EXPECT_TRUE(locator.isReadyNow<AnalyticsService>());
    EXPECT_TRUE(locator.isReadyNow<MessagingService>());
    EXPECT_TRUE(locator.isReadyNow<AppSecureAccount>());
    EXPECT_EQ(locator.get<SecureSettings>()->options().accountName, QStringLiteral("brask_app_config_service"));
    EXPECT_EQ(locator.get<MessagingService>()->token(), QString());
    EXPECT_EQ(registrations.progress->value(), 9.0);
    EXPECT_EQ(AppSupportDirectory().path(), supportDirectory()) << "where the logs were written";

    expectInOrder(logText(),
                  {QStringLiteral("----------PROD LOGS----------"), QStringLiteral("SDpgc"), QStringLiteral("RSc"),
                   QStringLiteral("ir PS"), QStringLiteral("ir PI"), QStringLiteral("ir A"), QStringLiteral("ir FSS"),
                   QStringLiteral("ir NRA"), QStringLiteral("Iarc")});
    // Marks the reload of an existing settings store, which the test with two runs expects; a
    // first run must not write it.
    EXPECT_FALSE(logText().contains(QStringLiteral("Ir:S")));
}

// The VPN controller's step runs among the foundation's services, the other
// steps after all of them, in the order they were given.
TEST_F(ServiceRegistrationTest, TheGivenStepsRunAtTheirPlaces)
{
    QStringList ran;
    // Builds a step that records its name along with those of the two services already registered.
    // The result shows where the step ran: "vpn after analytics" alone places it between analytics
    // and messaging.
    const auto step = [&ran](const char* name) {
        return [&ran, name](ServiceLocator& locator) {
            QString entry = QString::fromLatin1(name);
            if (locator.isRegistered<AnalyticsService>())
                entry += QStringLiteral(" after analytics");
            if (locator.isRegistered<MessagingService>())
                entry += QStringLiteral(" after messaging");
            ran.append(entry);
        };
    };
    ServiceRegistrations registrations;
    registrations.vpnController = step("vpn");
    registrations.steps = {step("backend"), step("top sites")};
    run(registerServices(std::move(registrations)));
    EXPECT_EQ(
        ran,
        (QStringList{QStringLiteral("vpn after analytics"), QStringLiteral("backend after analytics after messaging"),
                     QStringLiteral("top sites after analytics after messaging")}));
}

TEST_F(ServiceRegistrationTest, ASecondRunReloadsTheSameSettingsStore)
{
    run(registerServices());
    const auto first = ServiceLocator::instance().get<SettingsStore>();
    // Changes the preferences file through a separate object, so the registered store can learn of
    // the new language only by reading the file again.
    FilePreferencesStore(FilePreferencesStore::defaultPath()).set(QStringLiteral("langCode"), "zh_hans");

    run(registerServices());
    // Compares pointers: code that kept the store from the first run goes on using the current
    // one.
    EXPECT_EQ(ServiceLocator::instance().get<SettingsStore>(), first);
    EXPECT_EQ(first->getString(QStringLiteral("langCode")), QStringLiteral("zh_hans"));
    // The log holds both runs. The first Iarc closes the first run, and the markers after it, up
    // to the second Iarc, belong to the second.
    expectInOrder(logText(),
                  {QStringLiteral("Iarc"), QStringLiteral("SDpgc"), QStringLiteral("Ir:S"), QStringLiteral("Irc:S"),
                   QStringLiteral("RSc"), QStringLiteral("Iarc")});
}

}  // namespace
}  // namespace app::testing
