#pragma once

#include <optional>
#include <string>

namespace helper {

// Installs a self-update package: a gzip-compressed tar archive of the
// program's bundle, signed by the provider. Its detached signature lies
// beside it ("<package>.sig", ECDSA P-256 or any key type OpenSSL verifies
// with SHA-256, in DER). The helper first copies both into its own root-only
// folder, verifies the copy against the public key of its settings, and
// unpacks only that copy: a user who changes the downloaded file after the
// check changes nothing.
class UpdatePackage {
 public:
  UpdatePackage(std::string updatesDir, std::string publicKeyPem, std::string installDir);

  // Returns why the package was not installed, or nothing.
  std::optional<std::string> install(const std::string& packagePath) const;

  static constexpr long long kMaxPackageBytes = 512LL << 20;

 private:
  std::optional<std::string> verify(const std::string& copy, const std::string& signature) const;

  std::string updatesDir_;
  std::string publicKeyPem_;
  std::string installDir_;
};

}  // namespace helper
