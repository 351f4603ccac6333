#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace app {

class AnalyticsService;
class ConfigService;
class LocaleModel;
class LocaleTranslations;

// Shows a transient message on the current page for the given time.
using TransientMessage = std::function<void(const QString& text, std::chrono::milliseconds duration)>;

// The languages page's switch: applies `code` (nothing happens for the
// current or an unsupported one), then says so for 4 s, and logs
// "lang_code_switch" in every case (with `analytics`, when given).
void switchLanguage(LocaleModel& model, const QString& code, const TransientMessage& showMessage,
                    const std::shared_ptr<AnalyticsService>& analytics);

// What a switched language reloads: the cached configuration of the new
// language at once, its translations, and a configuration refresh skipped
// within 60 s of the last one (listeners hear when it is done).
void connectLanguageReloads(LocaleModel& model, ConfigService& config, LocaleTranslations& translations);

}  // namespace app
