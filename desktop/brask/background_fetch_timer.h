#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace brask {

// The background fetch where no systemd user manager runs to start it: while
// the program's windows are hidden, it runs "<program> --background-fetch"
// (the same headless entry the user's timer runs) every interval, one run at
// a time. The interval is the one the user's timer has (its drop-in, which
// follows the configuration), read again for every round.
class BackgroundFetchTimer : public QObject {
  Q_OBJECT

 public:
  // `interval` gives the wait before the next round; `windowsVisible` whether
  // any of the program's windows is shown.
  BackgroundFetchTimer(QString program, std::function<std::chrono::milliseconds()> interval,
                       std::function<bool()> windowsVisible, QObject* parent = nullptr);

  // The timer of the running program: this program, the user's timer's
  // interval, the program's windows. Started only where no user systemd runs.
  static BackgroundFetchTimer* startForThisProgram(QObject* parent);

  void start();
  // One round: the run when the windows are hidden and no run is under way.
  // True when a run started.
  bool tick();

 signals:
  void runFinished(int exitCode);

 private:
  QString program_;
  std::function<std::chrono::milliseconds()> interval_;
  std::function<bool()> windowsVisible_;
  QTimer timer_;
  QProcess run_;
};

}  // namespace brask
