// The TLS certificate and key pairs found in the folder `dir_tls` at start:
// files "NAME.cer" and "NAME.key" make the pair NAME.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "async/net/cerkey.h"

namespace varnik::env {

// Filled once by init_tls_certkey, before the loop thread starts.
extern std::map<std::string, std::unique_ptr<async::net::cerkey>>& cerkeys;

// Loads every pair of `dir_tls` whose certificate file ends exactly in
// ".cer"; a missing folder or a pair that does not load is skipped. Returns 0.
int init_tls_certkey();
// Loads the pair of one base name into `cerkeys`, replacing an earlier one.
int build_tls_certkey(const std::string& base);
// The whole content of a file, "" when it cannot be opened.
std::string load_tls_cert(const std::string& path);
std::string load_tls_key(const std::string& path);

}  // namespace varnik::env
