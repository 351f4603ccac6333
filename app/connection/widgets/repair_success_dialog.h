#pragma once

#include "foundation/config_values.h"

namespace app {

class AppDialog;

// The dialog that ends a successful network repair: the 60-point success
// glyph ("repair_success_icon"), the title "repair_network_success_title"
// and the message "repair_network_succes_desc" (none when untranslated),
// HTML by the pattern of `values`.
class RepairSuccessDialog {
public:
    static AppDialog* create(const ConfigValueSource& values);
};

}  // namespace app
