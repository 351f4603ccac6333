#pragma once

#include <QHash>
#include <QString>

namespace app {

// The launch parameters of this process (key to value), empty at start and
// filled once from the clipboard during start-up; requests append those the
// configuration names in "req_append_clipboard_data". UI thread only.
QHash<QString, QString>& launchParams();

}  // namespace app
