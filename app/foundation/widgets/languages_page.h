#pragma once

#include "foundation/api_host_status.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace app {

class AnalyticsService;
class AssetResolver;
class LocaleModel;

// The locale model of a view: the one the app root provides (for a view
// under the root, or without a view while a root exists); a fresh model when
// there is no root.
std::shared_ptr<LocaleModel> languageServiceOf(const QWidget* context = nullptr);

// The languages page (route "languages"): one row per language, "language_"
// + code, each showing the code's name in its own language; the current one
// in the theme's primary colour. A tap switches the language, tells the user
// for 4 seconds and logs "lang_code_switch" to the analytics `analytics`
// gives (none logs nothing). Its frame gets `hostActions` and `assets`.
QWidget* makeLanguagesPage(ApiHostActions hostActions = {},
                           std::function<std::shared_ptr<AnalyticsService>()> analytics = {},
                           std::shared_ptr<AssetResolver> assets = nullptr);

}  // namespace app
