// The privileged helper "com.tamblor.app.helper": a root daemon that runs the
// tunnel with `core` for the program and installs its self-updates.
//
//   com.tamblor.app.helper --state-dir DIR [--ready-fd N]
//
// DIR holds its settings (helper.json), written by the installer, and is the
// engine's state folder (its journal of host changes). Once its socket
// listens it writes "ready\n" to descriptor N and closes it, and tells
// systemd it is ready when systemd runs it (the unit of Type=notify). It
// ends on SIGTERM or SIGINT, or when asked to exit, after undoing its host
// change.
#include "helper_service.h"
#include "helper_settings.h"
#include "helper_version.h"
#include "peer_policy.h"

#include "xpc/xpc_listener.h"

#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace {

std::mutex logMutex;

void logLine(const std::string& line) {
  std::lock_guard lock(logMutex);
  std::fprintf(stdout, "com.tamblor.app.helper: %s\n", line.c_str());
  std::fflush(stdout);
}

struct Arguments {
  std::string stateDir;
  int readyFd = -1;
};

bool parse(int argc, char** argv, Arguments& arguments) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--state-dir")
      arguments.stateDir = argv[i + 1];
    else if (flag == "--ready-fd")
      arguments.readyFd = std::atoi(argv[i + 1]);
    else
      return false;
  }
  return argc % 2 == 1 && !arguments.stateDir.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parse(argc, argv, arguments)) {
    std::fprintf(stderr, "usage: com.tamblor.app.helper --state-dir DIR [--ready-fd N]\n");
    return 2;
  }
  // The signals that end the helper are taken by sigwait below, on the main
  // thread; every thread started later inherits the mask.
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::string error;
  auto settings = helper::HelperSettings::load(arguments.stateDir, error);
  if (!settings) {
    logLine(error);
    return 1;
  }
  logLine(std::string("version ") + BRASK_HELPER_VERSION + " build " + BRASK_HELPER_BUILD + " starting");
  // The engine runs in this process: its journal lives in the root-only
  // state folder, and what an engine that died here left is undone before
  // anyone is served.
  ::setenv("CORE_STATE_DIR", settings->stateDir.c_str(), 1);

  const pid_t self = ::getpid();
  auto service = std::make_shared<helper::HelperService>(
      *settings, [self] { ::kill(self, SIGUSR1); }, logLine);
  service->restoreEarlierHostChanges();
  xpc::XPCListener listener(settings->socketPath, helper::makePeerPolicy(*settings), service);
  listener.setPeerObserver([](const xpc::PeerCredentials& peer, const std::optional<std::string>& refusal) {
    logLine("peer pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid) +
            (refusal ? " refused: " + *refusal : " accepted"));
  });
  if (auto failure = listener.start()) {
    logLine(*failure);
    return 1;
  }
  std::ofstream(settings->pidPath(), std::ios::trunc) << self << "\n";
  if (arguments.readyFd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(arguments.readyFd, "ready\n", 6);
    ::close(arguments.readyFd);
  }
  logLine("serving " + settings->socketPath);
  // Without systemd (no NOTIFY_SOCKET) this does nothing.
  sd_notify(0, ("READY=1\nSTATUS=serving " + settings->socketPath).c_str());

  int received = 0;
  sigwait(&stops, &received);
  logLine(std::string("stopping on ") + (received == SIGUSR1 ? "exitHelper" : strsignal(received)));
  sd_notify(0, "STOPPING=1");
  listener.stop();
  service->turnOff();
  std::remove(settings->pidPath().c_str());
  logLine("stopped");
  // The engine's loop thread may still run inside `core`: end without
  // running static destructors under it.
  std::fflush(stdout);
  ::_exit(0);
}
