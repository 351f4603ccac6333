/*
 * Feeds hand-built DNS messages to the parser dns and checks the result code, the id, and the
 * question and answer records it gathers. Messages come from builder chains or the helper
 * functions; parse() copies each one against an unreadable page, runs the parser and flattens what
 * it found into plain values that can be compared and printed. A table of cases covers names,
 * compression, record types and operation codes, while separate tests sweep over label lengths and
 * cut points. Records read before a failure stay in the result, so malformed cases also state what
 * must already have been collected. The tests share only constants.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/net/dns/dns.h"
#include "dns_message.h"

namespace {

using varnik::async::net::dns;
using varnik::async::net::dns_answer;
using namespace dns_message;

// A copy of a message that ends exactly where an unreadable page begins, so
// that a read one byte past the message crashes the test instead of passing
// unnoticed.
class fenced_message {
public:
  explicit fenced_message(const std::vector<uint8_t>& bytes)
  {
    // Rounds the message up to whole pages and adds one for the fence. With 4096-byte pages, 100
    // bytes give 8192: one page for data, one for the fence. An empty message gets the fence page
    // alone, so reading even its first byte crashes.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = (bytes.size() + page - 1) / page * page + page;
    void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null. A throw here skips the destructor, so munmap
    // never sees an address that was not mapped.
    if (base == MAP_FAILED)
      throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(base);
    // Only the last page is closed, and this comes before the copy because the message lies wholly
    // below it.
    mprotect(base_ + size_ - page, page, PROT_NONE);
    // Counts back from the fence so that the last message byte touches it. The unused space
    // therefore lies in front of the message, and a read before its start goes unnoticed unless
    // the message fills its pages.
    data_ = base_ + size_ - page - bytes.size();
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty())
      std::memcpy(data_, bytes.data(), bytes.size());
    length_ = static_cast<int32_t>(bytes.size());
  }
  // Unmaps the fence together with the data, since size_ counts both.
  ~fenced_message() { munmap(base_, size_); }
  // The object owns its mapping; a copy would unmap the same pages a second time.
  fenced_message(const fenced_message&) = delete;
  fenced_message& operator=(const fenced_message&) = delete;

  int parse_into(dns& message) const { return message.parse(data_, length_); }

private:
  // Start of the mapping, kept because munmap needs this address and data_ usually points further
  // in.
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int32_t length_ = 0;
};

// One answer record reduced to comparable values. In the expected constants a CNAME fills host and
// leaves ip empty, while A and AAAA do the reverse.
struct answer_seen {
  uint32_t kind;
  std::string name;
  std::string ip;
  std::string host;
  bool operator==(const answer_seen&) const = default;
};

// Lets a failed comparison of answer lists print readable records instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const answer_seen& a)
{
  return os << "{" << a.kind << " " << a.name << " ip=" << a.ip << " host=" << a.host << "}";
}

struct parse_case {
  const char* what;
  std::vector<uint8_t> message;
  int code;
  // Names of the questions read before the parser stopped, in message order; a malformed message
  // can still have some.
  std::vector<std::string> queries;
  // Defaults to empty so that cases expecting no answers can leave it out.
  std::vector<answer_seen> answers = {};
};

// googletest finds this by its name and signature and uses it to describe the parameter, so a
// failing case shows its title rather than a dump of the message.
void PrintTo(const parse_case& c, std::ostream* os)
{
  *os << c.what;
}

struct parsed {
  int code;
  uint16_t id;
  std::vector<std::string> queries;
  std::vector<answer_seen> answers;
};

// Runs the parser on a fenced copy and copies the results out before the fence is unmapped. fenced
// is declared before message, so it is also destroyed after it.
parsed parse(const std::vector<uint8_t>& bytes)
{
  fenced_message fenced(bytes);
  dns message;
  // Braced initializers run from left to right, so parse_into has filled message before its id is
  // read. Moving id ahead of code would read the id too early.
  parsed out{.code = fenced.parse_into(message), .id = message.id, .queries = {}, .answers = {}};
  for (const auto& q : message.queries)
    out.queries.push_back(q.name);
  for (const auto& a : message.answers)
    out.answers.push_back(
        {.kind = a.kind, .name = a.name, .ip = a.address.ip, .host = a.address.host});
  return out;
}

// The parser keeps the id as the two bytes lie in the message, without converting byte order.
// Copying the bytes gives the right expectation on any host: 0xbe, 0xef reads as 0xefbe on a
// little-endian machine.
uint16_t id_as_stored(uint8_t first, uint8_t second)
{
  const uint8_t bytes[2] = {first, second};
  uint16_t id;
  std::memcpy(&id, bytes, 2);
  return id;
}

// One question www.example.com, answered by a CNAME to edge.cdn.com, then
// A and AAAA records of edge.cdn.com. Every later name is compressed, so a
// cursor left at the wrong place after a pointer derails the records behind.
std::vector<uint8_t> cname_a_aaaa_response()
{
  builder m;
  m.header(0xbeef, response_flags, 1, 3);
  m.labels("www.example");
  const uint16_t com = m.size();
  m.name("com").question_tail();
  // The data length 11 is written by hand and must match the target below: 5 bytes for "edge", 4
  // for "cdn" and 2 for the pointer to "com".
  m.pointer(first_name).fixed(type_cname, 11);
  const uint16_t edge = m.size();
  m.labels("edge.cdn").pointer(com);
  m.pointer(edge).a_record("93.184.216.34");
  m.pointer(edge).aaaa_record("2001:db8::1");
  return m.bytes;
}

std::vector<uint8_t> response_with(uint16_t other_type)
{
  builder m;
  m.header(7, response_flags, 1, 3).question("example.com");
  m.a("example.com", "192.0.2.1");
  m.name("example.com").fixed(other_type, 2).u16(0);
  m.a("example.com", "192.0.2.2");
  return m.bytes;
}

// A question whose name is reached through `pointers` compression pointers
// in all: the question itself is a pointer to the last of a chain of
// pointers that ends at the name "a".
std::vector<uint8_t> pointer_chain(int pointers)
{
  builder m;
  m.header(9, query_flags, 1, 0);
  const uint16_t question = m.size();
  // Holds the place of the question's pointer, whose target is known only after the chain has been
  // written.
  m.u16(0).question_tail();
  uint16_t target = m.size();
  m.name("a");
  // Starts at 1 because the question itself is the first pointer. For 3 pointers the name "a" is
  // at 18, the chain adds 21 to 18 and 23 to 21, and the question then points to 23.
  for (int i = 1; i < pointers; ++i) {
    const uint16_t here = m.size();
    m.pointer(target);
    target = here;
  }
  // The shift binds before the or, so this byte holds the two pointer marker bits and the high
  // bits of the offset. The chain lies behind the announced question and is reached only through
  // it.
  m.bytes[question] = static_cast<uint8_t>(0xc0 | target >> 8);
  m.bytes[question + 1] = static_cast<uint8_t>(target);
  return m.bytes;
}

// Three labels of 63 with their dots make 192 characters, so 61 gives a name of 253 and 62 one of
// 254. Each label stays within the limit of 63, leaving the total length as the only thing tested.
std::string long_name(size_t last_label)
{
  const std::string l63(63, 'x');
  return l63 + "." + l63 + "." + l63 + "." + std::string(last_label, 'y');
}

class dns_parse : public ::testing::TestWithParam<parse_case> {};

TEST_P(dns_parse, gives_the_code_and_records_of_the_message)
{
  const parse_case& c = GetParam();
  const parsed p = parse(c.message);
  EXPECT_EQ(p.code, c.code);
  // Reads the first two message bytes directly, so each case in the table needs a message of at
  // least two bytes.
  EXPECT_EQ(p.id, id_as_stored(c.message[0], c.message[1])) << "the id is kept whatever the result";
  EXPECT_EQ(p.queries, c.queries);
  EXPECT_EQ(p.answers, c.answers);
}

const answer_seen edge_cname{
    .kind = dns_answer::kind_cname, .name = "www.example.com", .ip = "", .host = "edge.cdn.com"};
const answer_seen edge_a{
    .kind = dns_answer::kind_a, .name = "edge.cdn.com", .ip = "93.184.216.34", .host = ""};
// The address is compared as exact text: shortened and in upper case, although the message was
// built from lower-case text. dns_ipv6_text, tested below, writes a different form.
const answer_seen edge_aaaa{
    .kind = dns_answer::kind_aaaa, .name = "edge.cdn.com", .ip = "2001:DB8::1", .host = ""};
const answer_seen first_a{
    .kind = dns_answer::kind_a, .name = "example.com", .ip = "192.0.2.1", .host = ""};

// Each case lists its title, message, expected code, question names and answers. In the compressed
// question, first_name + 4 steps over the 4 bytes of "www" to reach "example.com". The operation
// code is the four bits below the top one: 0x2800 gives 5, and 0xf800 gives 15 with the response
// bit set. Such messages must be refused before any question is recorded.
INSTANTIATE_TEST_SUITE_P(
    messages, dns_parse,
    ::testing::Values(
        parse_case{"no questions and no answers",
                   builder().header(1, response_flags, 0, 0).bytes,
                   dns::ok,
                   {}},
        parse_case{"labels joined by dots",
                   builder().header(2, query_flags, 1, 0).question("a.b.c").bytes,
                   dns::ok,
                   {"a.b.c"}},
        parse_case{"the root name reads empty",
                   builder().header(3, query_flags, 1, 0).question("").bytes,
                   dns::ok,
                   {""}},
        parse_case{"label bytes are copied unchanged",
                   builder().header(4, query_flags, 1, 0).question("MiXeD.Ex_ample").bytes,
                   dns::ok,
                   {"MiXeD.Ex_ample"}},
        parse_case{"a compressed second question",
                   builder()
                       .header(5, query_flags, 2, 0)
                       .question("www.example.com")
                       .label("mail")
                       .pointer(first_name + 4)
                       .question_tail()
                       .bytes,
                   dns::ok,
                   {"www.example.com", "mail.example.com"}},
        parse_case{"CNAME, A and AAAA in message order",
                   cname_a_aaaa_response(),
                   dns::ok,
                   {"www.example.com"},
                   {edge_cname, edge_a, edge_aaaa}},
        parse_case{"a response bit is not needed",
                   [] {
                     builder m;
                     // The flags are those of a query, yet the announced answer must be read: the
                     // count decides, not the response bit.
                     m.header(6, query_flags, 0, 1).a("example.com", "192.0.2.1");
                     return m.bytes;
                   }(),
                   dns::ok,
                   {},
                   {first_a}},
        parse_case{"SOA answer ends the read",
                   response_with(type_soa),
                   dns::malformed,
                   {"example.com"},
                   {first_a}},
        parse_case{"TXT answer ends the read",
                   response_with(type_txt),
                   dns::malformed,
                   {"example.com"},
                   {first_a}},
        parse_case{"type 65 answer ends the read",
                   response_with(type_https),
                   dns::malformed,
                   {"example.com"},
                   {first_a}},
        parse_case{"A and AAAA of the wrong size are skipped",
                   [] {
                     builder m;
                     m.header(8, response_flags, 0, 3);
                     // The data length must still be honoured for a skipped record. Were the
                     // parser to step over 4 bytes here instead of 5, it would lose its place and
                     // miss the valid A record at the end.
                     m.name("example.com").fixed(type_a, 5).raw({1, 2, 3, 4, 5});
                     m.name("example.com").fixed(type_aaaa, 4).raw({1, 2, 3, 4});
                     m.a("example.com", "192.0.2.1");
                     return m.bytes;
                   }(),
                   dns::ok,
                   {},
                   {first_a}},
        parse_case{"A data running past the end",
                   [] {
                     builder m;
                     m.header(9, response_flags, 0, 1).name("example.com").fixed(type_a, 4);
                     // Three of the four announced bytes; reading the fourth would hit the fence.
                     m.raw({192, 0, 2});
                     return m.bytes;
                   }(),
                   dns::malformed,
                   {}},
        parse_case{"AAAA data running past the end",
                   [] {
                     builder m;
                     m.header(10, response_flags, 0, 1).name("x").fixed(type_aaaa, 16).u8(1);
                     return m.bytes;
                   }(),
                   dns::malformed,
                   {}},
        parse_case{"a record ending right after its fixed fields",
                   builder().header(11, response_flags, 0, 1).name("x").fixed(type_a, 0).bytes,
                   dns::malformed,
                   {}},
        parse_case{"the last question cut inside its type and class",
                   [] {
                     builder m;
                     // One byte of the four that hold type and class. This is accepted because
                     // nothing is announced after it; the same cut with answers still to come is
                     // malformed, as the truncation test shows.
                     m.header(12, query_flags, 1, 0).name("example.com").u8(0);
                     return m.bytes;
                   }(),
                   dns::ok,
                   {"example.com"}},
        parse_case{"an announced question missing",
                   builder().header(13, query_flags, 2, 0).question("a").bytes,
                   dns::malformed,
                   {"a"}},
        parse_case{"an announced answer missing",
                   builder().header(14, response_flags, 1, 1).question("a").bytes,
                   dns::malformed,
                   {"a"}},
        parse_case{"a name cut before its zero byte",
                   builder().header(15, query_flags, 1, 0).labels("a.b").bytes,
                   dns::malformed,
                   {}},
        parse_case{"a pointer to itself",
                   builder().header(16, query_flags, 1, 0).pointer(first_name).bytes,
                   dns::malformed,
                   {}},
        parse_case{"two pointers to each other",
                   builder()
                       .header(17, query_flags, 1, 0)
                       .pointer(first_name + 2)
                       .pointer(first_name)
                       .bytes,
                   dns::malformed,
                   {}},
        parse_case{"a pointer past the end",
                   builder().header(18, query_flags, 1, 0).pointer(0x3fff).question_tail().bytes,
                   dns::malformed,
                   {}},
        parse_case{"a pointer cut after its first byte",
                   builder().header(19, query_flags, 1, 0).label("a").u8(0xc0).bytes,
                   dns::malformed,
                   {}},
        parse_case{"50 pointers in one name", pointer_chain(50), dns::ok, {"a"}},
        parse_case{"51 pointers in one name", pointer_chain(51), dns::malformed, {}},
        parse_case{"a name of 253 characters",
                   builder().header(20, query_flags, 1, 0).question(long_name(61)).bytes,
                   dns::ok,
                   {long_name(61)}},
        parse_case{"a name of 254 characters",
                   builder().header(21, query_flags, 1, 0).question(long_name(62)).bytes,
                   dns::malformed,
                   {}},
        parse_case{"update operation code",
                   builder().header(22, 0x2800, 1, 0).question("a").bytes,
                   dns::not_query,
                   {}},
        parse_case{"operation code 15 in a response",
                   builder().header(23, 0xf800, 1, 0).question("a").bytes,
                   dns::not_query,
                   {}}));

// Label length bytes 64 to 191 are reserved label types, even when the
// message holds that many bytes behind them.
TEST(dns_parse_names, label_lengths_64_to_191_are_malformed)
{
  for (int length = 64; length <= 191; ++length) {
    builder m;
    m.header(1, query_flags, 1, 0).u8(static_cast<uint8_t>(length));
    // The 192 filler bytes exceed the longest length tried, 191, so the first label would fit and
    // cannot be refused for running past the end.
    m.bytes.resize(m.bytes.size() + 192, 'x');
    m.u8(0).question_tail();
    EXPECT_EQ(parse(m.bytes).code, dns::malformed) << "label length " << length;
  }
}

// Cut a response with compressed names and all three record types at every
// byte: each shorter message is malformed and nothing past its end is read.
TEST(dns_parse_truncation, every_cut_of_a_response_is_malformed_without_reading_past_it)
{
  const std::vector<uint8_t> full = cname_a_aaaa_response();
  // Stops one short of the full message, which parses as ok. The header announces three answers
  // and the last ends on the final byte, so no cut leaves a complete message.
  for (size_t length = 0; length < full.size(); ++length) {
    const parsed p = parse({full.begin(), full.begin() + static_cast<ptrdiff_t>(length)});
    EXPECT_EQ(p.code, dns::malformed) << "cut at " << length;
    // With fewer than two bytes there is no whole id to compare.
    if (length >= 2) {
      EXPECT_EQ(p.id, id_as_stored(0xbe, 0xef)) << "cut at " << length;
    }
  }
}

TEST(dns_parse_truncation, a_message_shorter_than_its_header_is_malformed)
{
  // header() returns a reference to the temporary builder, so the bytes are copied here before
  // that builder is destroyed.
  const std::vector<uint8_t> header = builder().header(0x0102, response_flags, 0, 0).bytes;
  for (size_t length = 0; length < header.size(); ++length) {
    const parsed p = parse({header.begin(), header.begin() + static_cast<ptrdiff_t>(length)});
    EXPECT_EQ(p.code, dns::malformed) << "length " << length;
    // An id that did not arrive whole reads as 0, not as its first byte alone.
    EXPECT_EQ(p.id, length >= 2 ? id_as_stored(1, 2) : 0) << "length " << length;
  }
  dns message;
  // The length 12 would be enough for a header, so only the null pointer can cause the refusal.
  EXPECT_EQ(message.parse(nullptr, 12), dns::malformed);
}

// The text has a fixed width of 39 characters: eight groups of four lower-case digits and seven
// colons, with no run of zeros shortened.
TEST(dns_ipv6_text, keeps_leading_zeros_and_every_group)
{
  const uint8_t db8[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(varnik::async::net::dns_ipv6_text(db8), "2001:0db8:0000:0000:0000:0000:0000:0001");
  const uint8_t high[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd};
  EXPECT_EQ(varnik::async::net::dns_ipv6_text(high), "fe80:0000:0000:0000:0000:0000:0000:abcd");
}

}  // namespace
