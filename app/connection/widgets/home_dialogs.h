#pragma once

// The dialogs where the connect road stops: the plan has run out, no
// location is selected, or the connection failed. Each is built when it is
// shown; the home screen hands their answers on.

#include "foundation/config_values.h"
#include "foundation/navigation_context.h"

#include <QString>

#include <memory>
#include <optional>

namespace app {

class AppDialog;

// "plan_expired_*" (the "guest_plan_expired_*" texts first for a user who is
// not signed in) with the share-and-earn button: the main button answers
// true (the store), "share" the share page. objectName "plan_expired_dialog".
// The texts of this and the no-location dialog are HTML by the pattern of
// `values`.
AppDialog* planExpiredDialog(bool signedIn, const ConfigValueSource& values);

// "no_location_*"; its button answers true. objectName "no_location_dialog".
AppDialog* noLocationDialog(const ConfigValueSource& values);
// The no-location dialog's answer: true opens the nodes page on the tab of
// `userType` (none without a user record) on `context`; anything else nothing.
void openNodesAfterNoLocation(const DialogAnswer& answer, const std::optional<QString>& userType,
                              const ContextPointer& context);

// "connection_failed_*" with {{error_code}} := `code`, "N/A" without one;
// the error illustration of `assets`, no button of its own. objectName "connection_failed_dialog".
AppDialog* connectionFailedDialog(const std::optional<QString>& code, std::shared_ptr<AssetResolver> assets);

}  // namespace app
