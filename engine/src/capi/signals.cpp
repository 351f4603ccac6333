#include "capi/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "log.h"

namespace varnik::capi {

namespace {

constexpr int handled[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGSEGV};

std::atomic<bool> installed{false};
void (*restore_host)() = nullptr;
// The handler writes the signal's number into [1]; the restoring thread
// reads [0]. The write end does not block, so a handler never waits.
int wake[2] = {-1, -1};
// The restoring thread's kernel id, so that a crash inside the restore
// itself ends the process instead of waiting for itself.
std::atomic<long> restorer{0};

bool is_crash(int signal_number)
{
  return signal_number == SIGABRT || signal_number == SIGSEGV;
}

void on_signal(int signal_number)
{
  const int saved_errno = errno;
  const bool crash = is_crash(signal_number);
  if (crash && syscall(SYS_gettid) == restorer.load())
    _exit(128 + signal_number);
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  if (write(wake[1], &byte, 1) < 0) {
    // A full pipe means a signal is being handled already.
  }
  // A crashed thread cannot go on: it waits here (its signal blocked while
  // the handler runs) until the restoring thread ends the process.
  while (crash)
    pause();
  errno = saved_errno;
}

// Ends the process the way the signal asked for: 0 for a request to stop;
// for a crash, the signal's own default action, so that the parent sees the
// crash (and a core is written where the system is set up for one).
[[noreturn]] void end_process(int signal_number)
{
  // Only standard output is flushed, and only for a request to stop: flushing
  // every stream would wait for a host thread that sits in a read of
  // standard input (it holds that stream's lock), and a crashed thread may
  // hold any stream's lock.
  if (!is_crash(signal_number)) {
    std::fflush(stdout);
    _exit(0);
  }
  signal(signal_number, SIG_DFL);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

void restore_and_end()
{
  restorer.store(syscall(SYS_gettid));
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = read(wake[0], &byte, 1);
    if (n == 1)
      break;
    if (n < 0 && errno == EINTR)
      continue;
    return;
  }
  log_line("signal " + std::to_string(byte) + ": turning the tunnel off before the process ends");
  guard("signal tunnel off", [] { restore_host(); });
  end_process(byte);
}

}  // namespace

void install_signal_handler(void (*restore)())
{
  bool expected = false;
  if (!installed.compare_exchange_strong(expected, true))
    return;
  restore_host = restore;
  if (pipe2(wake, O_CLOEXEC) != 0) {
    log_line(std::string("signal pipe ") + std::strerror(errno));
    return;
  }
  fcntl(wake[1], F_SETFL, O_NONBLOCK);
  try {
    std::thread(restore_and_end).detach();
  } catch (const std::system_error& e) {
    log_line(std::string("signal thread ") + e.what());
    return;
  }
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : handled)
    sigaction(signal_number, &action, nullptr);
}

}  // namespace varnik::capi
