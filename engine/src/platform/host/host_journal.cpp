/*
 * Keeps one JSON record of host changes in memory and, when a folder is set, a copy of it in a
 * file. begin stores the record with every change marked not done; done and undone then edit it by
 * name, and each edit writes the whole record out again through write, so memory leads and the
 * file follows. In the other direction a caller takes a leftover record from read_file, asks
 * writer_alive whether its writer still runs, and hands it to adopt, after which undone and clear
 * treat it like a record begun here.
 */
#include "platform/host/host_journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log.h"

namespace varnik::platform {

namespace {

constexpr const char* file_name = "journal.json";

}  // namespace

// Field 22 of the process's stat line.
std::string host_journal::process_start(long pid)
{
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return "";
  // The command name in field 2 stands in parentheses and may itself hold spaces or a ')', so the
  // count starts after the last ')'. In "42 (a b) S 1 ..." the first word read is S, field 3, and
  // the twentieth is the start time.
  const size_t end = line.rfind(')');
  if (end == std::string::npos)
    return "";
  std::istringstream fields(line.substr(end + 1));
  std::string field;
  // The state is field 3; the start time is field 22.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field))
      return "";
  return field;
}

namespace {

// Whether `info` is something only this process's user can change.
bool private_to_us(const struct stat& info)
{
  // The mask 077 covers the permission bits of group and others: 0600 passes, while 0640 leaves
  // 040 and is refused.
  return info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// Makes the journal's folder (its parents 0755, itself 0700) or checks the
// one that is there: a folder, not a link, this user's, closed to others.
bool prepare_folder(const std::string& folder)
{
  std::error_code error;
  // The error is not looked at here: a parent that is still missing makes the mkdir below fail,
  // and that failure is logged.
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), error);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    log_line("host journal folder " + folder + " " + std::strerror(errno));
    return false;
  }
  struct stat info {};
  // lstat looks at the name itself, so a link to a folder fails S_ISDIR. A folder that is merely
  // too open is narrowed below, whereas read_file refuses one.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    log_line("host journal folder " + folder + " is not the engine's own, no journal is kept");
    return false;
  }
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    log_line("host journal folder " + folder + " " + std::strerror(errno));
    return false;
  }
  return true;
}

// One write may take only part of the bytes or be interrupted by a signal, so the loop carries on
// from what has been written.
bool write_all(int fd, const std::string& bytes)
{
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// The pointer leads into the record itself, so that done can set its mark through it. It holds
// only until the array changes.
nlohmann::json* find_change(nlohmann::json& record, const std::string& name)
{
  for (nlohmann::json& change : record["changes"])
    if (change.value("change", "") == name)
      return &change;
  return nullptr;
}

}  // namespace

// A relative value is ignored like a missing one; it would name another folder for each working
// directory.
std::string host_journal::state_dir()
{
  const char* given = std::getenv("CORE_STATE_DIR");
  return given && given[0] == '/' ? given : "/var/lib/core";
}

std::string host_journal::default_folder()
{
  return state_dir() + "/host";
}

std::string host_journal::path() const
{
  return folder_.empty() ? "" : folder_ + "/" + file_name;
}

bool host_journal::begin(const std::string& system, const std::string& mode, nlohmann::json changes)
{
  for (nlohmann::json& change : changes)
    change["done"] = false;
  record_ = nlohmann::json{{"system", system},
                           {"mode", mode},
                           {"pid", static_cast<long>(getpid())},
                           {"start", process_start(getpid())},
                           {"changes", std::move(changes)}};
  if (write())
    return true;
  // Otherwise current would offer a record of changes that the caller is not going to make.
  record_.reset();
  return false;
}

void host_journal::done(const std::string& name)
{
  if (!record_)
    return;
  if (nlohmann::json* change = find_change(*record_, name)) {
    (*change)["done"] = true;
    write();
  }
  // Comes after the write, so that a process stopped here leaves a file that already carries the
  // mark.
  test_stop("done:" + name);
}

void host_journal::undone(const std::string& name)
{
  if (!record_)
    return;
  nlohmann::json& changes = (*record_)["changes"];
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (it->value("change", "") == name) {
      changes.erase(it);
      write();
      // erase makes the iterator invalid, so the loop has to end here.
      break;
    }
  }
  test_stop("undone:" + name);
}

void host_journal::clear()
{
  if (!record_)
    return;
  record_.reset();
  if (!folder_.empty() && std::remove(path().c_str()) != 0 && errno != ENOENT)
    log_line("host journal remove " + path() + " " + std::strerror(errno));
}

std::optional<host_journal::record> host_journal::read_file() const
{
  if (folder_.empty())
    return std::nullopt;
  const std::string file = path();
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      log_line("host journal " + file + " " + std::strerror(errno) + ", left as it is");
    return std::nullopt;
  }
  struct stat info {};
  struct stat folder_info {};
  // fstat asks about the open descriptor, so the file checked is the file read, even if its name
  // is given to another one meanwhile. The folder counts too, since whoever can write in it can
  // replace the file.
  const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && private_to_us(info) &&
                    lstat(folder_.c_str(), &folder_info) == 0 && S_ISDIR(folder_info.st_mode) &&
                    private_to_us(folder_info);
  std::string text;
  if (ours) {
    char piece[4096];
    ssize_t n;
    while ((n = ::read(fd, piece, sizeof piece)) > 0)
      text.append(piece, static_cast<size_t>(n));
  }
  close(fd);
  if (!ours) {
    log_line("host journal " + file + " is not the engine's own, left as it is");
    return std::nullopt;
  }
  // With false as the last argument a syntax error throws nothing but gives a discarded value,
  // which is_object turns away. An empty file ends the same way.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("changes") || !parsed["changes"].is_array()) {
    // Only a damaged disk gives a file like this (every write is renamed
    // into place whole); it is set aside so that it blocks nothing.
    std::rename(file.c_str(), (file + ".unreadable").c_str());
    log_line("host journal " + file + " is unreadable, set aside as " + file + ".unreadable");
    return std::nullopt;
  }
  return parsed;
}

bool host_journal::writer_alive(const record& r)
{
  const long pid = r.value("pid", 0L);
  if (pid <= 0 || pid == static_cast<long>(getpid()))
    return false;
  const std::string start = process_start(pid);
  // Both must match: a record of pid 812 with start "5000" is not alive when 812 now started at
  // "9100". An empty start means no such process could be read.
  return !start.empty() && start == r.value("start", "");
}

bool host_journal::write()
{
  if (folder_.empty())
    return true;
  if (!prepare_folder(folder_))
    return false;
  const std::string file = path();
  const std::string part = file + ".part";
  const std::string bytes = record_->dump() + "\n";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_line("host journal write " + part + " " + std::strerror(errno));
    return false;
  }
  // The mode is set again because O_CREAT applies it only to a new file, and a leftover part file
  // keeps its old one. The fsync must precede the rename, or a power cut could leave the final
  // name on incomplete contents.
  const bool written = fchmod(fd, 0600) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
  // close may change errno, and the log line below needs the earlier reason.
  const int saved_errno = errno;
  close(fd);
  if (!written || std::rename(part.c_str(), file.c_str()) != 0) {
    log_line("host journal write " + file + " " + std::strerror(written ? errno : saved_errno));
    std::remove(part.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int folder_fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);
    close(folder_fd);
  }
  return true;
}

void host_journal::test_stop(const std::string& event)
{
  const char* stop = std::getenv("CORE_HOST_TEST_STOP");
  if (stop && event == stop) {
    log_line("host journal: stopping at " + event + " (CORE_HOST_TEST_STOP)");
    kill(getpid(), SIGKILL);
  }
}

}  // namespace varnik::platform
