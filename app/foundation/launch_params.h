#pragma once

#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace app {

class StartupProgress;

using LaunchParams = QMap<QString, QString>;

// The platform clipboard as start-up reads it: plain text only, the empty text
// when it holds none. A read may take long or never finish; the caller limits it.
class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;
    virtual QCoro::Task<QString> readText() = 0;
};

// The clipboard of the running GUI application.
class QtClipboardReader final : public ClipboardReader {
public:
    QCoro::Task<QString> readText() override;
};

// Waits a span of time on the UI event loop; tests install one that fires
// when they move their clock.
class DelayTimer {
public:
    virtual ~DelayTimer() = default;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds span) = 0;
};

class QtDelayTimer final : public DelayTimer {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds span) override;
};

// The launch parameters of this process: empty at start, filled once by
// `readClipboardParams`; a later entry with a key replaces the earlier one.
const LaunchParams& launchParams();
void clearLaunchParams();
// Lays `entries` over the launch parameters (tests, and readers of other sources).
void mergeLaunchParams(const LaunchParams& entries);

// Splits a (decoded) clipboard text into parameters: everything up to a "?"
// that stands before the first "=" is dropped, then the "&"-separated pieces
// give key=value pairs with their whitespace removed.
LaunchParams parseLaunchText(QString text);

// Reads the clipboard once and merges its parameters into `launchParams`.
// Never fails: errors are traced and leave what was merged so far. The
// reading of the start-up sets its steps on `progress`.
QCoro::Task<> readClipboardParams(ClipboardReader& clipboard, std::shared_ptr<StartupProgress> progress = nullptr);

// `readClipboardParams` limited to `limit`: true when the reading finished in
// time. On a time-out the reading goes on in the background and its entries
// still arrive; `clipboard` must outlive it.
QCoro::Task<bool> readClipboardParamsWithin(ClipboardReader& clipboard, DelayTimer& timer,
                                            std::chrono::milliseconds limit,
                                            std::shared_ptr<StartupProgress> progress = nullptr);

}  // namespace app
