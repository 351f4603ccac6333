/*
 * Answers the start-up page's requests for remote data by passing each one to a backend service or
 * to a loader installed later. Configuration, translations and device registration use the objects
 * given to the constructor. The node list and the accesses need their setters called first,
 * otherwise the load logs a line and ends normally. The configuration refresh turns a reported
 * outcome back into an exception, but only for a time-out.
 */
#include "backend/backend_startup_data.h"

#include "backend/api_client.h"
#include "backend/api_exception.h"
#include "backend/api_result.h"
#include "backend/config_service.h"
#include "backend/device_registration.h"
#include "backend/locale_translations.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/json.h"

namespace app {

namespace {

void logNotBuilt(const QString& what)
{
    appLog(QStringLiteral("start-up: ") + what + QStringLiteral(" skipped, its subsystem is not part of this build"));
}

}  // namespace

bool isTimeout(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        // An exception_ptr can only be examined by throwing it again. Another type, such as
        // MessageException, lands in the catch-all and is no time-out.
        std::rethrow_exception(error);
    } catch (const ApiException& exception) {
        // The time-outs of HTTPS, of the message transport's connection and
        // of its wait for a decoding worker; the HTTP client's own
        // time-out counts as a connection failure.
        return exception.failure().timedOut();
    } catch (...) {
        return false;
    }
}

BackendStartupData::BackendStartupData(std::shared_ptr<ApiClient> client, std::shared_ptr<ConfigService> config,
                                       std::shared_ptr<LocaleTranslations> translations, const LocaleModel& locale,
                                       Services services)
    : client_(std::move(client)), config_(std::move(config)), translations_(std::move(translations)), locale_(locale),
      services_(std::move(services))
{}

void BackendStartupData::applyConfig(const Json& config)
{
    // Notifications are not waited for, so applyConfig returns no task here and ignoring its
    // result loses nothing.
    config_->applyConfig(config, locale_.language(), false, std::nullopt);
}

QCoro::Task<> BackendStartupData::refreshConfig(std::chrono::milliseconds limit)
{
    RefreshConfigOptions options;
    options.timeout = limit;
    const RefreshOutcome outcome = co_await config_->refreshConfig(std::move(options));
    // A success carries a null error, for which isTimeout is false, so rethrow_exception never
    // receives the null pointer it does not allow.
    if (isTimeout(outcome.error))
        std::rethrow_exception(outcome.error);
}

QCoro::Task<> BackendStartupData::loadTranslations(const QString& language, std::chrono::milliseconds limit)
{
    co_await translations_->loadTranslations(limit, language);
}

QCoro::Task<> BackendStartupData::registerDevice()
{
    co_await app::registerDevice(*client_, services_.registration);
}

QCoro::Task<> BackendStartupData::prepareContentItem(const QString& placement)
{
    if (services_.prepareContentItem)
        co_await services_.prepareContentItem(placement);
}

QCoro::Task<> BackendStartupData::loadNodeList(std::chrono::milliseconds limit, bool withPlanTime)
{
    // Calling an empty std::function would throw bad_function_call, so the missing loader is
    // caught first.
    if (!nodeListLoader_) {
        logNotBuilt(QStringLiteral("node list"));
        co_return;
    }
    co_await nodeListLoader_(limit, withPlanTime);
}

QCoro::Task<> BackendStartupData::refreshAccesses(const QString& token, std::chrono::milliseconds limit)
{
    if (!accessLoader_) {
        logNotBuilt(QStringLiteral("accesses"));
        co_return;
    }
    co_await accessLoader_(token, limit);
}

}  // namespace app
