#pragma once

#include "foundation/json.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace app {

// The values of the remote configuration as the foundation reads them: the
// value under `key`, or nothing when it is absent. The backend's
// registration answers from the configuration service
// (`registeredConfigValue`), which the entry and the registrations hand to
// what reads them; a test hands its own. An empty source has no value.
using ConfigValueSource = std::function<std::optional<Json>(const QString& key)>;

// Tells pages that the configuration in force changed: a configuration
// applied, a source or a menu list replaced. Several changes within one turn
// of the loop are told once, on the next turn, so a page refreshes what it
// reads from the configuration once per change and never from inside the
// call that caused it. The entry makes one and hands it to the backend's
// registration, which tells it, and to the pages, which listen; tests make
// their own. UI thread only.
class ConfigChanges final : public QObject {
    Q_OBJECT

public:
    // Queues the notice for the next turn unless one is queued already.
    void notify();

Q_SIGNALS:
    void changed();

private:
    bool queued_ = false;
};

// The value under `key` of `values`, or nothing when it is absent or
// `values` is empty.
std::optional<Json> configValue(const ConfigValueSource& values, const QString& key);
// The value's text form; nothing when absent or null.
std::optional<QString> configText(const ConfigValueSource& values, const QString& key);

// The remote feature switches ("acc_deletion_status", "app_review_switch"),
// as the configuration service tests them for this app, channel and
// platform: whether the switch `key` is on. The pages that show something
// by a switch are handed these; without them every switch is off.
using FeatureSwitches = std::function<bool(const QString& key)>;

// The configuration value as a real: `fallback` when absent or not a number,
// never negative (a negative value, negative zero included, gives 0).
double readConfigDouble(const ConfigValueSource& values, const QString& key, double fallback);

// The closing-tag pattern the HTML test uses unless the configuration names
// another under "html_check_regex".
inline constexpr auto defaultHtmlCheckPattern = R"(</("[^"]*"|'[^']*'|[^'">])*>)";

// True when `text` is not empty, the pattern in force in `values` is not
// empty (and valid), and it finds a match anywhere in the text
// (case-sensitive).
bool looksLikeHtml(const ConfigValueSource& values, const QString& text);

}  // namespace app
