/*
 * Carries a termination signal from the handler into the event loop over a socket pair, where a
 * notifier turns the first byte into a quit.
 */
#include "termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace brask {
namespace {

// Written by the signal handler (only write(2) is safe there), read by the
// notifier on the UI thread.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t written = write(signalPipe[0], &byte, 1);
}

}  // namespace

void quitOnTerminationSignals() {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
    std::perror("brask: termination signals socketpair");
    return;
  }
  auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [notifier] {
    char byte;
    [[maybe_unused]] ssize_t got = read(signalPipe[1], &byte, 1);
    // Later signals still write their byte but do not ask for another quit.
    notifier->setEnabled(false);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // The handlers are installed last, so onSignal finds an open socket; if the pair cannot be made,
  // the signals keep their former effect.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace brask
