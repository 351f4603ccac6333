#include "update_package.h"

#include "command.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace helper {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a caller-named file for reading without following a final symbolic
// link and accepts only a regular file of at most `limit` bytes.
std::optional<std::string> openSource(const std::string& path, long long limit, Fd& source) {
  source.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (source.fd < 0) return "update: cannot open " + path + ": " + std::strerror(errno);
  struct stat info {};
  if (::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) return "update: " + path + " is not a regular file";
  if (info.st_size > limit) return "update: " + path + " is too large";
  return std::nullopt;
}

// Copies everything readable from `from` into a new root-only file in `dir`.
std::optional<std::string> copyInto(int from, const std::string& dir, const char* suffix, std::string& copy) {
  std::string name = dir + "/package-XXXXXX" + suffix;
  int to = ::mkostemps(name.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
  if (to < 0) return "update: cannot make a copy in " + dir + ": " + std::strerror(errno);
  copy = name;
  Fd guard{to};
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("update: read: ") + std::strerror(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) return std::string("update: write: ") + std::strerror(errno);
      done += w;
    }
  }
  if (::fsync(to) != 0) return std::string("update: fsync: ") + std::strerror(errno);
  return std::nullopt;
}

std::string readAll(const std::string& path) {
  std::string data;
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  char buffer[4096];
  ssize_t n;
  while (file.fd >= 0 && (n = ::read(file.fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<std::size_t>(n));
  return data;
}

}  // namespace

UpdatePackage::UpdatePackage(std::string updatesDir, std::string publicKeyPem, std::string installDir)
    : updatesDir_(std::move(updatesDir)), publicKeyPem_(std::move(publicKeyPem)), installDir_(std::move(installDir)) {}

std::optional<std::string> UpdatePackage::verify(const std::string& copy, const std::string& signature) const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem_.data(), static_cast<int>(publicKeyPem_.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  if (!key) return std::string("update: no valid signing key in the helper's settings");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return std::string("update: cannot verify with the signing key");
  Fd file{::open(copy.c_str(), O_RDONLY | O_CLOEXEC)};
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(file.fd, buffer, sizeof buffer)) > 0) EVP_DigestVerifyUpdate(context.get(), buffer, static_cast<std::size_t>(n));
  if (n < 0) return std::string("update: cannot read the copied package");
  const auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
  if (EVP_DigestVerifyFinal(context.get(), bytes, signature.size()) != 1)
    return std::string("update: the package's signature is not valid");
  return std::nullopt;
}

std::optional<std::string> UpdatePackage::install(const std::string& packagePath) const {
  if (installDir_.empty() || publicKeyPem_.empty()) return std::string("update: the helper has no update settings");
  std::error_code error;
  std::filesystem::create_directories(updatesDir_, error);
  if (::chmod(updatesDir_.c_str(), 0700) != 0) return "update: " + updatesDir_ + ": " + std::strerror(errno);
  Fd package, signature;
  if (auto failure = openSource(packagePath, kMaxPackageBytes, package)) return failure;
  if (auto failure = openSource(packagePath + ".sig", 4096, signature)) return failure;
  std::string packageCopy, signatureCopy;
  auto result = copyInto(package.fd, updatesDir_, ".pkg", packageCopy);
  if (!result) result = copyInto(signature.fd, updatesDir_, ".sig", signatureCopy);
  if (!result) result = verify(packageCopy, readAll(signatureCopy));
  if (!result && runCommand({"/usr/bin/tar", "--extract", "--gzip", "--file", packageCopy, "--directory", installDir_,
                             "--no-same-owner", "--no-overwrite-dir"}) != 0)
    result = "update: unpacking into " + installDir_ + " failed";
  for (const std::string& copy : {packageCopy, signatureCopy})
    if (!copy.empty()) std::filesystem::remove(copy, error);
  return result;
}

}  // namespace helper
