/*
 * Starts headless runs of the program from a single-shot timer. Each timeout calls tick(), which
 * may start the child process, then start(), which asks for the interval again.
 */
#include "background_fetch_timer.h"

#include "app_delegate.h"

#include "schedule/fetch_timer.h"

#include <QCoreApplication>

namespace brask {

BackgroundFetchTimer::BackgroundFetchTimer(QString program, std::function<std::chrono::milliseconds()> interval,
                                           std::function<bool()> windowsVisible, QObject* parent)
    : QObject(parent),
      program_(std::move(program)),
      interval_(std::move(interval)),
      windowsVisible_(std::move(windowsVisible)) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] {
    tick();
    start();
  });
  run_.setProcessChannelMode(QProcess::ForwardedChannels);
  connect(&run_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
    // A crashed run has no usable exit code and reports -1; a normal exit with 3 reports 3.
    emit runFinished(status == QProcess::NormalExit ? exitCode : -1);
  });
}

BackgroundFetchTimer* BackgroundFetchTimer::startForThisProgram(QObject* parent) {
  if (schedule::FetchTimer::forThisUser().userSystemdRunning()) return nullptr;
  auto* timer = new BackgroundFetchTimer(
      QCoreApplication::applicationFilePath(),
      [] { return std::chrono::minutes(schedule::fetchInterval(schedule::FetchTimer::forThisUser())); },
      &AppDelegate::hasVisibleWindows, parent);
  timer->start();
  return timer;
}

void BackgroundFetchTimer::start() { timer_.start(interval_()); }

bool BackgroundFetchTimer::tick() {
  // A skipped round is not made up: with a 15-minute interval, a run lasting 20 minutes skips the
  // round at 15, and the next can start at 30.
  if (windowsVisible_() || run_.state() != QProcess::NotRunning) return false;
  run_.start(program_, {QStringLiteral("--background-fetch")});
  return true;
}

}  // namespace brask
