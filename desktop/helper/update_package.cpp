/*
 * Carries a package named by a user through a chain of steps, each working on the result of the
 * one before: descriptors opened with that user's rights, copies in the updates folder, a checked
 * signature, an unpacked staging folder, and last the bundle. Failures travel as text in an
 * optional string, where nothing means success; once copying has begun, the first failure skips
 * the remaining steps but not the clean-up. The bundle is worked on through open folder
 * descriptors, so renaming a folder meanwhile does not redirect the files. The version record is
 * written last.
 */
#include "update_package.h"

#include "bundle/version_order.h"

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace helper {
namespace {

namespace fs = std::filesystem;

// Sole owner of a descriptor, closed when the object goes; -1 owns nothing.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int d) : fd(d) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  // Swapping leaves the old descriptor with the moved-from object, which closes it at the end of
  // its scope. The folder walks below rely on this: `at = std::move(next)` steps down and lets go
  // of the parent.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens `path` for reading on a thread of its own whose file-system
// identity is the caller's (fsuid and fsgid, no supplementary groups):
// every permission check on the way, folders included, is the caller's, and
// the thread's identity ends with it. A helper that is not root opens with
// its own rights.
int openAsCaller(const std::string& path, const UpdatePackage::Caller& caller, int& error) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer, so openSource gets to
  // refuse it by its type. O_NOFOLLOW concerns the last step of the path alone.
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (::geteuid() != 0) {
    const int fd = ::open(path.c_str(), flags);
    error = errno;
    return fd;
  }
  std::promise<std::pair<int, int>> opened;
  // setfsuid returns the previous id whether or not it worked. The second call, with the invalid
  // id -1, changes nothing and so reads back the id now in force; if that is not the caller's, the
  // path is never touched. The join lets the lambda use this function's locals by reference.
  std::thread([&] {
    // Raw system calls: glibc's wrappers of setgroups would change every
    // thread of the process.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setfsgid, caller.gid) < 0 ||
        ::syscall(SYS_setfsuid, caller.uid) < 0 ||
        static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) != caller.uid) {
      opened.set_value({-1, EPERM});
      return;
    }
    const int fd = ::open(path.c_str(), flags);
    // errno belongs to the thread that made the call, so it has to travel back together with the
    // descriptor.
    opened.set_value({fd, errno});
  }).join();
  auto [fd, why] = opened.get_future().get();
  error = why;
  return fd;
}

// Opens a caller-named file as the caller and accepts only a regular file
// of at most `limit` bytes.
std::optional<std::string> openSource(const std::string& path, const UpdatePackage::Caller& caller, long long limit,
                                      Fd& source) {
  int error = 0;
  source.fd = openAsCaller(path, caller, error);
  if (source.fd < 0) return "update: cannot open " + path + ": " + std::strerror(error);
  // The checks ask the open descriptor, not the path, so they describe the very file that is
  // copied later, even if the path is given to another file in between.
  struct stat info {};
  if (::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) return "update: " + path + " is not a regular file";
  if (info.st_size > limit) return "update: " + path + " is too large";
  return std::nullopt;
}

// A write may take less than it was given: if 40000 of 65536 bytes go out, the next round starts
// at offset 40000 with 25536 left. A size of 0 succeeds without a write.
std::optional<std::string> writeAll(int to, const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t w = ::write(to, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return std::string("update: write: ") + std::strerror(errno);
    done += static_cast<std::size_t>(w);
  }
  return std::nullopt;
}

// Starts at the current offset of `from` and ends at its end of file. A failure can leave part of
// the data in `to`, so callers have to remove or abandon that file.
std::optional<std::string> copyBytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("update: read: ") + std::strerror(errno);
    if (n == 0) return std::nullopt;
    if (auto failure = writeAll(to, buffer, static_cast<std::size_t>(n))) return failure;
  }
}

// Copies everything readable from `from` into a new root-only file in `dir`.
std::optional<std::string> copyInto(int from, const std::string& dir, const char* suffix, std::string& copy) {
  std::string name = dir + "/package-XXXXXX" + suffix;
  // The six X must stand directly before the suffix, whose length is passed so that they are found
  // (4 for ".pkg"). The call fills them in within `name` and creates the file with mode 0600.
  const int to = ::mkostemps(name.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
  if (to < 0) return "update: cannot make a copy in " + dir + ": " + std::strerror(errno);
  // Handed out before the first byte is copied, so that install() can remove a partial copy when a
  // later step here fails.
  copy = name;
  Fd guard(to);
  if (auto failure = copyBytes(from, to)) return failure;
  if (::fsync(to) != 0) return std::string("update: fsync: ") + std::strerror(errno);
  return std::nullopt;
}

// A file that cannot be opened reads as empty text, which the callers treat as a missing version
// or an invalid signature.
std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The steps of a member's name inside the bundle; refuses what would leave
// the folder it is unpacked into.
std::optional<std::string> stepsOf(const std::string& name, std::vector<std::string>& steps) {
  if (name.empty()) return "update: the package holds a member without a name";
  if (name[0] == '/') return "update: the package member " + name + " has an absolute name";
  std::stringstream parts(name);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part == "..") return "update: the package member " + name + " goes up a folder";
    // Empty and "." steps are dropped: "./Resources//Info.json" gives "Resources" and "Info.json",
    // while "./" gives no steps and stands for the top folder.
    if (!part.empty() && part != ".") steps.push_back(part);
  }
  return std::nullopt;
}

// The folder `name` inside `parent`, made when `make` and missing; never
// through a symbolic link. -1 when it cannot be had.
int folderAt(int parent, const std::string& name, bool make) {
  // An existing name passes here whatever it is; the open below then decides whether it is a real
  // folder.
  if (make && ::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens an absolute folder step by step from /, following no link on the
// way, so that nobody who owns a folder of the path can move it elsewhere.
Fd openFolderNoLinks(const std::string& path, std::string& why) {
  Fd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> steps;
  // stepsOf sees the path without its first slash, so "/" alone (an empty rest) and "//opt" (a
  // rest that is still absolute) are refused, as is a ".." step.
  if (path.empty() || path[0] != '/' || stepsOf(path.substr(1), steps)) {
    why = path + " is not a plain absolute path";
    return Fd();
  }
  std::string shown;
  for (const std::string& step : steps) {
    shown += "/" + step;
    Fd next(folderAt(at.fd, step, false));
    if (next.fd < 0) {
      // With O_DIRECTORY and O_NOFOLLOW together a symbolic link can be reported as either of
      // these two errors, hence the shared text with its question mark.
      why = shown + (errno == ELOOP || errno == ENOTDIR ? " is not a folder (a symbolic link?)"
                                                        : ": " + std::string(std::strerror(errno)));
      return Fd();
    }
    at = std::move(next);
  }
  return at;
}

// Reduces the modes to two: 0700 and 04755 both become 0755, and 0600 becomes 0644. Set-user-id,
// set-group-id and sticky bits never pass through.
mode_t modeOf(mode_t given) { return (given & 0111) ? 0755 : 0644; }

// Unpacks the verified copy into `staging` (root-only, empty), taking only
// plain files and folders.
std::optional<std::string> unpack(const std::string& copy, const std::string& staging) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), copy.c_str(), 65536) != ARCHIVE_OK)
    return std::string("update: the package cannot be read: ") + archive_error_string(reader.get());
  Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) return "update: staging folder " + staging + ": " + std::strerror(errno);
  // Counts the data of all members together, so many small files meet the same limit as one large
  // one.
  long long unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK && read != ARCHIVE_WARN)
      return std::string("update: the package cannot be unpacked: ") + archive_error_string(reader.get());
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    std::vector<std::string> steps;
    if (auto wrong = stepsOf(name, steps)) return wrong;
    const mode_t type = archive_entry_filetype(entry);
    // A hard link is recorded apart from the member's type, so it is asked about on its own.
    if (archive_entry_hardlink(entry)) return "update: the package member " + name + " is a hard link";
    if (type == AE_IFLNK) return "update: the package member " + name + " is a symbolic link";
    if (type != AE_IFDIR && type != AE_IFREG) return "update: the package member " + name + " is not a file or folder";
    if (steps.empty()) continue;  // the top folder itself
    // For the file "a/b/c" the folders are the first two steps, for the folder "a/b" both of its
    // steps. Missing parents are made on the way, so an archive need not list them before their
    // contents.
    const std::size_t folders = type == AE_IFDIR ? steps.size() : steps.size() - 1;
    Fd at(::dup(root.fd));
    for (std::size_t i = 0; i < folders; ++i) {
      Fd next(folderAt(at.fd, steps[i], true));
      if (next.fd < 0) return "update: the package member " + name + " cannot be unpacked: " + std::strerror(errno);
      at = std::move(next);
    }
    if (type == AE_IFDIR) continue;
    // O_EXCL turns a name that is already there into EEXIST, so a second member of the same name
    // refuses the package instead of overwriting the first.
    Fd file(::openat(at.fd, steps.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     modeOf(archive_entry_perm(entry))));
    if (file.fd < 0)
      return "update: the package member " + name +
             (errno == EEXIST ? std::string(" comes twice")
                              : " cannot be unpacked: " + std::string(std::strerror(errno)));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int got;
    while ((got = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      unpacked += static_cast<long long>(size);
      // Checked before the block is written, so the data on disk stays within the limit; a total
      // of exactly kMaxUnpackedBytes still passes.
      if (unpacked > UpdatePackage::kMaxUnpackedBytes) return std::string("update: the package unpacks too large");
      // Blocks carry their own offset because a sparse member leaves gaps between them; writing at
      // the offset keeps those gaps.
      if (::pwrite(file.fd, block, size, offset) != static_cast<ssize_t>(size))
        return "update: unpacking " + name + ": " + std::strerror(errno);
    }
    // Only a clean end of the member's data passes. A warning, accepted above for a header, ends
    // the unpacking here.
    if (got != ARCHIVE_EOF)
      return "update: the package member " + name + " cannot be unpacked: " + archive_error_string(reader.get());
    ::fchmod(file.fd, modeOf(archive_entry_perm(entry)));
  }
  return std::nullopt;
}

// What the staging folder holds, parents before their contents.
struct Staged {
  fs::path relative;
  bool folder;
};

// The iterator gives a folder before it enters it, which is the order checkPlaces and
// moveIntoPlace need.
std::vector<Staged> stagedEntries(const std::string& staging) {
  std::vector<Staged> entries;
  for (const auto& entry : fs::recursive_directory_iterator(staging))
    entries.push_back({fs::relative(entry.path(), staging), entry.is_directory()});
  return entries;
}

// Checks every place the staged entries go to in `bundle` before anything
// changes: a symbolic link on the way, or a file where a folder goes (or
// the other way round), refuses the update.
std::optional<std::string> checkPlaces(int bundle, const std::string& bundlePath, const std::vector<Staged>& entries) {
  for (const Staged& entry : entries) {
    struct stat info {};
    // A name that cannot be looked up counts as new, to be made by moveIntoPlace. The flag covers
    // just the last step of the path, but the folders above it stand earlier in the list and have
    // been checked as entries of their own.
    if (::fstatat(bundle, entry.relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string shown = bundlePath + "/" + entry.relative.string();
    if (S_ISLNK(info.st_mode)) return "update: " + shown + " is a symbolic link; the update is refused";
    if (entry.folder != S_ISDIR(info.st_mode))
      return "update: " + shown + (entry.folder ? " is not a folder" : " is a folder") + "; the update is refused";
  }
  return std::nullopt;
}

// Moves the staged entries into `bundle`: folders are made as needed, each
// file is written beside its place and renamed over it, and every folder is
// opened from the one above without following a link.
std::optional<std::string> moveIntoPlace(const std::string& staging, int bundle, const std::string& bundlePath,
                                         const std::vector<Staged>& entries) {
  for (const Staged& entry : entries) {
    std::vector<std::string> steps;
    for (const auto& step : entry.relative) steps.push_back(step.string());
    const std::size_t folders = entry.folder ? steps.size() : steps.size() - 1;
    // A duplicate is walked down, since `at` closes what it holds and `bundle` is needed again for
    // the next entry.
    Fd at(::dup(bundle));
    for (std::size_t i = 0; i < folders; ++i) {
      Fd next(folderAt(at.fd, steps[i], true));
      if (next.fd < 0)
        return "update: " + bundlePath + "/" + entry.relative.string() + ": " + std::strerror(errno) +
               "; the update stopped part way";
      at = std::move(next);
    }
    if (entry.folder) continue;
    const std::string name = steps.back();
    // For "core" this is ".core.update". It lies in the same folder because a rename can replace a
    // file in one step only within one file system. A leftover of an interrupted run is removed
    // first, or O_EXCL would fail on it.
    const std::string temporary = "." + name + ".update";
    ::unlinkat(at.fd, temporary.c_str(), 0);
    Fd from(::open((fs::path(staging) / entry.relative).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (from.fd < 0 || ::fstat(from.fd, &info) != 0) return "update: staged " + entry.relative.string() + " is gone";
    const mode_t mode = modeOf(info.st_mode);
    Fd to(::openat(at.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (to.fd < 0) return "update: " + bundlePath + "/" + entry.relative.string() + ": " + std::strerror(errno);
    std::optional<std::string> failure = copyBytes(from.fd, to.fd);
    // The mode given to openat is cut by the process's umask, so it is set again. The fsync comes
    // before the rename, so that the final name is not given to data that has yet to reach the
    // disk.
    if (!failure && (::fchmod(to.fd, mode) != 0 || ::fsync(to.fd) != 0))
      failure = "update: " + entry.relative.string() + ": " + std::strerror(errno);
    // The rename replaces whatever name lies there, a planted link too,
    // and never writes through it.
    if (!failure && ::renameat(at.fd, temporary.c_str(), at.fd, name.c_str()) != 0)
      failure = "update: " + bundlePath + "/" + entry.relative.string() + ": " + std::strerror(errno);
    if (failure) {
      ::unlinkat(at.fd, temporary.c_str(), 0);
      // Files renamed in earlier rounds stay in place; just the temporary file of this round is
      // removed.
      return *failure + "; the update stopped part way";
    }
  }
  return std::nullopt;
}

}  // namespace

std::string bundleVersionIn(const std::string& infoJsonPath) {
  // The last argument turns off exceptions: missing or malformed text gives a discarded value,
  // which is not an object and so ends as an empty version.
  const nlohmann::json info = nlohmann::json::parse(readAll(infoJsonPath), nullptr, false);
  if (!info.is_object()) return "";
  auto version = info.find("CFBundleVersion");
  return version != info.end() && version->is_string() ? version->get<std::string>() : "";
}

UpdatePackage::UpdatePackage(std::string updatesDir, std::string publicKeyPem, std::string installDir,
                             std::string versionRecord)
    : updatesDir_(std::move(updatesDir)),
      publicKeyPem_(std::move(publicKeyPem)),
      installDir_(std::move(installDir)),
      versionRecord_(std::move(versionRecord)) {}

std::string UpdatePackage::installedVersion() const {
  std::error_code missing;
  // Once the record exists it decides, and the bundle's own Info.json is no longer asked. The
  // trailing newline that install() writes is taken off before the version is compared.
  if (fs::exists(versionRecord_, missing)) {
    std::string version = readAll(versionRecord_);
    while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();
    return version;
  }
  return bundleVersionIn(installDir_ + "/Resources/Info.json");
}

std::optional<std::string> UpdatePackage::verify(const std::string& copy, const std::string& signature) const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(publicKeyPem_.data(), static_cast<int>(publicKeyPem_.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  if (!key) return std::string("update: no valid signing key in the helper's settings");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return std::string("update: cannot verify with the signing key");
  Fd file(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
  char buffer[65536];
  ssize_t n;
  // The file is hashed in pieces, so a large package need not fit into memory.
  while ((n = ::read(file.fd, buffer, sizeof buffer)) > 0)
    EVP_DigestVerifyUpdate(context.get(), buffer, static_cast<std::size_t>(n));
  if (n < 0) return std::string("update: cannot read the copied package");
  const auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
  // Only 1 means a match; 0 stands for a wrong signature and a negative value for an error such as
  // malformed DER, and both refuse the package.
  if (EVP_DigestVerifyFinal(context.get(), bytes, signature.size()) != 1)
    return std::string("update: the package's signature is not valid");
  return std::nullopt;
}

std::optional<std::string> UpdatePackage::install(const std::string& packagePath, const Caller& caller) const {
  if (installDir_.empty() || publicKeyPem_.empty()) return std::string("update: the helper has no update settings");
  std::error_code error;
  fs::create_directories(updatesDir_, error);
  // The error of create_directories is not looked at: if the folder could not be made, this chmod
  // fails and reports it. It also narrows a folder that already existed with wider rights.
  if (::chmod(updatesDir_.c_str(), 0700) != 0) return "update: " + updatesDir_ + ": " + std::strerror(errno);
  Fd package, signature;
  if (auto failure = openSource(packagePath, caller, kMaxPackageBytes, package)) return failure;
  if (auto failure = openSource(packagePath + ".sig", caller, 4096, signature)) return failure;

  // The two copy names stay empty until copyInto has made a file, which tells the clean-up what
  // there is to remove.
  std::string packageCopy, signatureCopy, staging = updatesDir_ + "/staging-XXXXXX";
  std::optional<std::string> result = copyInto(package.fd, updatesDir_, ".pkg", packageCopy);
  if (!result) result = copyInto(signature.fd, updatesDir_, ".sig", signatureCopy);
  if (!result) result = verify(packageCopy, readAll(signatureCopy));
  if (!result && !::mkdtemp(staging.data()))
    result = "update: cannot make a staging folder: " + std::string(std::strerror(errno));
  // True just when mkdtemp has made the folder, and noted before unpack can fail, so that a
  // half-filled staging folder is removed too.
  const bool staged = !result;
  if (!result) result = unpack(packageCopy, staging);
  std::string version;
  if (!result) {
    // Read from the unpacked tree, which comes from the verified copy, so the signature covers the
    // version as well.
    version = bundleVersionIn(staging + "/Resources/Info.json");
    const std::string installed = installedVersion();
    if (version.empty())
      result = "update: the package has no version (Resources/Info.json \"CFBundleVersion\")";
    else if (bundle::compareDottedVersions(version, installed) <= 0)
      result = "update: the package's version " + version + " is not newer than the installed version " + installed;
  }
  if (!result) {
    std::string why;
    // The check and the move share this one descriptor and one list of entries, so both speak of
    // the same folder and the same files.
    Fd bundle = openFolderNoLinks(installDir_, why);
    const std::vector<Staged> entries = stagedEntries(staging);
    if (bundle.fd < 0) result = "update: the bundle folder " + why;
    if (!result) result = checkPlaces(bundle.fd, installDir_, entries);
    if (!result) result = moveIntoPlace(staging, bundle.fd, installDir_, entries);
  }
  if (!result) {
    // Comes after the move: while an older record exists, an update that stopped part way leaves
    // it unchanged, and the same package still counts as newer. The rename replaces the old record
    // in one step, and the inner block closes the stream first so that its text is written out.
    const std::string temporary = versionRecord_ + ".new";
    {
      std::ofstream record(temporary, std::ios::trunc);
      record << version << "\n";
    }
    if (::rename(temporary.c_str(), versionRecord_.c_str()) != 0)
      result = "update: installed, but the version record " + versionRecord_ + ": " + std::strerror(errno);
  }
  // Reached after success and failure alike. Errors in removing are ignored and do not change the
  // result.
  for (const std::string& copy : {packageCopy, signatureCopy})
    if (!copy.empty()) fs::remove(copy, error);
  if (staged) fs::remove_all(staging, error);
  return result;
}

}  // namespace helper
