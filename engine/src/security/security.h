// Device identity: five salted hashes of the device texts and the program
// name, and the device signature over them, computed once per process.
#pragma once

#include <string>

namespace varnik::security {

// The property keys of TunnelProperty.
inline constexpr const char* security_version_key = "9d04b7a1c58e2f6b3a90d7c41e8b5f2a";
inline constexpr const char* device_signature_key = "5f8c1a7d2b94e06c3f71a8d5b20e9c4d";

extern std::string& device_name_secret;
extern std::string& device_brand_secret;
extern std::string& device_model_secret;
extern std::string& device_os_version_secret;
extern std::string& device_process_secret;
extern std::string& device_sign_secret;

// Computes the hashes and the signature from the options' device texts and
// the program name. Called once, by the first TunnelInit.
void init();
// The signature of the current hashes.
void sign_v1526(std::string& out);
// The security version, the device signature, or "" for any other key. The
// text stays valid for the life of the process.
const char* property(const char* key);

int detect();
int detect_loop();

}  // namespace varnik::security
