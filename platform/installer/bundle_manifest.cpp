/*
 * Writes a signed list of file digests for a bundle and, when installing, copies bundle files into
 * a staging folder and checks the copies against that list. The build side hashes the files, then
 * signs the exact text it writes. The installing side copies first, then checks the signature,
 * then the digests, and reads only its own copies from there on, so a later change in the bundle
 * has no effect. Both sides hash with `sha256OfDescriptor`, which lets digests be compared as
 * plain text.
 */
#include "installer/bundle_manifest.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace installer {
namespace fs = std::filesystem;

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// 1 GiB (1,073,741,824 bytes) for each file; a file of exactly that size still passes.
constexpr long long kMaxStagedBytes = 1LL << 30;

// Closes its descriptor at the end of the scope, so every early return releases it. A failed open
// leaves -1, which is not closed. Do not copy one, since both copies would close the same
// descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The BIO reads `pem` in place without copying it. Text that holds no key of the wanted kind gives
// an empty Key, which callers must test before use.
Key readKey(const std::string& pem, bool isPrivate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return Key(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                       : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
             EVP_PKEY_free);
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string hex(const unsigned char* bytes, unsigned size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0x3a gives 3 and then 10, which is "3a".
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 15]);
  }
  return text;
}

// Copies one bundle file into the staging folder through its descriptor.
std::optional<std::string> stageOne(const std::string& bundleDir, const std::string& relative,
                                    const std::string& staging) {
  const std::string from = bundleDir + "/" + relative;
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the open
  // from hanging on a FIFO that has no writer.
  Fd source{::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  struct stat info {};
  if (source.fd < 0) return "installer: " + from + ": " + std::strerror(errno);
  // The type and size come from the open descriptor, not from the path, so they describe the very
  // file that is read below.
  if (::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) return "installer: " + from + " is not a regular file";
  if (info.st_size > kMaxStagedBytes) return "installer: " + from + " is too large";
  const fs::path to = fs::path(staging) / relative;
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  // O_EXCL demands a new file, so naming the same relative path twice in one staging fails on the
  // second copy.
  Fd copy{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (copy.fd < 0) return "installer: staging " + to.string() + ": " + std::strerror(errno);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(source.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "installer: read " + from + ": " + std::strerror(errno);
    if (n == 0) break;
    // A write may take less than it is given: if 40960 of 65536 bytes are taken, the next turn
    // writes the remaining 24576.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(copy.fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) return "installer: staging " + to.string() + ": " + std::strerror(errno);
      done += w;
    }
  }
  return std::nullopt;
}

}  // namespace

// Hashes from the descriptor's current position and leaves it at the end, so a second call needs a
// rewind or a fresh open. An empty file still gives 64 digits, which is why an empty result can
// stand for failure.
std::string sha256OfDescriptor(int fd) {
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return "";
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return "";
  return hex(digest, size);
}

std::optional<std::string> writeBundleManifest(const std::string& bundleDir, const std::string& version,
                                               const std::vector<std::string>& files,
                                               const std::string& privateKeyPem) {
  // The ordered variant keeps insertion order, so the text has the version first and the files in
  // the order of `files`.
  nlohmann::ordered_json manifest = {{"version", version}, {"files", nlohmann::ordered_json::object()}};
  for (const std::string& relative : files) {
    Fd file{::open((bundleDir + "/" + relative).c_str(), O_RDONLY | O_CLOEXEC)};
    const std::string digest = file.fd >= 0 ? sha256OfDescriptor(file.fd) : "";
    if (digest.empty()) return "manifest: cannot read " + bundleDir + "/" + relative;
    manifest["files"][relative] = digest;
  }
  // These bytes are both signed and written. Reformatting the file later, even by one space, makes
  // the signature invalid.
  const std::string text = manifest.dump(2) + "\n";
  Key key = readKey(privateKeyPem, true);
  if (!key) return std::string("manifest: no valid private signing key");
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t size = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  // The call without an output buffer only asks how large the signature may become; the second
  // call makes it.
  if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, data, text.size()) != 1)
    return std::string("manifest: cannot sign");
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data, text.size()) != 1)
    return std::string("manifest: cannot sign");
  // The second call sets `size` to the real length, which can be below the announced maximum; the
  // unused tail must not reach the file.
  signature.resize(size);
  std::error_code error;
  fs::create_directories(fs::path(bundleDir) / "Resources", error);
  std::ofstream(fs::path(bundleDir) / kManifestFile, std::ios::binary | std::ios::trunc) << text;
  std::ofstream out(fs::path(bundleDir) / kManifestSignatureFile, std::ios::binary | std::ios::trunc);
  out << signature;
  if (!out) return "manifest: cannot write into " + bundleDir;
  return std::nullopt;
}

std::optional<std::string> stageVerifiedFiles(const std::string& bundleDir, const std::vector<std::string>& files,
                                              const std::string& staging, const std::string& publicKeyPem,
                                              BundleManifest& manifest) {
  std::vector<std::string> all = {kManifestFile, kManifestSignatureFile};
  all.insert(all.end(), files.begin(), files.end());
  for (const std::string& relative : all)
    if (auto failure = stageOne(bundleDir, relative, staging)) return failure;

  const std::string text = readFile(fs::path(staging) / kManifestFile);
  const std::string signature = readFile(fs::path(staging) / kManifestSignatureFile);
  Key key = readKey(publicKeyPem, false);
  if (!key) return std::string("installer: no valid signing key to check the bundle with");
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    return "installer: the manifest of " + bundleDir + " is not signed by the update signing key; refused";
  // Parsing comes after the signature check, so only signed text is interpreted. With exceptions
  // off, malformed text gives a discarded value, which is not an object and is refused below.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("files") || !parsed["files"].is_object())
    return "installer: the manifest of " + bundleDir + " cannot be read";
  // Filled before the files are checked, so callers may rely on `manifest` only when nothing is
  // returned.
  manifest = BundleManifest{parsed.value("version", ""), {}};
  // An entry whose digest is not a string is dropped, and its file is then refused as absent from
  // the manifest.
  for (const auto& [name, digest] : parsed["files"].items())
    if (digest.is_string()) manifest.digests[name] = digest.get<std::string>();
  // Only the requested files are checked; the manifest may list others that this installation does
  // not need.
  for (const std::string& relative : files) {
    auto expected = manifest.digests.find(relative);
    if (expected == manifest.digests.end())
      return "installer: " + relative + " is not in the manifest of " + bundleDir + "; refused";
    Fd copy{::open((fs::path(staging) / relative).c_str(), O_RDONLY | O_CLOEXEC)};
    // The comparison is of text, so the manifest must hold lower-case digits.
    if (copy.fd < 0 || sha256OfDescriptor(copy.fd) != expected->second)
      return "installer: " + bundleDir + "/" + relative + " does not match the bundle's signed manifest; refused";
  }
  return std::nullopt;
}

}  // namespace installer
