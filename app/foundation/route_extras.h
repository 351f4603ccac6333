#pragma once

#include <QVariant>

namespace app {

// The codec for navigation extras when the router saves and restores its
// state: typed records become maps tagged with "__type" ("StoreCredit",
// "Access", "PhoneNumber"), maps and lists are converted entry by entry.
// Extras carry data only; a page hands data back through the router's
// `pushForResult`, never through a callback in an extra.
QVariant encodeRouteExtra(const QVariant& value);
QVariant decodeRouteExtra(const QVariant& value);

}  // namespace app
