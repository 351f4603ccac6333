/* The stack's Internet checksum (RFC 1071), eight bytes at a time.
 *
 * lwIP's own routine adds two bytes per step; every packet that enters the
 * engine is checked with it and every one that leaves is summed, so on the
 * TUN path it was the stack's largest cost. The result is the same as
 * lwIP's: the non-inverted sum of the data read as 16-bit words in memory
 * order, in host order, 0 only for data that is all zeros. */
#include "port/chksum.h"

#include <string.h>

/* Adds with the carry brought round, so that the 64-bit word sum stays the
 * ones' complement sum of its 16-bit parts. */
static inline uint64_t add_carry(uint64_t sum, uint64_t word)
{
  sum += word;
  return sum + (sum < word);
}

u16_t varnik_chksum(const void* data, int len)
{
  const unsigned char* p = (const unsigned char*)data;
  uint64_t sum = 0;
  uint64_t word;
  while (len >= 32) {
    uint64_t w[4];
    memcpy(w, p, sizeof w);
    sum = add_carry(sum, w[0]);
    sum = add_carry(sum, w[1]);
    sum = add_carry(sum, w[2]);
    sum = add_carry(sum, w[3]);
    p += 32;
    len -= 32;
  }
  while (len >= 8) {
    memcpy(&word, p, sizeof word);
    sum = add_carry(sum, word);
    p += 8;
    len -= 8;
  }
  /* The last bytes as one word padded with zeros after them, which leaves
   * an odd last byte as the first byte of its 16-bit word. */
  if (len > 0) {
    word = 0;
    memcpy(&word, p, (size_t)len);
    sum = add_carry(sum, word);
  }
  sum = (sum & 0xffffffffu) + (sum >> 32);
  sum = (sum & 0xffffffffu) + (sum >> 32);
  sum = (sum & 0xffffu) + (sum >> 16);
  sum = (sum & 0xffffu) + (sum >> 16);
  return (u16_t)sum;
}
