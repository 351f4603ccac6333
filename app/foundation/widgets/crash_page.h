#pragma once

#include <QWidget>

#include <optional>

namespace app {

// The error screen that replaces the app when start-up fails. It uses only
// its own texts (Chinese when a part of the system locale name is "zh") and
// shows the progress start-up reached and the crash text.
// Objects: "app_crash_error", "app_crash_title", "app_crash_msg", "app_crash_text".
class CrashPage final : public QWidget {
    Q_OBJECT

public:
    // `progress`: how far the start-up came, as its progress was last set.
    CrashPage(const QString& crashText, const QString& systemLocaleName, std::optional<double> progress,
              QWidget* parent = nullptr);

    // Whether the page speaks Chinese for this locale name ("zh_Hans_CN" does).
    static bool usesChinese(const QString& systemLocaleName);
};

}  // namespace app
