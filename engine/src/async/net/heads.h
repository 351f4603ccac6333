// The request heads that open every connection to the tunnel server: one for
// a relayed TCP flow, one for a relayed UDP flow, one for the direct session.
#pragma once

#include <string>

#include "object.h"

namespace varnik::async::net::configure {

// Each builder replaces `out` with a head built from one consistent state of
// the options. A value holding CR or LF would forge header lines: the
// builder then refuses, leaves `out` empty and returns a failure that names
// the header ("head build Qz-Token"); so does a destination longer than a
// host name can be.
error build_tcp_key(const std::string& remote, const std::string& remote_port, std::string& out);
error build_udp_key(const std::string& remote, const std::string& remote_port,
                    const std::string& local, const std::string& local_port, std::string& out);
error build_direct_key(std::string& out);

}  // namespace varnik::async::net::configure
