# Turns the client-only provider configuration (config/app.json) into a header.
# The cipher key of the secure settings is the one the fallback documents use
# too (config/backend.json "text_cipher_key"); it is written as a list of
# character codes so that the program assembles the text at run time instead
# of carrying it as one literal.

function(brask_char_codes text out_var)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " codes "${hex}")
  set(${out_var} "${codes}" PARENT_SCOPE)
endfunction()

function(brask_app_config json_path header_path)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${json_path}")
  file(READ "${json_path}" config)

  get_filename_component(config_dir "${json_path}" DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${config_dir}/backend.json")
  file(READ "${config_dir}/backend.json" backend_config)
  string(JSON cipher_key GET "${backend_config}" text_cipher_key)
  brask_char_codes("${cipher_key}" cipher_codes)

  string(JSON official_web_address GET "${config}" official_web_address)
  string(JSON web_search_host GET "${config}" web_search_host)

  # The built-in STUN servers (all on port 3478) and the public IP services.
  string(JSON stun_count LENGTH "${config}" stun_servers)
  math(EXPR last "${stun_count} - 1")
  set(stun_servers "")
  foreach(i RANGE ${last})
    string(JSON host GET "${config}" stun_servers ${i})
    string(APPEND stun_servers "    \"${host}\",\n")
  endforeach()
  string(JSON ip_echo GET "${config}" public_ip_services ip_echo)
  string(JSON ip_country GET "${config}" public_ip_services ip_country)
  string(JSON ip_info GET "${config}" public_ip_services ip_info)

  string(JSON dns_test_resolver GET "${config}" dns_test_resolver)
  string(JSON dns_test_name GET "${config}" dns_test_name)

  string(JSON client_count LENGTH "${config}" analytics_clients)
  math(EXPR last "${client_count} - 1")
  set(clients "")
  foreach(i RANGE ${last})
    set(entry "    {")
    foreach(field bundle_id api_key app_id sender_id project_id storage_bucket)
      string(JSON value GET "${config}" analytics_clients ${i} ${field})
      string(APPEND entry "\"${value}\", ")
    endforeach()
    string(APPEND clients "${entry}},\n")
  endforeach()

  file(WRITE "${header_path}.tmp"
"// Generated from config/app.json by app/cmake/app_config.cmake; do not edit.
#pragma once

#include <array>

namespace app::config {

inline constexpr unsigned char settingsCipherKeyCodes[] = {${cipher_codes}};

// The service's official web address, shown where the configuration names none.
inline constexpr const char* officialWebAddress = \"${official_web_address}\";

// The host of the web search that a typed text which is no address opens (\"/search?q=\").
inline constexpr const char* webSearchHost = \"${web_search_host}\";

// The STUN servers asked when the remote configuration names none; each on port 3478.
inline constexpr std::array<const char*, ${stun_count}> builtInStunServers = {{
${stun_servers}}};

// The public IP services: an echo of the caller's address at its root, the
// country of an address under \"/v1/ip/country/\", the address information at \"/json\".
inline constexpr const char* ipEchoService = \"${ip_echo}\";
inline constexpr const char* ipCountryService = \"${ip_country}\";
inline constexpr const char* ipInfoService = \"${ip_info}\";

// The DNS speed test's resolver (an IPv4 literal, port 53) and the name it asks for.
inline constexpr const char* dnsTestResolver = \"${dns_test_resolver}\";
inline constexpr const char* dnsTestName = \"${dns_test_name}\";

struct AnalyticsClientEntry {
    const char* bundleId;
    const char* apiKey;
    const char* appId;
    const char* senderId;
    const char* projectId;
    const char* storageBucket;
};

inline constexpr std::array<AnalyticsClientEntry, ${client_count}> analyticsClients = {{
${clients}}};

}  // namespace app::config
")
  file(COPY_FILE "${header_path}.tmp" "${header_path}" ONLY_IF_DIFFERENT)
endfunction()
