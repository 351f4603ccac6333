/*
 * Checks the MD5 helper against fixed digests, then the device hashes and signature built from
 * salted inputs, then the shape of the configured salts and sign word. The signature case writes
 * the device texts and program name into process-wide state before security::init, then reads the
 * results from the security variables and the property lookup. Its expected digests hold only for
 * the configured salts and word, so changing one means working them out again.
 */
#include <gtest/gtest.h>

#include <string>

#include "async/net/configure.h"
#include "engine_config.h"
#include "env/env.h"
#include "security/md5.h"
#include "security/security.h"

namespace {

namespace configure = varnik::async::net::configure;
namespace security = varnik::security;

std::string md5(const std::string& text)
{
  // Starts non-empty so that a digest appended to old content, instead of replacing it, fails the
  // comparisons.
  std::string out = "earlier content";
  varnik::md5_bytes(text.data(), text.size(), out);
  return out;
}

TEST(md5_bytes, gives_rfc_1321_digests_in_lower_case_hex)
{
  EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

// Known values for the test provider values of config/engine.json, worked
// out once outside the engine (openssl dgst -md5 over "Desk@<name salt>"
// and so on, and over the signed text "{1526-<five hashes>-<word>}").
TEST(security, hashes_salt_each_input_and_sign_them_with_the_version)
{
  varnik::env::init_path();
  // The program name is global: it is saved here and put back right after init, so later tests
  // don't see "sigprobe".
  const std::string program = varnik::env::program;
  varnik::env::program = "sigprobe";
  configure::write(configure::device_name, "Desk");
  configure::write(configure::device_brand, "Brand");
  configure::write(configure::device_model, "Model 1");
  configure::write(configure::device_os_version, "12.1");
  security::init();
  varnik::env::program = program;

  // The global name is already restored here, so "sigprobe" can only come from what init stored.
  EXPECT_EQ(configure::read(configure::device_process), "sigprobe");
  EXPECT_EQ(security::device_name_secret, "81a962423b924558720cad84f8eb16e6");
  EXPECT_EQ(security::device_brand_secret, "dc5dccdef7e46ec29a44d5341532bfa2");
  EXPECT_EQ(security::device_model_secret, "9f6971fd2f29c20e506ffb048fb07167");
  EXPECT_EQ(security::device_os_version_secret, "b424d9fa26d6b240aa112f0f132ea522");
  EXPECT_EQ(security::device_process_secret, "c2b65f2eb791f0771c6bed86619f25a8");
  EXPECT_EQ(security::device_sign_secret, "7f68e2f15308939c47a590336fdd9e7f");
  EXPECT_STREQ(security::property(security::device_signature_key),
               "7f68e2f15308939c47a590336fdd9e7f");
}

TEST(security, the_provider_values_are_well_formed_and_distinct)
{
  const std::string salts[] = {varnik::config::device_name_salt, varnik::config::device_brand_salt,
                               varnik::config::device_model_salt,
                               varnik::config::device_os_version_salt,
                               varnik::config::device_process_salt};
  for (size_t i = 0; i < std::size(salts); ++i) {
    EXPECT_EQ(salts[i].size(), 32u);
    EXPECT_EQ(salts[i].find_first_not_of("0123456789abcdef"), std::string::npos);
    // Starting j below i compares each pair once: five salts give 0+1+2+3+4 = 10 comparisons.
    for (size_t j = 0; j < i; ++j)
      EXPECT_NE(salts[i], salts[j]);
  }
  const std::string word = varnik::config::device_sign_word;
  EXPECT_EQ(word.size(), 6u);
  EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

}  // namespace
