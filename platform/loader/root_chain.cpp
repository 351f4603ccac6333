/*
 * Checks that a file and each folder above it, from the root folder down, belong to root and
 * cannot be replaced by other users. The path is first split into names, then walked with one open
 * descriptor per step, and judge decides on each entry. The first objection ends the walk and is
 * returned as text.
 */
#include "loader/root_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace loader {
namespace {

// Closes its descriptor at the end of the scope. A copy would close the same descriptor twice, so
// only the number inside is ever exchanged.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<std::string> judge(const struct stat& info, const std::string& shown, bool folder) {
  if (S_ISLNK(info.st_mode)) return shown + " is a symbolic link";
  if (folder && !S_ISDIR(info.st_mode)) return shown + " is not a folder";
  if (!folder && !S_ISREG(info.st_mode)) return shown + " is not a regular file";
  if (info.st_uid != 0) return shown + " is not owned by root";
  const bool othersWrite = info.st_mode & (S_IWGRP | S_IWOTH);
  // In a sticky folder other users cannot rename or delete root's entries, and the next entry must
  // itself be root's. So a folder with mode 1777 passes, while one with 0775 is refused.
  const bool stickyFolder = folder && (info.st_mode & S_ISVTX);
  if (othersWrite && !stickyFolder) return shown + " can be written by others than root";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> checkRootChain(const std::string& path) {
  if (path.empty() || path[0] != '/') return path + " is not an absolute path";
  std::vector<std::string> parts;
  // Empty and "." parts are dropped: "/usr//lib/./x" gives usr, lib and x.
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "..") return path + " goes up a folder";
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = end + 1;
  }
  if (parts.empty()) return path + " names no file";
  // Each step opens the next entry relative to the folder before it without
  // following a link, so the chain checked is the chain the kernel walks.
  Fd folder{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
  struct stat info {};
  if (folder.fd < 0 || ::fstat(folder.fd, &info) != 0) return std::string("/: ") + std::strerror(errno);
  if (auto wrong = judge(info, "/", true)) return wrong;
  std::string shown;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    shown += "/" + parts[i];
    const bool last = i + 1 == parts.size();
    Fd next{::openat(folder.fd, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    if (next.fd < 0) return shown + ": " + std::strerror(errno);
    if (::fstat(next.fd, &info) != 0) return shown + ": " + std::strerror(errno);
    if (auto wrong = judge(info, shown, !last)) return wrong;
    // The entry just checked becomes the folder for the next step, and next closes the old one as
    // it goes out of scope.
    std::swap(folder.fd, next.fd);
  }
  return std::nullopt;
}

}  // namespace loader
