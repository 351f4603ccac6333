/*
 * Applies a language choice, and reloads the configuration and translations that depend on it. The
 * two halves meet only in the model's languageApplied signal, so connectLanguageReloads must have
 * run before a switch can trigger the reload.
 */
#include "backend/language_switch.h"

#include "backend/config_service.h"
#include "backend/locale_translations.h"
#include "foundation/analytics_service.h"
#include "foundation/locale_model.h"
#include "foundation/menu_lists.h"

namespace app {

namespace {

constexpr std::chrono::milliseconds languageMessageTime{4000};

// `code` is taken by value because the task outlives the signal's argument. The pointers are not
// owned, so all three objects must live until the reload ends.
QCoro::Task<> reloadForLanguage(LocaleModel* model, ConfigService* config, LocaleTranslations* translations,
                                QString code)
{
    // The menus of the language's own configuration, before its refresh.
    if (config->applyCachedLanguage(code))
        startDetached(applyRemoteMenus([config](const QString& key) { return config->configValue(key); }),
                      QStringLiteral("[locale] remote menus"));
    startDetached(translations->loadTranslations(std::nullopt, code), QStringLiteral("[locale] translation load"));
    RefreshConfigOptions options;
    options.minInterval = std::chrono::minutes(1);
    options.reapplyCached = true;
    co_await config->refreshConfig(std::move(options));
    // Waits for the configuration refresh only; the translation load runs detached and may end
    // before or after this signal.
    Q_EMIT model->changed();
}

}  // namespace

void switchLanguage(LocaleModel& model, const QString& code, const TransientMessage& showMessage,
                    const std::shared_ptr<AnalyticsService>& analytics)
{
    model.applyLanguage(code, [&model, &showMessage](const QString& applied) {
        if (!showMessage)
            return;
        // The applied code is itself a translation key; its translation fills "lang" in the
        // message.
        const Json params{{"lang", translateKey(model, applied).toStdString()}};
        showMessage(translateKey(model, QStringLiteral("language_set"), std::nullopt, nullptr, params),
                    languageMessageTime);
    });
    if (analytics)
        analytics->logEvent(QStringLiteral("lang_code_switch"), Json{{"type", code.toStdString()}});
}

void connectLanguageReloads(LocaleModel& model, ConfigService& config, LocaleTranslations& translations)
{
    // With `config` as context, the connection ends when it or the model is destroyed, but not
    // with `translations`. Connecting twice would run each reload twice.
    QObject::connect(&model, &LocaleModel::languageApplied, &config,
                     [model = &model, config = &config, translations = &translations](const QString& code) {
                         startDetached(reloadForLanguage(model, config, translations, code),
                                       QStringLiteral("[locale] language reload"));
                     });
}

}  // namespace app
