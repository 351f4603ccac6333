/*
 * Builds a throwaway helper installation for tests, with tool, state, socket and unit paths under
 * one temporary directory. The constructor only fills in paths and identity, and the destructor
 * stops the helper before deleting that directory. The process id and log are read back from files
 * in the state directory. Free functions sign a bundle manifest, wrap a command in a private /etc
 * and filter route listings.
 */
#include "installed_helper.h"

#include "installer/bundle_manifest.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace helper_test {

void signBundleManifest(const std::string& bundleDir, const std::vector<std::string>& files) {
  std::ifstream keyFile(UPDATE_SIGNING_KEY_FILE);
  std::stringstream key;
  key << keyFile.rdbuf();
  if (auto failure = installer::writeBundleManifest(bundleDir, "1", files, key.str()))
    throw std::runtime_error(*failure);
}

// Resolves the link here, because the /proc path itself would name a different binary in whichever
// process opened it.
std::string selfExecutable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

InstalledHelper::InstalledHelper(const std::string& name) {
  dir = (std::filesystem::temp_directory_path() / ("brask-" + name + "-" + std::to_string(::getpid()))).string();
  // The pid keeps parallel test processes apart; this clears what an earlier process with the same
  // pid left.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  installation.paths.toolPath = dir + "/PrivilegedHelperTools/com.tamblor.app.helper";
  installation.paths.stateDir = dir + "/state";
  installation.paths.socketPath = dir + "/helper.sock";
  installation.bundleDir = BRASK_BUNDLE_DIR;
  installation.allowedUid = ::getuid();
  installation.braskExecutable = selfExecutable();
  installation.installDir = dir + "/bundle";
  // Started directly, as where systemd does not run, whatever this machine
  // runs: a test never touches the machine's units.
  installation.systemd.bootedMarker = dir + "/no-systemd";
  installation.systemd.systemctl = dir + "/no-systemctl";
  installation.systemd.unitDir = dir + "/units";
}

InstalledHelper::~InstalledHelper() {
  stop();
  std::error_code error;
  std::filesystem::remove_all(dir, error);
}

// Gives 0 when the file is missing or holds no number. Check for that before signalling: kill()
// with 0 hits the caller's whole process group.
pid_t InstalledHelper::pid() const {
  std::ifstream file(installation.paths.stateDir + "/helper.pid");
  pid_t pid = 0;
  file >> pid;
  return pid;
}

std::string InstalledHelper::log() const {
  std::ifstream file(installation.paths.stateDir + "/helper.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> withEtcOverlay(const std::string& overlayDir, const std::vector<std::string>& command) {
  std::filesystem::create_directories(overlayDir);
  const std::string& d = overlayDir;
  // The resolver file is bound aside first because an overlay's lower layer omits mounts beneath
  // /etc. Upper and work share the tmpfs, as overlayfs needs one filesystem for both. The
  // command's first word becomes $0.
  std::vector<std::string> words = {"unshare",
                                    "-m",
                                    "--propagation",
                                    "private",
                                    "sh",
                                    "-c",
                                    "mount -t tmpfs none " + d + " && touch " + d + "/resolv.conf && mkdir " + d +
                                        "/upper " + d + "/work && mount --bind /etc/resolv.conf " + d +
                                        "/resolv.conf && mount -t overlay overlay -o lowerdir=/etc,upperdir=" + d +
                                        "/upper,workdir=" + d + "/work /etc && mount --bind " + d +
                                        "/resolv.conf /etc/resolv.conf && exec \"$0\" \"$@\""};
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

std::string withoutTunnelDeviceRoutes(const std::string& routes) {
  std::istringstream in(routes);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.find("proto kernel") == std::string::npos || line.find("dev tun") == std::string::npos)
      kept += line + "\n";
  return kept;
}

}  // namespace helper_test
