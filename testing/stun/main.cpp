// The test STUN server as a program, for a network namespace of a test or
// the demo:
//   stun_responder ADDRESS PORT [MODE]
// MODE is one of answer (the default), noise-first, silent,
// wrong-transaction, mapped-only, ipv6-mapped.
#include "stun_responder.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const auto mode =
      argc == 4 ? stun_test::StunResponder::modeNamed(argv[3]) : std::optional(stun_test::StunResponder::Mode::answer);
  if ((argc != 3 && argc != 4) || !mode) {
    std::fprintf(stderr,
                 "usage: stun_responder ADDRESS PORT [answer|noise-first|silent|wrong-transaction|mapped-only|"
                 "ipv6-mapped]\n");
    return 2;
  }
  stun_test::StunResponder responder(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), *mode);
  if (!responder.ok()) {
    std::fprintf(stderr, "stun_responder: cannot bind %s port %s\n", argv[1], argv[2]);
    return 1;
  }
  std::printf("stun_responder ready %u\n", responder.port());
  std::fflush(stdout);
  responder.serveForever();
}
