#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace app {

// The one map value type of the client: insertion order and exact
// serialisation matter wherever a map is signed or compared as text.
using Json = nlohmann::ordered_json;

inline Json toJson(const QString& text)
{
    return Json(text.toStdString());
}

inline QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

// The text form of any value: texts as they are, nothing as "null", every
// other value as its JSON serialisation.
inline QString textOf(const Json& value)
{
    if (value.is_string())
        return toQString(value.get<std::string>());
    return toQString(value.dump());
}

inline QStringList toStringList(const Json& list)
{
    QStringList texts;
    for (const auto& element : list)
        texts.append(textOf(element));
    return texts;
}

inline Json toJson(const QStringList& texts)
{
    Json list = Json::array();
    for (const auto& text : texts)
        list.push_back(text.toStdString());
    return list;
}

// The decoded map of a text that begins with "{" and parses as a JSON
// object; every other value unchanged. Never throws.
inline Json decodeJsonIfObject(const Json& value)
{
    if (!value.is_string())
        return value;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.front() != '{')
        return value;
    Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_object() ? parsed : value;
}

}  // namespace app
