/*
 * Prepares the surroundings of a backend test and gives it a ready API client. SetUp registers the
 * services first and then wires the client to them, with callbacks that read the fixture's members
 * at call time, so a test can change the locale, configuration values or stamp handler afterwards.
 * waitUntil and events then let it observe the outcome.
 */
#include "backend_fixture.h"

#include "backend/backend_services.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/secure_settings.h"
#include "foundation/locale_model.h"

namespace app::testing {

void BackendFixture::SetUp()
{
    AppTestFixture::SetUp();
    // Ends the old clock before the new one is built; the assignment alone would let both exist
    // for a moment.
    clock_.reset();
    clock_ = std::make_unique<FakeClock>(QDateTime(QDate(2026, 12, 10), QTime(9, 0), Qt::UTC));
    backend().reset();
    settings = readySettings();
    arrangeHealthyBackend(*hosts, testDevice(), *secure_);
    analytics = std::make_shared<AnalyticsService>(analyticsClient);
    registerReady(analytics);
    ApiClient::Dependencies dependencies;
    dependencies.clock = clock_.get();
    // Comes before the assignments below, so that the fixture's own values replace any set here.
    addRegisteredFoundation(dependencies);
    dependencies.hosts = hosts;
    // The capture copies the registered provider before the assignment replaces it, so the
    // fallback does not call itself.
    dependencies.locale = [this, registered = dependencies.locale]() -> const LocaleModel* {
        return requestLocale ? requestLocale.get() : registered();
    };
    dependencies.configValue = [this](const QString& key) { return configValue(configValues, key); };
    dependencies.refreshConfigByServerStamp = [this] {
        if (onNewerConfigStamp)
            onNewerConfigStamp();
    };
    client = std::make_shared<ApiClient>(std::move(dependencies));
    client->addTrustedRoots(backend().ca());
    client->setRetryBaseDelay(std::chrono::milliseconds(5));
}

void BackendFixture::TearDown()
{
    // The client goes first, since its callbacks hold this fixture and it was given a plain
    // pointer to the clock.
    client.reset();
    requestLocale.reset();
    AppTestFixture::TearDown();
}

bool BackendFixture::waitUntil(const std::function<bool()>& done, int limitMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QTimer limit;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    limit.setSingleShot(true);
    limit.start(limitMs);
    loop.exec();
    // Asked once more after the loop, so a condition that comes true right at the limit still
    // counts.
    return done();
}

std::vector<Json> BackendFixture::events(const QString& name) const
{
    std::vector<Json> found;
    for (const auto& [event, parameters] : analyticsClient->events)
        if (event == name)
            found.push_back(parameters);
    return found;
}

}  // namespace app::testing
