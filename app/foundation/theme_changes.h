#pragma once

#include <QObject>

namespace app {

// Tells the root and the home screen once the theme of a new app id is in
// force, so that they restyle. The entry makes one and hands it to them and
// to the start-up page and the re-checks, which rebuild the theme. UI thread
// only.
class ThemeChanges final : public QObject {
    Q_OBJECT

public:
    // Makes the current theme again (`resetTheme`), then tells the listeners.
    void rebuild();

Q_SIGNALS:
    void changed();
};

// `changes->rebuild()`; only `resetTheme` when there are none to tell.
void rebuildTheme(ThemeChanges* changes);

}  // namespace app
