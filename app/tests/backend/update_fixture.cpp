/*
 * Answers the self-update's dialogs from a script and builds the update service around them. SetUp
 * fills the dependencies with fake screens, clock, timer and channel before it makes the service
 * from them, and TearDown releases the service first. The fake screens write each step to one
 * list, which the tests compare with the expected order. The download dialog runs a real
 * UpdateDownload until it may be closed.
 */
#include "update_fixture.h"

#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"

#include <QCoreApplication>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace app::testing {

QCoro::Task<std::optional<bool>> FakeUpdateScreens::showUpdatePrompt(QString text, bool forced)
{
    record(forced ? QStringLiteral("prompt forced") : QStringLiteral("prompt"));
    promptTexts.append(text);
    // The step is recorded before the throw, so a prompt that fails still appears in steps.
    if (promptThrows)
        throw std::runtime_error("the prompt could not be shown");
    if (holdPrompts)
        co_await QCoro::sleepFor(std::chrono::hours(24));
    std::optional<bool> answer;
    // An empty script leaves the answer at std::nullopt, the same as a prompt closed without a
    // choice.
    if (!promptAnswers.empty()) {
        answer = promptAnswers.front();
        promptAnswers.pop_front();
    }
    co_return answer;
}

QCoro::Task<> FakeUpdateScreens::showDownloadDialog(std::shared_ptr<UpdateDownload> download)
{
    record(QStringLiteral("download"));
    lastDownload = download;
    // Connected before begin(), so that the first change is not missed. The lambda holds a raw
    // pointer because a shared one, stored in the object's own connection, would keep the download
    // alive for good.
    QObject::connect(download.get(), &UpdateDownload::changed, download.get(),
                     [this, raw = download.get()] { progressSeen.append(raw->progress()); });
    download->begin();
    download->afterFirstFrame();
    // Polled: a task that ends inside a signal's resumption frees the
    // awaiter while QCoro still uses it.
    while (!download->canDismiss())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    record(download->messageKey().value_or(QStringLiteral("closed")));
}

void UpdateFixture::SetUp()
{
    BackendFixture::SetUp();
    AppModels::instance().reset();
    AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
    timer = std::make_shared<FakeDelayTimer>(*clock_);
    ConfigHooks configHooks;
    configHooks.settings = [this] { return settings; };
    config = std::make_shared<ConfigService>(client, hostLists, std::move(configHooks));
    setAppVersion(QStringLiteral("1.0.0"));
    dependencies.config = config;
    dependencies.settings = settings;
    dependencies.clock = clock_.get();
    dependencies.analytics = [this] { return analytics; };
    dependencies.channel = channel;
    dependencies.screens = screens;
    dependencies.timer = timer;
    dependencies.trustedRoots = [this] { return client->trustedRoots(); };
    dependencies.downloadsFolder = [this] { return rootPath(QStringLiteral("Downloads")); };
    dependencies.language = [] { return AppContext::instance().languageCode(); };
    dependencies.openLink = [this](const QString& link, const QString& event) {
        openedLinks.append(event + " " + link);
    };
    updates = std::make_unique<UpdateService>(dependencies);
}

void UpdateFixture::TearDown()
{
    // The service goes first, while the configuration, the models and the backend it works with
    // still exist.
    updates.reset();
    config.reset();
    AppModels::instance().reset();
    BackendFixture::TearDown();
}

void UpdateFixture::applyConfig(const Json& appUpdate, const Json& entries)
{
    const Json response{{"status", "ok"}, {"config", entries}, {"app_update", appUpdate}};
    config->applyConfig(response, AppContext::instance().languageCode(), false, std::nullopt);
}

void UpdateFixture::setAppVersion(const QString& version)
{
    PackageInfo package;
    package.version = version;
    package.buildNumber = QStringLiteral("1");
    package.bundleId = QStringLiteral("com.tamblor.desktop");
    AppContext::instance().setPackageInfo(package);
}

void UpdateFixture::settle()
{
    // Handling one event can queue another, hence several turns. processEvents does not wait, so a
    // delay on a real timer that is not yet due stays pending.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
}

}  // namespace app::testing
