#pragma once

#include <QVariant>

namespace app {

// The codec for navigation extras when the router saves and restores its
// state: typed records become maps tagged with "__type" ("StoreCredit",
// "Access", "PhoneNumber"), maps and lists are converted entry by entry, and
// callbacks are dropped.
QVariant encodeRouteExtra(const QVariant& value);
QVariant decodeRouteExtra(const QVariant& value);

}  // namespace app
