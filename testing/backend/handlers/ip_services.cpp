/*
 * Imitates public address services: the caller's address as text, the country of an address as
 * text, and a JSON summary of the caller. All three routes go through `publicRoute`, which
 * switches off the signature and common fields, and read "ip_services" on each request. The
 * replies set the raw body directly, without the "status" field of the API's own answers.
 */
#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

constexpr const char* countryPrefix = "/v1/ip/country/";

// The public services know nothing of the API's signature or common fields.
Route publicRoute(Handler handler) {
  return {.needsSignature = false, .needsCommonFields = false, .handler = std::move(handler)};
}

ApiReply plainText(const std::string& text) {
  ApiReply reply;
  reply.rawBody = text;
  reply.contentType = "text/plain; charset=utf-8";
  return reply;
}

// The address the services report for a caller: the data's "echo" when it
// names one, else the caller's own.
std::string callerAddress(const ordered_json& services, const ApiRequest& request) {
  // A non-empty "echo" gives tests a fixed address, whatever machine the request comes from.
  const std::string echo = services.value("echo", "");
  return echo.empty() ? request.remoteAddress : echo;
}

// Returns "" for an address that is not listed or whose entry is not text; callers take that as
// unknown.
std::string countryOf(const ordered_json& services, const std::string& ip) {
  const ordered_json countries = services.value("countries", ordered_json::object());
  return countries.contains(ip) && countries[ip].is_string() ? countries[ip].get<std::string>() : "";
}

}  // namespace

void addIpServiceRoutes(Router& router, const DataStore& data) {
  router.add({"/"}, publicRoute([&data](const ApiRequest& request) {
               return plainText(callerAddress(data.require("ip_services"), request) + "\n");
             }));
  router.addPrefix(countryPrefix, publicRoute([&data](const ApiRequest& request) {
                     // Everything after the prefix is the address, taken literally as the lookup
                     // key.
                     const std::string ip = request.path.substr(std::string(countryPrefix).size());
                     const std::string country = countryOf(data.require("ip_services"), ip);
                     if (country.empty()) return ApiReply::failure(404, "unknown address", "no country for " + ip);
                     return plainText(country + "\n");
                   }));
  router.add({"/json"}, publicRoute([&data](const ApiRequest& request) {
               const ordered_json& services = data.require("ip_services");
               const std::string ip = callerAddress(services, request);
               // Later writes win: the details may replace "ip", and a country found in
               // "countries" replaces one given in the details.
               ordered_json answer = {{"ip", ip}};
               const ordered_json details = services.value("info", ordered_json::object());
               if (details.contains(ip))
                 for (const auto& [key, value] : details[ip].items()) answer[key] = value;
               if (const std::string country = countryOf(services, ip); !country.empty()) answer["country"] = country;
               ApiReply reply;
               reply.rawBody = answer.dump();
               return reply;
             }));
}

}  // namespace backend
