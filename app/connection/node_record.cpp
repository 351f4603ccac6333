/*
 * Turns one node map into a record and back, and compares records. `fromJson` pulls each value
 * through a reader that throws on a map or a list, and its own catch ends the reading there.
 * `toJson` feeds both `toString` and the record's equality operator, so a key added to it changes
 * what counts as an equal record.
 */
#include "connection/node_record.h"

namespace app {

namespace {

// A value that cannot stand in a text field ends the reading.
struct Unreadable {};

class FieldReader {
public:
    explicit FieldReader(const Json& map) : map_(map) {}

    // A missing key and a null both give nothing, so callers cannot tell the two apart.
    std::optional<QString> text(const char* key) const
    {
        if (!map_.contains(key))
            return std::nullopt;
        const Json& value = map_.at(key);
        if (value.is_object() || value.is_array())
            throw Unreadable{};
        if (value.is_null())
            return std::nullopt;
        return textOf(value);
    }

private:
    // Held by reference: the map must outlive the reader.
    const Json& map_;
};

int truncatedNumber(const std::optional<QString>& text)
{
    if (!text)
        return 0;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    // The range test has to come before the cast, because casting a double outside the range of
    // int is undefined; `value != value` is true for NaN alone. "12.9" gives 12 and "-3.7" gives
    // -3, while "abc" and "3000000000" give 0.
    if (!ok || value != value || value > 2147483647.0 || value < -2147483648.0)
        return 0;
    return static_cast<int>(value);
}

QStringList ispList(const QString& text)
{
    QStringList parts;
    // "a, ,b" gives "a" and "b"; an empty text gives an empty list, which is not the same as no
    // list.
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    return parts;
}

Json optionalText(const std::optional<QString>& text)
{
    return text ? Json(text->toStdString()) : Json();
}

}  // namespace

NodeRecord NodeRecord::fromJson(const Json& map)
{
    NodeRecord node;
    if (!map.is_object())
        return node;
    const FieldReader read(map);
    try {
        // "mode" wins as soon as its key exists, even with a null under it. `toJson` writes "type"
        // only, so a stored record comes back through the second branch.
        node.type = map.contains("mode") ? read.text("mode") : read.text("type");
        node.id = read.text("id");
        node.name = read.text("name");
        node.host = read.text("host");
        node.ip = read.text("ip");
        const std::optional<QString> statusIp = read.text("status_ip");
        // Needs `ip` to be read already: a missing or empty status address falls back to it.
        node.statusIp = statusIp && !statusIp->isEmpty() ? statusIp : node.ip;
        node.port = read.text("port");
        node.region = read.text("region");
        node.provider = read.text("provider");
        node.maxOnline = truncatedNumber(read.text("max_online"));
        node.tlsMode = read.text("tls_mode");
        node.dnsProtocol = read.text("dns_protocol");
        node.linkupLimit = read.text("linkup_limit");
        node.linkdownLimit = read.text("linkdown_limit");
        node.ipv6Enable = read.text("ipv6_enable") == QStringLiteral("true");
        const std::optional<QString> status = read.text("status");
        // Either sign is enough: a node with status "offline" is disabled whatever "disable" says.
        node.disabled = read.text("disable") == QStringLiteral("true") || status == QStringLiteral("offline");
        node.status = status;
        if (const std::optional<QString> isp = read.text("isp"))
            node.isps = ispList(*isp);
    } catch (const Unreadable&) {}
    return node;
}

Json NodeRecord::toJson() const
{
    return Json{{"type", optionalText(type)},
                {"id", optionalText(id)},
                {"name", optionalText(name)},
                {"host", optionalText(host)},
                {"ip", optionalText(ip)},
                {"status_ip", optionalText(statusIp)},
                {"port", optionalText(port)},
                {"region", optionalText(region)},
                {"provider", optionalText(provider)},
                {"max_online", maxOnline},
                {"tls_mode", optionalText(tlsMode)},
                {"dns_protocol", optionalText(dnsProtocol)},
                {"linkup_limit", optionalText(linkupLimit)},
                {"linkdown_limit", optionalText(linkdownLimit)},
                {"ipv6_enable", ipv6Enable},
                {"disable", disabled},
                {"status", optionalText(status)},
                {"isp", isps ? Json(isps->join(QLatin1Char(',')).toStdString()) : Json()}};
}

QString NodeRecord::toString() const
{
    return QStringLiteral("Node ") + toQString(toJson().dump());
}

bool NodeRecord::sameEngineValues(const NodeRecord& other) const
{
    return tlsMode == other.tlsMode && dnsProtocol == other.dnsProtocol && linkupLimit == other.linkupLimit
        && linkdownLimit == other.linkdownLimit && ipv6Enable == other.ipv6Enable;
}

void NodeRecord::takeEngineValues(const NodeRecord& other)
{
    tlsMode = other.tlsMode;
    dnsProtocol = other.dnsProtocol;
    linkupLimit = other.linkupLimit;
    linkdownLimit = other.linkdownLimit;
    ipv6Enable = other.ipv6Enable;
}

bool sameNode(const NodeRecord& a, const NodeRecord& b)
{
    // Two missing values compare equal, so nodes that both lack a host can still match.
    return a.id == b.id && a.host == b.host && a.ip == b.ip && a.port == b.port;
}

}  // namespace app
