#include "async/net/dns/dns.h"

#include <cstdio>
#include <cstring>

#include "async/net/limits.h"

namespace varnik::async::net {

namespace {

constexpr int32_t header_size = 12;
// Type and class after a question name.
constexpr ptrdiff_t question_tail = 4;
// Type, class, time-to-live and data length after an owner name.
constexpr ptrdiff_t record_fixed = 10;
constexpr int max_pointers = 50;
// Without the bound on a name's text a chain of pointers through long label
// runs would turn a small message into megabytes of names.
constexpr size_t max_name_text = limits::max_name_length;

constexpr uint8_t opcode_mask = 0x78;
constexpr uint8_t pointer_bits = 0xc0;
constexpr uint8_t pointer_high_mask = 0x3f;

constexpr uint16_t type_a = 1;
constexpr uint16_t type_cname = 5;
constexpr uint16_t type_aaaa = 28;

uint16_t be16(const uint8_t* p)
{
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Moves the cursor n bytes on, but never past the end, so that no pointer
// beyond the message is ever formed; the caller's "not before end" tests
// then see a message that ended early.
const uint8_t* advance(const uint8_t* cursor, const uint8_t* end, ptrdiff_t n)
{
  return end - cursor < n ? end : cursor + n;
}

}  // namespace

int dns_domain_str(const uint8_t*& cursor, const uint8_t* start, const uint8_t* end,
                   std::string& out)
{
  out.clear();
  return dns_domain_str_impl(cursor, start, end, 0, out);
}

int dns_domain_str_impl(const uint8_t*& cursor, const uint8_t* start, const uint8_t* end, int depth,
                        std::string& out)
{
  const uint8_t* p = cursor;
  if (depth > max_pointers || p >= end)
    return dns::malformed;
  for (;;) {
    const uint8_t b = *p;
    if (b == 0) {
      cursor = p + 1;
      return dns::ok;
    }
    if ((b & pointer_bits) == pointer_bits) {
      if (end - p < 2)
        return dns::malformed;
      const ptrdiff_t offset = (b & pointer_high_mask) << 8 | p[1];
      if (offset >= end - start)
        return dns::malformed;
      cursor = p + 2;
      const uint8_t* target = start + offset;
      return dns_domain_str_impl(target, start, end, depth + 1, out);
    }
    if (b & pointer_bits)
      return dns::malformed;  // 64 to 191: the reserved label types
    if (end - (p + 1) < b)
      return dns::malformed;
    const size_t dot = out.empty() ? 0 : 1;
    if (out.size() + dot + b > max_name_text)
      return dns::malformed;
    if (dot)
      out += '.';
    out.append(reinterpret_cast<const char*>(p + 1), b);
    p += 1 + b;
    cursor = p;
    if (p >= end)
      return dns::malformed;
  }
}

std::string dns_ipv6_text(const uint8_t* b)
{
  char text[40];
  std::snprintf(text, sizeof text,
                "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

namespace {

// Reads one answer record at `cursor` and appends it to `answers` when it is
// an A, AAAA or CNAME record with usable data; moves the cursor past it.
int read_answer(const uint8_t*& cursor, const uint8_t* start, const uint8_t* end,
                std::vector<dns_answer>& answers)
{
  dns_answer answer;
  if (int rc = dns_domain_str(cursor, start, end, answer.name); rc != dns::ok)
    return rc;
  if (end - cursor <= record_fixed)
    return dns::malformed;
  const uint16_t type = be16(cursor);
  const uint16_t length = be16(cursor + 8);
  const uint8_t* data = cursor + record_fixed;

  if (type == type_cname) {
    // The canonical name ends the record; its data length is not needed.
    if (int rc = dns_domain_str(data, start, end, answer.address.host); rc != dns::ok)
      return rc;
    answer.kind = dns_answer::kind_cname;
    answers.push_back(std::move(answer));
    cursor = data;
    return dns::ok;
  }
  if (type != type_a && type != type_aaaa)
    return dns::malformed;
  if (end - data < length)
    return dns::malformed;
  if (type == type_a && length == 4) {
    uint32_t ipv4;
    std::memcpy(&ipv4, data, sizeof ipv4);  // network order, as lwIP keeps it
    answer.kind = dns_answer::kind_a;
    answer.address = addr(ipv4);
    answers.push_back(std::move(answer));
  } else if (type == type_aaaa && length == 16) {
    answer.kind = dns_answer::kind_aaaa;
    answer.address = addr(dns_ipv6_text(data));
    answers.push_back(std::move(answer));
  }
  cursor = data + length;
  return dns::ok;
}

}  // namespace

int dns::parse(const void* data, int32_t length)
{
  return _parse(static_cast<const uint8_t*>(data), length);
}

int dns::_parse(const uint8_t* data, int32_t length)
{
  if (!data || length <= 0)
    return malformed;
  if (length >= 2)
    std::memcpy(&id, data, sizeof id);
  if (length >= 3 && (data[2] & opcode_mask))
    return not_query;
  // A message too short for its header is malformed; nothing past its end is read.
  if (length < header_size)
    return malformed;

  const uint8_t* end = data + length;
  const unsigned question_count = be16(data + 4);
  const unsigned answer_count = be16(data + 6);
  const uint8_t* cursor = data + header_size;

  for (unsigned i = 0; i < question_count; ++i) {
    if (cursor >= end)
      return malformed;
    dns_query query;
    if (int rc = dns_domain_str(cursor, data, end, query.name); rc != ok)
      return rc;
    // Type and class are not read, so a message that ends inside them
    // still gives its last question.
    cursor = advance(cursor, end, question_tail);
    queries.push_back(std::move(query));
  }
  for (unsigned i = 0; i < answer_count; ++i) {
    if (cursor >= end)
      return malformed;
    if (int rc = read_answer(cursor, data, end, answers); rc != ok)
      return rc;
  }
  return ok;
}

}  // namespace varnik::async::net
