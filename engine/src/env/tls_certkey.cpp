#include "env/tls_certkey.h"

#include <dirent.h>

#include <cstdio>

#include "env/env.h"

namespace varnik::env {

// Never destroyed: the engine loop thread, which the run modes detach, may
// still use it while the host process exits and destroys its static objects.
std::map<std::string, std::unique_ptr<async::net::cerkey>>& cerkeys =
    *new std::map<std::string, std::unique_ptr<async::net::cerkey>>;

namespace {
std::string read_whole(const std::string& path)
{
  std::string content;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file)
    return content;
  char block[2048];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0)
    content.append(block, n);
  std::fclose(file);
  return content;
}
}  // namespace

std::string load_tls_cert(const std::string& path)
{
  return read_whole(path);
}

std::string load_tls_key(const std::string& path)
{
  return read_whole(path);
}

int build_tls_certkey(const std::string& base)
{
  const std::string certificate = load_tls_cert(dir_tls + base + ".cer");
  const std::string key = load_tls_key(dir_tls + base + ".key");
  auto pair =
      async::net::tls_make_cerkey(key.data(), key.size(), certificate.data(), certificate.size());
  if (pair)
    cerkeys[base] = std::move(pair);
  return 0;
}

int init_tls_certkey()
{
  DIR* folder = opendir(dir_tls.c_str());
  if (!folder)
    return 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    // Split at the last dot, so "x.cer.bak" ends in "bak". A name without
    // a dot is both base and ending.
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ending = dot == std::string::npos ? name : name.substr(dot + 1);
    if (ending == "cer")
      build_tls_certkey(base);
  }
  closedir(folder);
  return 0;
}

}  // namespace varnik::env
