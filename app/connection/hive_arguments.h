#pragma once

#include "foundation/json.h"

#include <QString>

#include <functional>
#include <optional>

namespace app {

// A value of the remote configuration, nothing when absent.
using ConfigValue = std::function<std::optional<Json>(const QString& key)>;

// The "set_hive" arguments of a node record (nothing: no node, every value
// missing), in the order the channel expects: "ip", "port", "hive",
// "dnsProtocol", "ipv6Enable", "uploadSpeedLimit", "downloadSpeedLimit".
Json hiveArgumentsOf(const std::optional<Json>& node, bool globalMode, const ConfigValue& config);

// A speed limit as the channel carries it: the value read as a number
// (integer first, then real) in its decimal form; `fallback` when it is not
// a number.
QString speedLimitText(const Json& value, const QString& fallback);

// The node's "tls_mode", else the configuration's "tls_mode", else "0".
QString tlsModeOf(const std::optional<Json>& node, const ConfigValue& config);

// A field of a record as text: texts as they are, numbers in their JSON
// form, the empty text when missing or null.
QString fieldText(const Json& record, const char* key);

}  // namespace app
