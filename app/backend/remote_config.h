#pragma once

#include "foundation/json.h"

#include <QHash>
#include <QString>

#include <optional>

namespace app {

// The app-wide configuration map as the backend delivered it for one
// language: text keys to text values (structured values stay JSON text for
// their readers to decode), replaced whole at each application. Runs on the
// UI thread.
class RemoteConfig {
public:
    // Rebuilds the map from a configuration response: its "config" entries,
    // else its "const" "kv" entries, else none; "currentLang" names `language`.
    void load(const Json& response, const QString& language);

    // The text of `key`; nothing when the key is missing or its value is null.
    std::optional<QString> value(const QString& key) const;
    // The text of `key`, or `fallback` when it has none.
    QString text(const QString& key, const QString& fallback = QString()) const;
    bool contains(const QString& key) const { return entries_.contains(key); }
    bool isEmpty() const { return entries_.isEmpty(); }
    QString currentLang() const { return value(QStringLiteral("currentLang")).value_or(QString()); }

    // The entries of a response, in the text form readers see: every
    // backslash followed by "n" becomes a line break and every "&nbsp;" a blank.
    static Json entriesOf(const Json& response);

private:
    QHash<QString, std::optional<QString>> entries_;
};

// A value's text as `RemoteConfig` keeps it; nothing for null.
std::optional<QString> configText(const Json& value);

}  // namespace app
