#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace installer {

// The bundle's manifest: the SHA-256 digest of every file that root installs
// from the bundle, and the bundle's version, written by the build into
// Resources/Manifest.json and signed with the update signing key (a DER
// signature over the file's bytes, SHA-256, in Resources/Manifest.json.sig):
//
//   {"version": "7", "files": {"Frameworks/libcore.so": "<hex>", ...}}
//
// The installer copies what it installs into a root-only folder first and
// installs only copies whose digests the signed manifest gives, so a file of
// the bundle that a user changed is refused.
inline constexpr const char* kManifestFile = "Resources/Manifest.json";
inline constexpr const char* kManifestSignatureFile = "Resources/Manifest.json.sig";
// The files that root installs, by their place in the bundle.
inline constexpr const char* kBundledHelper = "Library/LaunchServices/com.tamblor.app.helper";
inline constexpr const char* kBundledCore = "Frameworks/libcore.so";
inline constexpr const char* kBundledExtension = "PlugIns/PacketTunnel.appex/PacketTunnel";

struct BundleManifest {
  std::string version;
  std::map<std::string, std::string> digests;  // bundle-relative path -> lower-case hex
};

// The lower-case hex SHA-256 of what `fd` reads to its end; empty on a
// read failure.
std::string sha256OfDescriptor(int fd);

// Writes the manifest of `files` (relative to `bundleDir`) and its
// signature with the PEM private key. Returns why it could not, or nothing.
std::optional<std::string> writeBundleManifest(const std::string& bundleDir, const std::string& version,
                                               const std::vector<std::string>& files, const std::string& privateKeyPem);

// Copies the manifest, its signature and `files` of the bundle into
// `staging` (a root-only folder), each opened without following a link and
// read through its descriptor; verifies the copied manifest with the PEM
// public key, then each copied file against it. The copies keep their
// bundle-relative names under `staging`. Returns why the bundle is refused,
// or nothing, with the manifest in `manifest`.
std::optional<std::string> stageVerifiedFiles(const std::string& bundleDir, const std::vector<std::string>& files,
                                              const std::string& staging, const std::string& publicKeyPem,
                                              BundleManifest& manifest);

}  // namespace installer
