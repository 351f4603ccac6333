// The `backend` program: the local stand-in of the provider's backend for
// the demo and for out-of-process tests. Runs until SIGINT or SIGTERM.
//
//   backend --cert FILE --key FILE [--data DIR] [--config FILE] [--engine-config FILE]
//           [--bind 127.0.0.1] [--https-port N]... [--message-port N|off]
//           [--control-port N] [--request-log FILE] [--ports-file FILE]
//           [--downloads DIR] [--var NAME=VALUE]...
//
// Port 0 picks a free port; --ports-file receives the bound ports as JSON
// once every listener accepts, for a caller that cannot read stdout.
// --var gives a value that data files name as "{{NAME}}" (node_ip: the
// address of every tunnel server, 127.0.0.1 unless given).
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "backend/server.h"

namespace {

struct Arguments {
  backend::Options options;
  std::filesystem::path portsFile;
};

uint16_t portOf(const std::string& text) {
  std::size_t used = 0;
  const unsigned long value = std::stoul(text, &used);
  if (used != text.size() || value > 65535) throw std::invalid_argument("not a port: " + text);
  return static_cast<uint16_t>(value);
}

Arguments parse(int argc, char** argv) {
  Arguments args;
  args.options.dataDir = BACKEND_DEFAULT_DATA_DIR;
  args.options.configFile = BACKEND_DEFAULT_CONFIG_FILE;
  bool httpsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument("missing value after " + flag);
    const std::string value = argv[++i];
    if (flag == "--data")
      args.options.dataDir = value;
    else if (flag == "--config")
      args.options.configFile = value;
    else if (flag == "--engine-config")
      args.options.engineConfigFile = value;
    else if (flag == "--cert")
      args.options.certFile = value;
    else if (flag == "--key")
      args.options.keyFile = value;
    else if (flag == "--bind")
      args.options.bindAddress = value;
    else if (flag == "--https-port") {
      if (!httpsGiven) args.options.httpsPorts.clear();
      httpsGiven = true;
      args.options.httpsPorts.push_back(portOf(value));
    } else if (flag == "--message-port") {
      args.options.messagePort = value == "off" ? std::nullopt : std::optional<uint16_t>(portOf(value));
    } else if (flag == "--control-port")
      args.options.controlPort = portOf(value);
    else if (flag == "--request-log")
      args.options.requestLogFile = value;
    else if (flag == "--ports-file")
      args.portsFile = value;
    else if (flag == "--downloads")
      args.options.downloadsDir = value;
    else if (flag == "--var") {
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) throw std::invalid_argument("--var wants NAME=VALUE: " + value);
      args.options.vars[value.substr(0, equals)] = value.substr(equals + 1);
    } else
      throw std::invalid_argument("unknown flag " + flag);
  }
  if (args.options.certFile.empty() || args.options.keyFile.empty())
    throw std::invalid_argument("--cert and --key are required");
  return args;
}

std::string portsJson(const backend::Server& server) {
  std::string https;
  for (const uint16_t port : server.httpsPorts()) https += (https.empty() ? "" : ",") + std::to_string(port);
  return "{\"https\":[" + https + "],\"message\":" + std::to_string(server.messagePort()) +
         ",\"control\":" + std::to_string(server.controlPort()) + "}";
}

void writePortsFile(const std::filesystem::path& file, const std::string& json) {
  // Written beside and renamed, so a reader never sees half a file.
  const std::filesystem::path partial = file.string() + ".partial";
  std::ofstream(partial) << json << '\n';
  std::filesystem::rename(partial, file);
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Arguments args;
  try {
    args = parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "backend: " << e.what() << "\n";
    return 2;
  }
  backend::Server server(args.options);
  try {
    server.start();
    const std::string ports = portsJson(server);
    if (!args.portsFile.empty()) writePortsFile(args.portsFile, ports);
    std::cout << "backend: listening " << ports << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "backend: " << e.what() << "\n";
    return 1;
  }
  int received = 0;
  sigwait(&stopSignals, &received);
  server.stop();
  std::cout << "backend: stopped on " << strsignal(received) << std::endl;
  return 0;
}
