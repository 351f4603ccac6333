// The engine's process-wide options: one set of globals under one
// reader-writer lock, with the routing flags and modes as atomics that are
// read without it. Hosts set them one key at a time (TunnelOption).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "rule.h"

namespace varnik::async::net {
class addr;
}

namespace varnik::async::net::configure {

// Every option object lives for the whole process (see configure.cpp).

// Guards every text, the two limits and the two rules below. Readers of a
// text take it shared while they copy (see read()).
extern std::shared_mutex& _mutex;

extern std::string& app;
extern std::string& hive;
extern std::string& hiveip;
extern std::string& hiveport;
extern std::string& uid;
extern std::string& device;
extern std::string& platform;
extern std::string& token;
extern std::string& version;
extern std::string& tunnel_ip;
extern std::string& tunnel_gateway;
extern std::string& proxy_port;
extern std::string& socks_port;
extern std::string& security_version;
extern std::string& device_name;
extern std::string& device_brand;
extern std::string& device_model;
extern std::string& device_os_version;
extern std::string& device_process;

extern double linkup_limit;    // bytes per second; 0 or less: no limit
extern double linkdown_limit;  // bytes per second; 0 or less: no limit

extern rule& _domain;
extern rule& _process;

extern std::atomic<uint8_t> force;
extern std::atomic<uint8_t> ipv6;
extern std::atomic<uint8_t> dns_hide;
// 0 UDP, 1 TLS, 2 UDP and TLS, 3 other.
extern std::atomic<int> dns_protocol;
extern std::atomic<int> tls_mode;
// 0 relay engine, 1 direct TLS.
extern std::atomic<int> tunnel_mode;

// Copies one text option under the shared lock.
std::string read(const std::string& field);
// Replaces one text option under the exclusive lock (for the engine's own
// writers: the device texts, the proxy ports).
void write(std::string& field, const std::string& value);

// The domain rule in force until a host sets "DomainRules".
extern const char* const builtin_domain_rule;

// Once per process: the built-in rules and the two rate buckets.
void init();

// Sets one option; an unknown key is ignored.
void option(const std::string& key, const std::string& value);

// Whole-name match of the domain rule, in time linear in the name; a text
// longer than a host name can be never matches.
bool match_domain(const std::string& name);

// IP texts (addr's form) learnt from DNS answers for names that the domain
// rule selects. It only grows, and only the engine loop thread uses it.
extern std::set<std::string>& _ipmap;

// Learns from one DNS answer message: the address of every A and AAAA
// record whose owner name the domain rule selects, directly or as the
// canonical name of a selected name's CNAME, goes into _ipmap. A message the
// DNS reader does not accept whole teaches nothing. Callers pass answers only
// while ForceRouting is off. Engine loop thread.
void match_and_store_dns_answer(const void* data, int length);
// Whether the address's IP text was learnt by match_and_store_dns_answer.
// Engine loop thread.
bool match_dns_ip(const addr& address);

// Whether traffic of n bytes may pass in each direction (loop thread).
bool allow_linkup(int n);
bool allow_linkdown(int n);

// The IPv4 host-name look-up behind "HiveIP": all addresses of a name in
// dotted decimal, empty on failure. Tests replace it; nullptr restores the
// system's look-up.
using resolver_fn = std::function<std::vector<std::string>(const std::string& name)>;
void set_hive_resolver(resolver_fn fn);

}  // namespace varnik::async::net::configure
