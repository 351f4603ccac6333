// The test STUN server as a program, for a network namespace of a test:
//   stun_responder ADDRESS PORT
#include "stun_responder.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stun_responder ADDRESS PORT\n");
    return 2;
  }
  packet_tunnel_test::StunResponder responder(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (!responder.ok()) {
    std::fprintf(stderr, "stun_responder: cannot bind %s port %s\n", argv[1], argv[2]);
    return 1;
  }
  std::printf("stun_responder ready %u\n", responder.port());
  std::fflush(stdout);
  responder.serveForever();
}
