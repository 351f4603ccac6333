#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace helper {

// Installs a self-update package: a gzip-compressed tar archive of the
// program's bundle, signed by the provider. Its detached signature lies
// beside it ("<package>.sig", ECDSA P-256 or any key type OpenSSL verifies
// with SHA-256, in DER).
//
// Root never works on the caller's files or folders by path:
// 1. The package and its signature are opened with the rights of the user
//    who asks (so the helper reads nothing that user could not read, and
//    its errors tell nothing of files the user cannot see) and copied into
//    the helper's root-only folder.
// 2. The copy is verified against the public key of the helper's settings.
// 3. It is unpacked into a new root-only staging folder. Only plain files
//    and folders are taken; a member that is a link or a device, has an
//    absolute name or a ".." step refuses the whole package.
// 4. Its version (Resources/Info.json "CFBundleVersion") must be newer than
//    the installed one, which the helper keeps in its own folder, so an
//    older signed package cannot be replayed.
// 5. The staged files are moved into the bundle folder, each written beside
//    its place and renamed over it, through folders opened without
//    following links; a symbolic link found anywhere in the way refuses the
//    update before anything in the bundle has changed.
class UpdatePackage {
 public:
  struct Caller {
    uid_t uid = 0;
    gid_t gid = 0;
  };

  // `versionRecord` is the root-only file that holds the installed version.
  UpdatePackage(std::string updatesDir, std::string publicKeyPem, std::string installDir, std::string versionRecord);

  // Returns why the package was not installed, or nothing.
  std::optional<std::string> install(const std::string& packagePath, const Caller& caller) const;

  // The installed version: the record, or the bundle's own Info.json until
  // a first update or installation has written one.
  std::string installedVersion() const;

  static constexpr long long kMaxPackageBytes = 512LL << 20;
  static constexpr long long kMaxUnpackedBytes = 2LL << 30;

 private:
  std::optional<std::string> verify(const std::string& copy, const std::string& signature) const;

  std::string updatesDir_;
  std::string publicKeyPem_;
  std::string installDir_;
  std::string versionRecord_;
};

// The text of "CFBundleVersion" in the Info.json at `path`, or empty.
std::string bundleVersionIn(const std::string& infoJsonPath);

}  // namespace helper
