// The stack's checksum routine against a plain RFC 1071 sum: every length
// and start offset that takes a different path through it, and through
// lwIP's own use of it over buffer chains with odd-length pieces.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lwip/inet_chksum.h"
#include "lwip/pbuf.h"
#include "port/chksum.h"

namespace {

// The sum of the data as big-endian 16-bit words, an odd last byte padded.
uint16_t reference_sum(const uint8_t* data, size_t length)
{
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2)
    sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2)
    sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

std::vector<uint8_t> random_bytes(size_t length, unsigned seed)
{
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(chksum, matches_the_plain_sum_at_every_length_and_offset)
{
  const std::vector<uint8_t> data = random_bytes(70000, 1);
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t length = 0; length <= 300; ++length)
      ASSERT_EQ(ntohs(varnik_chksum(data.data() + offset, static_cast<int>(length))),
                reference_sum(data.data() + offset, length))
          << "offset " << offset << " length " << length;
  // A whole super-segment's worth, where 64-bit carries pile up.
  EXPECT_EQ(ntohs(varnik_chksum(data.data() + 3, 65535)), reference_sum(data.data() + 3, 65535));
}

TEST(chksum, keeps_the_zero_and_all_ones_sums_apart)
{
  // Only data of zeros sums to 0; other data whose sum wraps gives 0xffff.
  const std::vector<uint8_t> zeros(1500, 0);
  const std::vector<uint8_t> ones(1500, 0xff);
  EXPECT_EQ(varnik_chksum(zeros.data(), 1500), 0);
  EXPECT_EQ(varnik_chksum(ones.data(), 1500), 0xffff);
  const uint8_t wraps[] = {0xff, 0xfe, 0x00, 0x01};
  EXPECT_EQ(varnik_chksum(wraps, 4), 0xffff);
  EXPECT_EQ(reference_sum(wraps, 4), 0xffff);
}

TEST(chksum, sums_buffer_chains_with_odd_pieces_as_one_run)
{
  const std::vector<uint8_t> data = random_bytes(4000, 2);
  for (const std::vector<uint16_t>& pieces :
       {std::vector<uint16_t>{1, 3, 7, 1460, 2529}, std::vector<uint16_t>{2000, 1, 1999},
        std::vector<uint16_t>{4000}, std::vector<uint16_t>{5, 5, 5, 3985}}) {
    pbuf* chain = nullptr;
    size_t at = 0;
    for (uint16_t piece : pieces) {
      pbuf* p = pbuf_alloc(PBUF_RAW, piece, PBUF_REF);
      ASSERT_NE(p, nullptr);
      p->payload = const_cast<uint8_t*>(data.data() + at);
      at += piece;
      if (chain)
        pbuf_cat(chain, p);
      else
        chain = p;
    }
    EXPECT_EQ(ntohs(static_cast<uint16_t>(~inet_chksum_pbuf(chain))),
              reference_sum(data.data(), data.size()));
    pbuf_free(chain);
  }
}

}  // namespace
