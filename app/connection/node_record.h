#pragma once

// One tunnel server as the node API delivers it. Text fields hold the text
// form of whatever value stood under their key (a number as its decimal
// text); a missing key leaves the field empty. The probe state beside the
// record is written by the node probe and read by the region test; it is
// never serialised.

#include "foundation/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

struct NodeRecord {
    std::optional<QString> type;
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> host;
    std::optional<QString> ip;
    std::optional<QString> statusIp;
    std::optional<QString> port;
    std::optional<QString> region;
    std::optional<QString> provider;
    int maxOnline = 0;
    std::optional<QString> tlsMode;
    std::optional<QString> dnsProtocol;
    std::optional<QString> linkupLimit;
    std::optional<QString> linkdownLimit;
    bool ipv6Enable = false;
    bool disabled = false;
    std::optional<QString> status;
    std::optional<QStringList> isps;

    // Probe state: the start (milliseconds since the epoch; a newer probe
    // supersedes a running one), the time to a good answer, the delay the
    // server asked for, the penalty a region test added and the last failure.
    std::optional<qint64> probeStartedAt;
    std::optional<qint64> probeDuration;
    int serverDelay = 0;
    std::optional<qint64> ispPenalty;
    std::optional<QString> probeError;

    // Reads a node map. Reading stops at the first value that cannot be
    // read (a map or a list where a text belongs): the fields read so far
    // keep their values, the rest their defaults.
    static NodeRecord fromJson(const Json& map);
    // The 18 keys in their fixed order; reading it back gives an equal record.
    Json toJson() const;
    // "Node " and the JSON text of `toJson`.
    QString toString() const;

    // The engine's connection values: those "set_hive" hands on besides the
    // address.
    bool sameEngineValues(const NodeRecord& other) const;
    void takeEngineValues(const NodeRecord& other);

    // The record fields alone; the probe state takes no part.
    friend bool operator==(const NodeRecord& a, const NodeRecord& b) { return a.toJson() == b.toJson(); }
};

// The same node: id, host, ip and port all equal.
bool sameNode(const NodeRecord& a, const NodeRecord& b);

}  // namespace app
