// The DNS resolver stand-in as a program, for a network namespace of a test
// or the demo:
//   dns_responder ADDRESS PORT [--mode answer|silent|noise-first] [--delay-ms N] [--control-port N]
// It prints "dns_responder ready PORT CONTROL_PORT" once it serves.
#include "dns_responder.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

int main(int argc, char** argv) {
  const auto usage = [] {
    std::fprintf(stderr,
                 "usage: dns_responder ADDRESS PORT [--mode answer|silent|noise-first] [--delay-ms N] "
                 "[--control-port N]\n");
    return 2;
  };
  if (argc < 3) return usage();
  auto mode = dns_test::DnsResponder::Mode::answer;
  int delay = 0;
  std::optional<std::uint16_t> control;
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--mode") {
      const auto named = dns_test::DnsResponder::modeNamed(value);
      if (!named) return usage();
      mode = *named;
    } else if (flag == "--delay-ms") {
      delay = std::atoi(value.c_str());
    } else if (flag == "--control-port") {
      control = static_cast<std::uint16_t>(std::atoi(value.c_str()));
    } else {
      return usage();
    }
  }
  dns_test::DnsResponder responder(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), mode,
                                   std::chrono::milliseconds(delay), control);
  if (!responder.ok() || (control && responder.controlPort() == 0)) {
    std::fprintf(stderr, "dns_responder: cannot bind %s port %s\n", argv[1], argv[2]);
    return 1;
  }
  std::printf("dns_responder ready %u %u\n", responder.port(), responder.controlPort());
  std::fflush(stdout);
  responder.serveForever();
}
