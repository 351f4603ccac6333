/*
 * Serves files below one folder as raw bytes to unsigned requests. The path after the prefix is
 * normalised and checked, then the file is read whole into the reply; a name that yields no file
 * gets a plain-text 404.
 */
#include "handlers.h"

#include <fstream>
#include <optional>
#include <sstream>

namespace backend {

namespace {

const std::string downloadsPrefix = "/downloads/";

// The file of a download name, or nothing for an empty name, a folder or a
// name that steps outside the folder ("..").
std::optional<std::filesystem::path> downloadFile(const std::filesystem::path& dir, const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(name).lexically_normal();
  // After normalising, a leading ".." is the sole form in which an outward step survives. Absolute
  // names are refused because joining one would discard `dir`.
  if (name.empty() || path.is_absolute() || path.empty() || *path.begin() == "..") return std::nullopt;
  const std::filesystem::path file = dir / path;
  if (!std::filesystem::is_regular_file(file)) return std::nullopt;
  return file;
}

ApiReply download(const std::filesystem::path& dir, const ApiRequest& request) {
  const std::optional<std::filesystem::path> file = downloadFile(dir, request.path.substr(downloadsPrefix.size()));
  ApiReply reply;
  if (!file) {
    reply.status = 404;
    reply.rawBody = "not found\n";
    reply.contentType = "text/plain";
    return reply;
  }
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  reply.rawBody = bytes.str();
  // One generic type for every file, whatever its extension.
  reply.contentType = "application/octet-stream";
  return reply;
}

}  // namespace

void addDownloadRoutes(Router& router, const std::filesystem::path& downloadsDir) {
  router.addPrefix(downloadsPrefix,
                   {.needsSignature = false,
                    .needsCommonFields = false,
                    .handler = [downloadsDir](const ApiRequest& r) { return download(downloadsDir, r); }});
}

}  // namespace backend
