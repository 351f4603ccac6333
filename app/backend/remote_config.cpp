/*
 * Flattens a backend configuration response into a map of texts that lookups then read. Loading
 * picks the section holding the entries, converts each value to text and swaps the finished map in
 * at the end. Until a first load, lookups find nothing.
 */
#include "backend/remote_config.h"

namespace app {

std::optional<QString> configText(const Json& value)
{
    // Null stays distinct from empty text: `text` gives its fallback for null, but "" for an empty
    // string.
    if (value.is_null())
        return std::nullopt;
    QString text = textOf(value);
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    return text;
}

Json RemoteConfig::entriesOf(const Json& response)
{
    if (!response.is_object())
        return Json::object();
    if (const auto config = response.find("config"); config != response.end() && config->is_object())
        return *config;
    if (const auto older = response.find("const"); older != response.end() && older->is_object()) {
        if (const auto kv = older->find("kv"); kv != older->end() && kv->is_object())
            return *kv;
    }
    return Json::object();
}

void RemoteConfig::load(const Json& response, const QString& language)
{
    QHash<QString, std::optional<QString>> entries;
    // Kept in a named variable because `items()` refers to the object it iterates, which must
    // outlive the loop.
    const Json configured = entriesOf(response);
    for (const auto& [key, value] : configured.items())
        entries.insert(toQString(key), configText(value));
    // Inserted after the loop, so it overrides a "currentLang" entry in the response.
    entries.insert(QStringLiteral("currentLang"), language);
    entries_ = std::move(entries);
}

std::optional<QString> RemoteConfig::value(const QString& key) const
{
    const auto found = entries_.constFind(key);
    return found == entries_.constEnd() ? std::nullopt : *found;
}

QString RemoteConfig::text(const QString& key, const QString& fallback) const
{
    return value(key).value_or(fallback);
}

}  // namespace app
