#pragma once

#include "foundation/json.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QWidget;

namespace app {

class AppLifecycle;

// What an end-to-end test sees of the running App. With BRASK_UI_PROBE=<file>
// in the environment the App writes every visible widget that has an
// objectName or a text to <file>, as one JSON document:
//
//   {"sequence": 12, "applicationState": "resumed",
//    "widgets": [{"name": "popup_dismiss_button",
//     "class": "QPushButton", "text": "OK", "x": 160, "y": 580,
//     "width": 100, "height": 36, "enabled": true}, ...]}
//
// x and y are screen coordinates of the widget's top-left corner, so a test
// can click its centre with xdotool; they are taken after the layouts that
// are due have run, never from before a widget above was shown or hidden.
// The application state is the App's
// own (that of the AppLifecycle it is given: "resumed", "inactive", "hidden", "paused"). The document is written again
// whenever any entry changes (the sequence counts the writes), beside the file and renamed over it, so a reader never
// sees half a document. The text of a password field is never written. The probe polls on the UI thread every 100 ms;
// nothing of it runs without the variable.
class UiProbe final : public QObject {
    Q_OBJECT
public:
    UiProbe(QString file, std::shared_ptr<const AppLifecycle> lifecycle, QObject* parent = nullptr);

    // The visible widgets of every top-level window, in the order they
    // appear in the widget tree.
    static Json visibleWidgets();
    // The entry of one widget; null when it carries neither name nor text.
    static Json entryOf(const QWidget& widget);

    // Writes the document when the widgets changed since the last write.
    void writeWhenChanged();

private:
    QString file_;
    std::shared_ptr<const AppLifecycle> lifecycle_;
    QTimer timer_;
    Json last_;
    int sequence_ = 0;
};

// Starts the probe on the application object when BRASK_UI_PROBE names a
// file, with the state of `lifecycle`; does nothing otherwise, or when a
// probe already runs.
void startUiProbeFromEnvironment(std::shared_ptr<const AppLifecycle> lifecycle);

}  // namespace app
