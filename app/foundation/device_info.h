#pragma once

#include "foundation/json.h"

#include <QString>

#include <optional>

namespace app {

// The platform's device information: "computerName", "model" and, when the
// machine has one, "systemGUID", plus the raw map they came from.
struct DeviceInfo {
    QString computerName;
    QString model;
    std::optional<QString> systemGuid;
    Json raw = Json::object();

    // Reads the information of this machine: the host name, the product name
    // of the firmware tables (else the processor architecture) and the
    // machine identifier in `machineIdPath`.
    static DeviceInfo read(const QString& machineIdPath = QStringLiteral("/etc/machine-id"),
                           const QString& productNamePath = QStringLiteral("/sys/class/dmi/id/product_name"));
};

// The marketing name of a model identifier; the identifier itself when the
// table has no entry for it.
QString modelNameOf(const QString& model);

}  // namespace app
