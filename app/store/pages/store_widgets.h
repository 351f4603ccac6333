#pragma once

// Small pieces the store's pages share: texts by key with values, labels for
// plain (server) text, the host of their dialogs and the loading overlay of
// a request.

#include "foundation/json.h"

#include <QString>

#include <memory>

class QLabel;
class QWidget;

namespace app {

class LoadingOverlay;

// The key's text in the current language, placeholders filled from `params`.
QString keyText(const QString& key, const Json& params = Json::object());
// A label named `name` that shows its text as plain text, never as markup.
QLabel* plainTextLabel(const QString& name, const QString& text = QString());
// Dialogs go over the app root; a page shown on its own (offscreen) hosts its own.
QWidget* dialogHostOf(QWidget* page);
// The modal loading overlay over the app root (none without one), shown
// until `hideLoadingDialog` of the answer.
std::shared_ptr<LoadingOverlay> showRequestOverlay();

}  // namespace app
