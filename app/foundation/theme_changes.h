#pragma once

#include <QObject>

namespace app {

// Told by `resetTheme` once the theme of a new app id is in force, so that
// the root restyles.
class ThemeChanges final : public QObject {
    Q_OBJECT

public:
    static ThemeChanges& instance();

Q_SIGNALS:
    void changed();
};

}  // namespace app
