/*
 * Gives each App test surroundings of its own: environment variables lead the standard folders
 * into a temporary root, and process-wide state is emptied before the test and again after it.
 * SetUp() prepares the folders, then the clock and the secure settings, and finally calls
 * resetProcessState(), which registers the context and those settings anew. Whatever a test
 * registers, readySettings() included, has to come after that, because the reset empties the
 * service locator. The variables are not restored at the end; the next SetUp() overwrites them.
 */
#include "harness/app_test_fixture.h"

#include "foundation/app_context.h"
#include "foundation/config_values.h"
#include "foundation/menu_lists.h"
#include "foundation/router.h"
#include "foundation/content_counters.h"
#include "foundation/file_preferences_store.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/secure_settings.h"
#include "foundation/session_links.h"
#include "foundation/startup_state.h"
#include "foundation/targeting.h"
#include "foundation/vpn_channel.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace app::testing {

void AppTestFixture::SetUp()
{
    ASSERT_TRUE(root_.isValid());
    qputenv("XDG_DATA_HOME", rootPath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", rootPath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", rootPath(QStringLiteral("cache")).toLocal8Bit());
    // Message ports listen here: tests running side by side never meet.
    const QString runtime = rootPath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // The XDG rules want the runtime folder open to its owner alone, and Qt checks this, so the
    // rights are set before the variable points there.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    setDownloadsFolder(rootPath(QStringLiteral("downloads")));
    clock_ = std::make_unique<FakeClock>();
    secure_ = std::make_shared<SecureSettings>(keychain_);
    // Comes last because it registers the secure settings made just above.
    resetProcessState();
}

// Only writes the entry that QStandardPaths reads from the config folder; the Downloads folder
// itself is not created. Truncating lets a second call within a test replace the first path, and
// the file is flushed when it closes at the end of the function.
void AppTestFixture::setDownloadsFolder(const QString& path)
{
    const QString config = rootPath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(config));
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
    dirs.write("XDG_DOWNLOAD_DIR=\"" + path.toLocal8Bit() + "\"\n");
}

void AppTestFixture::TearDown()
{
    // Registered services are let go while the clock still exists, in case one of them refers to
    // it.
    resetProcessState();
    clock_.reset();
}

void AppTestFixture::resetProcessState()
{
    ServiceLocator::instance().reset();
    ServiceLocator::instance().setAllowReassignment(false);
    AppContext::instance().reset();
    // A shared pointer with an empty owner: it points to the singleton but never deletes it,
    // however many copies come and go.
    appContext_ = std::shared_ptr<AppContext>(std::shared_ptr<AppContext>(), &AppContext::instance());
    ServiceLocator::instance().registerInstance(appContext_);
    ServiceLocator::instance().registerInstance(secure_);
    closeLoggers();
    clearReportedAttributes();
    contentCounters() = ContentCounters();
    resetStartupCompletion();
}

QString AppTestFixture::supportDirectory() const
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // QStandardPaths only names the folder, so it is created here for callers that write into it
    // at once.
    QDir().mkpath(path);
    return path;
}

std::shared_ptr<SettingsStore> AppTestFixture::readySettings()
{
    auto store = std::make_shared<SettingsStore>(
        std::make_shared<FilePreferencesStore>(rootPath(QStringLiteral("preferences.json"))));
    registerReady(store);
    return store;
}

DeviceInfo AppTestFixture::testDevice()
{
    DeviceInfo device;
    device.computerName = QStringLiteral("Test-Machine");
    device.model = QStringLiteral("MacBookPro18,1");
    device.systemGuid = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    // Repeats the three fields above under their raw keys; change both places together, or the
    // device contradicts itself.
    device.raw = {{"computerName", "Test-Machine"},
                  {"model", "MacBookPro18,1"},
                  {"systemGUID", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}};
    return device;
}

}  // namespace app::testing
