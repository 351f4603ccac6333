#pragma once

#include <openssl/evp.h>

#include <string>

namespace helper_test {

// Signing as the provider does: an EC P-256 key, SHA-256, a DER signature in
// the file beside the package ("<package>.sig").
EVP_PKEY* makeUpdateKey();
std::string publicPem(EVP_PKEY* key);
void signFile(const std::string& path, EVP_PKEY* key);

}  // namespace helper_test
