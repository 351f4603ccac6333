// The program `hive`: runs the server until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "request_head.h"
#include "server.h"

namespace {

const char* usage =
    "usage: hive --name NAME --cert FILE --key FILE [options]\n"
    "  --listen IP:PORT     TLS listener (default 127.0.0.1:443; port 0 picks a free one)\n"
    "  --dns-port N         UDP port of the scrambled DNS path (default: the TLS port's number)\n"
    "  --resolver IP:PORT   where DNS queries are forwarded\n"
    "  --state FILE         JSON object answered to GET /system/state\n"
    "  --log FILE           JSON lines of what hive saw (tokens redacted)\n"
    "  --ready-file FILE    written once hive serves: {\"tls_port\":..,\"dns_port\":..}\n"
    "  --control PATH       Unix socket taking fault commands, one per line:\n"
    "                       refuse on|off, close-after N, drop-dns on|off, stall on|off\n"
    "  --max-streams N      streams served at once; more are refused (default 512)\n"
    "  --refuse --close-after N --drop-dns --stall   the same faults from the start\n";

// std::exit ends the process without unwinding main, so no destructor of a local object runs.
// Status 2 sets a bad command line apart from a failed start, which returns 1.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "hive: " << message << "\n" << usage;
  std::exit(2);
}

struct options {
  hive::server_config config;
  std::string ready_file;
  std::vector<std::string> faults;  // control commands applied before start
};

// Only collects settings: the fault switches live inside the server, which does not exist yet, so
// faults are kept as command texts for main to apply. A repeated option overwrites its earlier
// value, while faults add up in the order given.
options parse_options(int argc, char** argv) {
  options parsed;
  auto& c = parsed.config;
  // The program's events go to its log file only: no one reads them in its
  // memory, where they would grow with every stream and query.
  c.keep_events = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    // Moves i on to the argument it returns, so the loop does not read that argument as an option;
    // a branch must therefore call it exactly once.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--help") {
      std::cout << usage;
      std::exit(0);
    } else if (flag == "--listen") {
      std::optional<hive::host_port> listen = hive::parse_host_port(value(), true);
      if (!listen) usage_error("--listen needs IP:PORT");
      c.listen_host = listen->host;
      c.listen_port = listen->port;
    } else if (flag == "--dns-port") {
      c.dns_port = std::atoi(value().c_str());
    } else if (flag == "--name") {
      c.server_name = value();
    } else if (flag == "--cert") {
      c.cert_file = value();
    } else if (flag == "--key") {
      c.key_file = value();
    } else if (flag == "--state") {
      c.state_file = value();
    } else if (flag == "--log") {
      c.log_file = value();
    } else if (flag == "--resolver") {
      c.resolver = value();
    } else if (flag == "--max-streams") {
      // atol gives 0 for text that does not start with a number, so the check below turns away
      // "abc" just as it does 0.
      const long n = std::atol(value().c_str());
      if (n < 1) usage_error("--max-streams needs a positive number");
      c.max_streams = static_cast<std::size_t>(n);
    } else if (flag == "--control") {
      c.control_path = value();
    } else if (flag == "--ready-file") {
      parsed.ready_file = value();
    } else if (flag == "--refuse" || flag == "--drop-dns" || flag == "--stall") {
      // Drops the two dashes: "--drop-dns" becomes "drop-dns on", the form the control socket
      // takes.
      parsed.faults.push_back(flag.substr(2) + " on");
    } else if (flag == "--close-after") {
      parsed.faults.push_back("close-after " + value());
    } else {
      usage_error("unknown option " + flag);
    }
  }
  if (c.server_name.empty() || c.cert_file.empty() || c.key_file.empty()) {
    usage_error("--name, --cert and --key are required");
  }
  return parsed;
}

// Written beside its final name and renamed, so a reader never sees half.
void write_ready_file(const std::string& path, const hive::server& server) {
  std::string temporary = path + ".tmp";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename publishes it.
  std::ofstream(temporary)
      << hive::json{{"tls_port", server.tls_port()}, {"dns_port", server.dns_port()}, {"pid", ::getpid()}}.dump()
      << "\n";
  std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  options parsed = parse_options(argc, argv);
  // Blocked before any thread starts, so that every thread inherits the mask
  // and the signals wait for sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The constructor only stores the configuration. The switches exist from here on, so the loop
  // below sets them before start() can let a first connection in.
  hive::server server(parsed.config);
  for (const std::string& command : parsed.faults) {
    std::string error = hive::apply_fault_command(server.faults(), command);
    if (!error.empty()) usage_error(error);
  }
  try {
    server.start();
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  // Only after start() are the ports known: with port 0 the system picks them at bind time.
  if (!parsed.ready_file.empty()) write_ready_file(parsed.ready_file, server);
  std::cout << "hive ready tls=" << server.tls_port() << " dns=" << server.dns_port() << std::endl;

  int received = 0;
  // A stop signal that came during start() stayed pending because it is blocked, so it is taken
  // here at once and not lost.
  sigwait(&stop_signals, &received);
  // Called here so that the line below is printed after the threads have ended; the destructor's
  // own stop() then finds stop_fd_ at -1 and returns.
  server.stop();
  std::cout << "hive stopped" << std::endl;
  return 0;
}
