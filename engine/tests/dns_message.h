// Builds DNS messages byte by byte for the tests of the DNS reader and of the
// domain-rule store. Everything is written in network order; offsets of
// earlier parts (for compression pointers) come from size() before writing.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dns_message {

inline constexpr uint16_t query_flags = 0x0100;     // recursion desired
inline constexpr uint16_t response_flags = 0x8180;  // response, recursion available
inline constexpr uint16_t type_a = 1;
inline constexpr uint16_t type_cname = 5;
inline constexpr uint16_t type_soa = 6;
inline constexpr uint16_t type_txt = 16;
inline constexpr uint16_t type_aaaa = 28;
inline constexpr uint16_t type_https = 65;
// Offset of the first question name, right after the header.
inline constexpr uint16_t first_name = 12;

class builder {
public:
  builder& u8(uint8_t v)
  {
    bytes.push_back(v);
    return *this;
  }
  builder& u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
  builder& raw(std::initializer_list<uint8_t> v)
  {
    bytes.insert(bytes.end(), v);
    return *this;
  }
  builder& data(const void* p, size_t n)
  {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  builder& header(uint16_t id, uint16_t flags, uint16_t questions, uint16_t answers)
  {
    return u16(id).u16(flags).u16(questions).u16(answers).u16(0).u16(0);
  }
  // One label without the terminating zero byte.
  builder& label(std::string_view text)
  {
    u8(static_cast<uint8_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  builder& labels(std::string_view dotted)
  {
    while (!dotted.empty()) {
      const size_t dot = dotted.find('.');
      label(dotted.substr(0, dot));
      dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
    }
    return *this;
  }
  // A whole name ending in the zero byte; "" is the root name.
  builder& name(std::string_view dotted) { return labels(dotted).u8(0); }
  builder& pointer(uint16_t offset) { return u16(static_cast<uint16_t>(0xc000 | offset)); }
  // Type A, class IN after a question name.
  builder& question_tail() { return u16(type_a).u16(1); }
  builder& question(std::string_view dotted) { return name(dotted).question_tail(); }
  // The fixed fields of a record after its owner name: type, class IN,
  // time-to-live, data length.
  builder& fixed(uint16_t type, uint16_t data_length)
  {
    return u16(type).u16(1).u16(0).u16(300).u16(data_length);
  }
  // The fixed fields and data of an A or AAAA record, after its owner name.
  builder& a_record(const char* ipv4)
  {
    in_addr v{};
    inet_pton(AF_INET, ipv4, &v);
    return fixed(type_a, 4).data(&v, 4);
  }
  builder& aaaa_record(const char* ipv6)
  {
    in6_addr v{};
    inet_pton(AF_INET6, ipv6, &v);
    return fixed(type_aaaa, 16).data(&v, 16);
  }
  builder& a(std::string_view owner, const char* ipv4) { return name(owner).a_record(ipv4); }
  builder& aaaa(std::string_view owner, const char* ipv6) { return name(owner).aaaa_record(ipv6); }
  builder& cname(std::string_view owner, std::string_view target)
  {
    name(owner).fixed(type_cname, static_cast<uint16_t>(target.size() + 2));
    return name(target);
  }

  uint16_t size() const { return static_cast<uint16_t>(bytes.size()); }

  std::vector<uint8_t> bytes;
};

}  // namespace dns_message
