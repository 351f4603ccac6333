// The engine's DNS message reader: the message id, the question names and
// the answer records of types A, AAAA and CNAME, following name compression.
// It never builds or changes a message; the engine forwards the bytes it was
// given. DNS forwarding needs the id to pair an answer with its query, and
// the domain-rule store needs owner names and addresses of answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "async/net/addr.h"

namespace varnik::async::net {

class dns_query {
public:
  virtual ~dns_query() = default;

  // The question name as dotted text; type and class are not kept.
  std::string name;
};

class dns_answer {
public:
  static constexpr uint32_t kind_none = 0;
  static constexpr uint32_t kind_cname = 1;
  static constexpr uint32_t kind_a = 2;
  static constexpr uint32_t kind_aaaa = 3;

  virtual ~dns_answer() = default;

  uint32_t kind = kind_none;
  // The record's owner name as dotted text.
  std::string name;
  // A and AAAA: the address of the record's data. CNAME: only `host` is set,
  // to the canonical name; the IP text stays empty.
  addr address;
};

class dns {
public:
  static constexpr int ok = 0;
  // The header's operation code is not a standard query.
  static constexpr int not_query = 1002;
  // Malformed or truncated, or an answer of a type other than A, AAAA, CNAME.
  static constexpr int malformed = 3001;

  virtual ~dns() = default;

  // Reads one message into this object (through _parse) and returns one of
  // the codes above. The lists are appended to, never cleared: parse each
  // message into a fresh object. The id is stored before any check, so it is
  // valid whatever the result (once the message holds two bytes), and the
  // records read before a failure stay in the lists.
  virtual int parse(const void* data, int32_t length);
  virtual int _parse(const uint8_t* data, int32_t length);

  // The first two bytes of the message as they lie in memory, not converted
  // from network order: a pairing key only, read alike for queries and answers.
  uint16_t id = 0;
  std::vector<dns_query> queries;
  std::vector<dns_answer> answers;
};

// Reads one encoded name at `cursor` into `out` (emptied first) and returns
// dns::ok or dns::malformed. On success the cursor points just past the name
// as it lies at the cursor's place: after its zero byte, or after the
// two-byte compression pointer that ended it. Labels are joined with single
// dots and copied unchanged; the root name reads as the empty text. A name
// may follow at most 50 compression pointers, which also ends pointer loops,
// and may not be longer than a DNS name can be (255 bytes encoded).
int dns_domain_str(const uint8_t*& cursor, const uint8_t* start, const uint8_t* end,
                   std::string& out);
// The recursive worker of dns_domain_str: appends to `out`; `depth` counts
// the compression pointers followed so far.
int dns_domain_str_impl(const uint8_t*& cursor, const uint8_t* start, const uint8_t* end, int depth,
                        std::string& out);

// The 16 bytes of an AAAA record as eight groups of four lower-case hex
// digits joined by ":", leading zeros kept and no "::" shortening.
std::string dns_ipv6_text(const uint8_t* bytes);

}  // namespace varnik::async::net
