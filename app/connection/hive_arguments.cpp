/*
 * Turns a node record and the configuration into the JSON arguments of the hive, with nearly all
 * values written as text. Speed limits and the TLS mode are looked up in the node first, then in
 * the configuration, then in a fixed default, and a null counts as missing at each stage.
 * tlsModeOf answers separately; its value is not part of the object hiveArgumentsOf builds.
 */
#include "connection/hive_arguments.h"

#include <charconv>
#include <cmath>

namespace app {

namespace {

// Callers test this before indexing, since reading an absent key of a const record is not allowed.
bool present(const Json& record, const char* key)
{
    return record.is_object() && record.contains(key) && !record[key].is_null();
}

// The shortest decimal text that reads back as `value`, with ".0" on a whole
// number so that a real limit keeps looking like one.
QString realText(double value)
{
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, error == std::errc() ? int(end - buffer) : 0);
    // 5 becomes "5.0", while 2.5 and texts with an exponent stay as they are; infinity and NaN get
    // no suffix.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// The node's value of `key`, else the configuration's value of `configKey`,
// else `fallback`, as a speed limit.
QString limitOf(const Json& node, const char* key, const ConfigValue& config, const QString& configKey,
                const QString& fallback)
{
    // A node value that is present but unusable leads to the fallback, not to the configuration:
    // "abc" as linkup_limit gives "6400" whatever core_upload_limit holds.
    if (present(node, key))
        return speedLimitText(node[key], fallback);
    if (const std::optional<Json> configured = config ? config(configKey) : std::nullopt;
        configured && !configured->is_null())
        return speedLimitText(*configured, fallback);
    return fallback;
}

}  // namespace

QString fieldText(const Json& record, const char* key)
{
    return present(record, key) ? textOf(record[key]) : QString();
}

QString speedLimitText(const Json& value, const QString& fallback)
{
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    if (value.is_number_float())
        return realText(value.get<double>());
    if (!value.is_string())
        return fallback;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    // The integer reading comes first so that "100" does not turn into "100.0". Text is normalised
    // on the way: " 0100 " gives "100", "1.50" gives "1.5", and "abc" gives the fallback.
    bool isInteger = false;
    const qint64 integer = text.toLongLong(&isInteger);
    if (isInteger)
        return QString::number(integer);
    bool isReal = false;
    const double real = text.toDouble(&isReal);
    return isReal ? realText(real) : fallback;
}

QString tlsModeOf(const std::optional<Json>& node, const ConfigValue& config)
{
    if (node && present(*node, "tls_mode"))
        return textOf((*node)["tls_mode"]);
    if (const std::optional<Json> configured = config ? config(QStringLiteral("tls_mode")) : std::nullopt;
        configured && !configured->is_null())
        return textOf(*configured);
    return QStringLiteral("0");
}

Json hiveArgumentsOf(const std::optional<Json>& node, bool globalMode, const ConfigValue& config)
{
    // Without a node the empty object makes each lookup below fall through to its default.
    const Json record = node ? *node : Json::object();
    // Only a real boolean true counts; a 1 or the text "true" leaves IPv6 off.
    const bool ipv6 =
        present(record, "ipv6_enable") && record["ipv6_enable"].is_boolean() && record["ipv6_enable"].get<bool>();
    Json arguments = Json::object();
    arguments["ip"] = fieldText(record, "ip").toStdString();
    arguments["port"] = fieldText(record, "port").toStdString();
    arguments["hive"] = fieldText(record, "host").toStdString();
    arguments["dnsProtocol"] = present(record, "dns_protocol") ? textOf(record["dns_protocol"]).toStdString() : "tls";
    // The node's flag alone is not enough: outside global mode the answer is "off".
    arguments["ipv6Enable"] = ipv6 && globalMode ? "on" : "off";
    arguments["uploadSpeedLimit"] =
        limitOf(record, "linkup_limit", config, QStringLiteral("core_upload_limit"), QStringLiteral("6400"))
            .toStdString();
    arguments["downloadSpeedLimit"] =
        limitOf(record, "linkdown_limit", config, QStringLiteral("core_download_limit"), QStringLiteral("0"))
            .toStdString();
    return arguments;
}

}  // namespace app
