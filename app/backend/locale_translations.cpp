/*
 * Loads the translation table of one language from the backend, keeps it by language code and
 * merges it into the locale model. A load is skipped while the client considers the table fresh,
 * and its failure is handed to the common error handler. Either way the first load that ends opens
 * a one-time gate, which wakes the waiting coroutines and starts the precaching of poster images.
 */
#include "backend/locale_translations.h"

#include "backend/api_exception.h"
#include "backend/session_end.h"
#include "foundation/value_helpers.h"

#include <qcoro/qcorosignal.h>

namespace app {

namespace {

const QString translationKey = QStringLiteral("translation");

}  // namespace

QCoro::Task<TranslationTable> fetchTranslations(ApiClient& client, QString language,
                                                std::optional<std::chrono::milliseconds> timeout)
{
    const QString path = *selectApiPath(QStringLiteral("/api/all/translation"), QStringLiteral("/api/v3/translations"),
                                        client.hosts().currentTransport());
    RequestOptions request;
    request.lang = language;
    request.timeout = timeout.value_or(defaultRequestTimeout);
    const ApiResult result = co_await client.request(path, std::move(request));
    TranslationTable table;
    const Json& data = result.dataOrThrow(client.requestLocale());
    // Data that is not an object gives an empty table, not an error.
    if (data.is_object())
        for (const auto& [key, value] : data.items())
            table.insert(toQString(key), textOf(value));
    co_return table;
}

LocaleTranslations::LocaleTranslations(LocaleModel& model, std::shared_ptr<ApiClient> client, TranslationHooks hooks,
                                       QObject* parent)
    : QObject(parent), model_(model), client_(std::move(client)), hooks_(std::move(hooks))
{}

QCoro::Task<> LocaleTranslations::loadTranslations(std::optional<std::chrono::milliseconds> timeout,
                                                   std::optional<QString> language)
{
    // The code is fixed before the first suspension, so a language switch during the load cannot
    // file the table under the wrong language.
    const QString code = language.value_or(model_.language());
    RefreshQuery query;
    // The code is the group, so having fetched one language does not make another look fresh.
    query.group = code;
    if (client_->needsRefresh(translationKey, query)) {
        FetchRegistry& registry = client_->registry();
        registry.loading.insert(translationKey, true);
        std::exception_ptr failure;
        try {
            const TranslationTable table = co_await fetchTranslations(*client_, code, timeout);
            // Reached only when the fetch succeeded; after a failure the language stays unmarked.
            client_->markFetched(translationKey, false, QString(), code);
            fetched_.insert(code, table);
            model_.mergeTable(code, table);
            if (hooks_.refreshWindowTitleAndTray)
                hooks_.refreshWindowTitleAndTray();
            // Cleared before the signal below, so its listeners find the load finished.
            registry.loading.insert(translationKey, false);
            // The table of another language than the current one changes no
            // visible text, but listeners still hear of the load.
            if (code != model_.language())
                Q_EMIT model_.changed();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            registry.loading.insert(translationKey, false);
            handleError(model_, failure, {}, hooks_.session);
        }
    }
    // Also reached after a failure or a skipped load, so waiters are not held up by a server that
    // cannot be reached.
    completeReady();
}

void LocaleTranslations::completeReady()
{
    if (ready_)
        return;
    // Set before the signal, so a coroutine it resumes already sees the ready state.
    ready_ = true;
    Q_EMIT translationsReadyChanged();
    // The precaching gets this one chance: if a hook or the navigator context is missing now,
    // later loads do not make up for it.
    if (!hooks_.hasNavigatorContext || !hooks_.hasNavigatorContext() || !hooks_.precacheImage || !hooks_.configValue)
        return;
    for (const char* key :
         {"gift_poster_bg_url", "store_credit_poster_bg_url", "share_poster_bg_url", "poster_bg_url"}) {
        const std::optional<QString> url = hooks_.configValue(QString::fromLatin1(key));
        if (url && !url->isEmpty())
            hooks_.precacheImage(*url);
    }
}

QCoro::Task<> LocaleTranslations::waitForTranslationsReady()
{
    // The signal is emitted once, so waiting for it after that would not end; the flag has to be
    // tested first.
    if (!ready_)
        co_await qCoro(this, &LocaleTranslations::translationsReadyChanged);
}

}  // namespace app
