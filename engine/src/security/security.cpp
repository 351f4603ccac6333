#include "security/security.h"

#include <cstdio>
#include <cstring>

#include "async/net/configure.h"
#include "engine_config.h"
#include "env/env.h"
#include "security/md5.h"

namespace varnik::security {

// Never destroyed: the engine loop thread, which the run modes detach, may
// still use them while the host process exits and destroys its static
// objects.
std::string& device_name_secret = *new std::string;
std::string& device_brand_secret = *new std::string;
std::string& device_model_secret = *new std::string;
std::string& device_os_version_secret = *new std::string;
std::string& device_process_secret = *new std::string;
std::string& device_sign_secret = *new std::string;

namespace {

namespace configure = async::net::configure;

void salted_hash(const std::string& input, const char* salt, std::string& out)
{
  const std::string salted = input + "@" + salt;
  md5_bytes(salted.data(), salted.size(), out);
}

}  // namespace

void init()
{
  configure::write(configure::device_process, env::program);
  salted_hash(configure::read(configure::device_name), config::device_name_salt,
              device_name_secret);
  salted_hash(configure::read(configure::device_brand), config::device_brand_salt,
              device_brand_secret);
  salted_hash(configure::read(configure::device_model), config::device_model_salt,
              device_model_secret);
  salted_hash(configure::read(configure::device_os_version), config::device_os_version_salt,
              device_os_version_secret);
  salted_hash(configure::read(configure::device_process), config::device_process_salt,
              device_process_secret);
  sign_v1526(device_sign_secret);
}

void sign_v1526(std::string& out)
{
  // The inputs are hashes of fixed length, so the text (about 180
  // characters) always fits.
  char text[512];
  std::snprintf(text, sizeof text, "{%s-%s-%s-%s-%s-%s-%s}",
                configure::read(configure::security_version).c_str(), device_name_secret.c_str(),
                device_brand_secret.c_str(), device_model_secret.c_str(),
                device_os_version_secret.c_str(), device_process_secret.c_str(),
                config::device_sign_word);
  md5_bytes(text, std::strlen(text), out);
}

const char* property(const char* key)
{
  if (std::strcmp(key, security_version_key) == 0) {
    // security_version never changes, so the text is made once; it is never
    // destroyed, since a host may still read it while its process exits.
    static const std::string& version =
        *new std::string(configure::read(configure::security_version));
    return version.c_str();
  }
  if (std::strcmp(key, device_signature_key) == 0)
    return device_sign_secret.c_str();
  return "";
}

int detect()
{
  return 0;
}

int detect_loop()
{
  return 0;
}

}  // namespace varnik::security
