/*
 * Keeps a small JSON record on disk of what the host looked like before a change, and undoes that
 * change in a later process. recordBeforeOn writes the record and clear deletes it.
 * restoreLeftovers reads it, puts the saved texts back, deletes routes and ends with clear, so
 * that the next start finds nothing to undo. The record's presence is the only sign that something
 * is left behind.
 */
#include "host_state.h"

#include "command.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace helper {
namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool isAddress(const std::string& text) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Writes `text` to `path` in place (the resolver file may be a bind mount,
// which a rename would not reach).
bool writeInPlace(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::trunc);
  file << text;
  return static_cast<bool>(file);
}

}  // namespace

HostState::HostState(std::string recordPath, std::string resolvConf)
    : recordPath_(std::move(recordPath)), resolvConf_(std::move(resolvConf)) {}

void HostState::recordBeforeOn(const std::string& mode, const std::string& hiveIp) {
  nlohmann::json record = {{"mode", mode}, {"hive_ip", hiveIp}};
  // A file that cannot be read leaves its key out, and restoreLeftovers then leaves that file
  // alone instead of emptying it.
  if (auto resolv = readFile(resolvConf_)) record["resolv_conf"] = *resolv;
  if (auto ipv6 = readFile(kIpv6Switch)) record["disable_ipv6"] = *ipv6;
  // The text goes to a second file first and the rename swaps it in, so a crash midway leaves the
  // old record or the whole new one, not half a JSON text.
  const std::string temporary = recordPath_ + ".new";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << record.dump() << "\n";
  }
  int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  ::chmod(temporary.c_str(), 0600);
  ::rename(temporary.c_str(), recordPath_.c_str());
}

void HostState::clear() {
  std::error_code error;
  std::filesystem::remove(recordPath_, error);
}

std::vector<std::string> HostState::restoreLeftovers() {
  std::vector<std::string> lines;
  auto text = readFile(recordPath_);
  if (!text) return lines;
  // With exceptions off, broken JSON yields a discarded value, which is not an object and so takes
  // the branch below.
  nlohmann::json record = nlohmann::json::parse(*text, nullptr, false);
  if (!record.is_object()) {
    lines.push_back("host: unreadable record " + recordPath_ + " removed");
    clear();
    return lines;
  }
  const std::string mode = record.value("mode", "");
  lines.push_back("host: undoing the " + mode + " changes of an earlier instance");
  if (auto resolv = record.find("resolv_conf"); resolv != record.end() && resolv->is_string()) {
    // A file that already holds the saved text is not rewritten and gets no log line.
    if (readFile(resolvConf_) != resolv->get<std::string>())
      lines.push_back(writeInPlace(resolvConf_, *resolv) ? "host: restored " + resolvConf_
                                                         : "host: cannot restore " + resolvConf_);
  }
  if (auto ipv6 = record.find("disable_ipv6"); ipv6 != record.end() && ipv6->is_string())
    writeInPlace(kIpv6Switch, *ipv6);
  const std::string hiveIp = record.value("hive_ip", "");
  if (isAddress(hiveIp)) {
    runCommand({"/usr/sbin/ip", hiveIp.find(':') == std::string::npos ? "-4" : "-6", "route", "del", hiveIp});
    lines.push_back("host: removed the host route to " + hiveIp);
  }
  if (mode == "tunnel") {
    // They normally vanish with the tunnel device; a device kept by another
    // process would keep them.
    for (const char* route : {"0.0.0.0/1", "128.0.0.0/1"}) runCommand({"/usr/sbin/ip", "-4", "route", "del", route});
    for (const char* route : {"::/1", "8000::/1"}) runCommand({"/usr/sbin/ip", "-6", "route", "del", route});
  }
  clear();
  return lines;
}

}  // namespace helper
