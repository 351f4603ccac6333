// The packet-tunnel extension "PacketTunnel.appex": started as root by the
// system's tunnel provider stand-in, it serves the program's connection on
// its socket and runs the tunnel with `core` in direct mode over a TUN
// device.
//
//   PacketTunnel --socket PATH --allowed-uid UID --client-executable PATH --log PATH
//
// Only the user UID running the program at the client executable may use
// the socket. Once it listens it writes "ready" on standard output (or
// "error: ..." when it cannot serve) and writes its log to PATH from then
// on. The engine is the bundle's own Frameworks/libcore.so. It ends after
// the tunnel is stopped or could not start, on SIGTERM, SIGINT or SIGHUP
// (taking the tunnel down first), and when no tunnel runs and no one has
// been connected for a minute.
#include "packet_tunnel_provider.h"

#include "netext/provider_listener.h"
#include "netext/tun_packet_flow.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;

std::mutex logMutex;

void logLine(const std::string& line) {
  std::lock_guard lock(logMutex);
  std::fprintf(stderr, "PacketTunnel: %s\n", line.c_str());
  std::fflush(stderr);
}

struct Arguments {
  std::string socket, clientExecutable, log;
  uid_t allowedUid = 0;
};

bool parse(int argc, char** argv, Arguments& arguments) {
  std::map<std::string, std::string> given;
  for (int i = 1; i + 1 < argc; i += 2) given[argv[i]] = argv[i + 1];
  if (argc % 2 != 1) return false;
  for (const auto& [flag, value] : given) {
    if (flag == "--socket")
      arguments.socket = value;
    else if (flag == "--client-executable")
      arguments.clientExecutable = value;
    else if (flag == "--log")
      arguments.log = value;
    else if (flag == "--allowed-uid")
      arguments.allowedUid = static_cast<uid_t>(std::strtoul(value.c_str(), nullptr, 10));
    else
      return false;
  }
  return !arguments.socket.empty() && !arguments.clientExecutable.empty() && !arguments.log.empty() &&
         given.count("--allowed-uid") == 1;
}

// The engine of the bundle that holds this extension:
// <bundle>/PlugIns/PacketTunnel.appex/PacketTunnel -> <bundle>/Frameworks/libcore.so.
std::string bundledCore() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path().parent_path() / "Frameworks" / "libcore.so").string();
}

xpc::PeerPolicy peerPolicy(uid_t uid, std::string program) {
  return [uid, program](const xpc::PeerCredentials& peer) -> std::optional<std::string> {
    if (peer.uid != uid) return "uid " + std::to_string(peer.uid) + " is not allowed";
    if (peer.executable.empty() || peer.executable != program)
      return "executable " + (peer.executable.empty() ? std::string("(unknown)") : peer.executable) +
             " is not the program";
    return std::nullopt;
  };
}

void requestExit() { ::kill(::getpid(), SIGUSR1); }

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parse(argc, argv, arguments)) {
    std::printf("error: usage: PacketTunnel --socket PATH --allowed-uid UID --client-executable PATH --log PATH\n");
    return 2;
  }
  // The signals that end the extension are taken by sigtimedwait below, on
  // the main thread; every thread started later inherits the mask.
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  packet_tunnel::PacketTunnelProvider provider({.corePath = bundledCore(),
                                                .makeFlow = [] { return std::make_unique<netext::TunPacketFlow>(); },
                                                .log = logLine,
                                                .stun = {}});
  std::unique_ptr<netext::ProviderListener> listener;
  std::mutex startMutex;
  bool started = false;
  netext::ProviderListener::Handlers handlers;
  handlers.start = [&](const netext::StartOptions& options) {
    {
      std::lock_guard lock(startMutex);
      if (started) return;
      started = true;
    }
    listener->publishStatus(netext::VPNStatus::connecting);
    if (auto failure = provider.startTunnel(options)) {
      logLine("start failed: " + *failure);
      listener->publishStatus(netext::VPNStatus::disconnected);
      return requestExit();
    }
    listener->publishStatus(netext::VPNStatus::connected);
  };
  handlers.stop = [&] {
    listener->publishStatus(netext::VPNStatus::disconnecting);
    provider.stopTunnel();
    listener->publishStatus(netext::VPNStatus::disconnected);
    requestExit();
  };
  handlers.message = [&](const std::string& data, std::function<void(std::optional<std::string>)> answer) {
    provider.handleAppMessage(data, [answer](std::string reply) { answer(std::move(reply)); });
  };
  handlers.linkClosed = [&] {
    // A tunnel that runs outlives the program; one that never came up has
    // no one left to serve.
    if (!provider.running() && listener->linkCount() == 0) requestExit();
  };
  listener = std::make_unique<netext::ProviderListener>(
      arguments.socket, peerPolicy(arguments.allowedUid, arguments.clientExecutable), handlers);
  listener->setPeerObserver([](const xpc::PeerCredentials& peer, const std::optional<std::string>& refusal) {
    logLine("peer pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid) +
            (refusal ? " refused: " + *refusal : " accepted"));
  });
  if (auto failure = listener->start()) {
    std::printf("error: %s\n", failure->c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  // From here on everything goes to the log; the launcher stops reading.
  const int log = ::open(arguments.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log >= 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::close(log);
  }
  logLine("serving " + arguments.socket);

  int received = 0;
  for (;;) {
    const timespec idle{60, 0};
    received = ::sigtimedwait(&stops, nullptr, &idle);
    if (received > 0) break;
    if (received < 0 && errno == EAGAIN && !provider.running() && listener->linkCount() == 0) break;
  }
  logLine(received == SIGUSR1 ? "stopping"
          : received > 0      ? std::string("stopping on ") + strsignal(received)
                              : "stopping: no one to serve");
  provider.stopTunnel();
  listener->stop();
  logLine("stopped");
  // The engine loop thread still runs inside `core`: end without running
  // static destructors under it.
  std::fflush(stderr);
  ::_exit(0);
}
