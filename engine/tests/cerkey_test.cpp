// Certificate and key pairs: parsing, use on a session, and the loading of
// the pairs of the process's "tls" folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <openssl/pem.h>

#include "async/net/cerkey.h"
#include "async/net/ssl.h"
#include "async/net/ssl_ctx.h"
#include "env/env.h"
#include "env/tls_certkey.h"
#include "tls_peer.h"

namespace {

using varnik::async::net::cerkey;
using varnik::async::net::ssl;
using varnik::async::net::ssl_ctx;
using varnik::async::net::tls_make_cerkey;

void write_file(const std::string& path, const std::string& content)
{
  std::ofstream(path, std::ios::binary) << content;
}

// A fresh P-256 key as PEM text: quick to make, and it matches no
// certificate of the test PKI.
std::string other_key_pem()
{
  EVP_PKEY* key = EVP_EC_gen("P-256");
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(out);
  EVP_PKEY_free(key);
  return pem;
}

class cerkey_fixture : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(keys_.ok);
    key_ = test_tls::read_file(keys_.key());
    certificate_ = test_tls::read_file(keys_.cert());
  }

  static std::unique_ptr<cerkey> make(const std::string& key, const std::string& certificate)
  {
    return tls_make_cerkey(key.data(), key.size(), certificate.data(), certificate.size());
  }

  test_tls::pki keys_{"cerkey"};
  std::string key_;
  std::string certificate_;
};

TEST_F(cerkey_fixture, each_text_that_parses_sets_its_member)
{
  struct {
    std::string key;
    std::string certificate;
    bool has_key;
    bool has_certificate;
  } cases[] = {
      {key_, certificate_, true, true},
      {key_, "not a certificate", true, false},
      {"", certificate_, false, true},
      {"", "", false, false},
  };
  for (const auto& c : cases) {
    const auto pair = make(c.key, c.certificate);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->key() != nullptr, c.has_key);
    EXPECT_EQ(pair->certificate() != nullptr, c.has_certificate);
  }
}

TEST_F(cerkey_fixture, a_session_takes_only_a_matching_pair)
{
  ssl_ctx ctx;
  ASSERT_NE(ctx.server(nullptr), nullptr);
  ssl matching;
  ASSERT_NE(matching.make(ctx), nullptr);
  EXPECT_EQ(matching.use_cerkey(make(key_, certificate_).get()), 0);
  ssl mismatched;
  ASSERT_NE(mismatched.make(ctx), nullptr);
  EXPECT_EQ(mismatched.use_cerkey(make(other_key_pem(), certificate_).get()), 1003);
  ssl incomplete;
  ASSERT_NE(incomplete.make(ctx), nullptr);
  EXPECT_EQ(incomplete.use_cerkey(make(key_, "").get()), 1003);
}

// Pairs are named by the base of a file ending exactly in ".cer"; a key
// without its certificate, or a certificate behind another ending, is not
// loaded.
TEST_F(cerkey_fixture, the_tls_folder_loads_pairs_by_base_name)
{
  namespace env = varnik::env;
  const std::string folder = keys_.dir + "/tls/";
  ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
  write_file(folder + "a.cer", certificate_);
  write_file(folder + "a.key", key_);
  write_file(folder + "b.key", key_);
  write_file(folder + "x.cer.bak", certificate_);
  write_file(folder + "x.key", key_);
  env::dir_tls = folder;
  env::cerkeys.clear();
  EXPECT_EQ(env::init_tls_certkey(), 0);
  ASSERT_EQ(env::cerkeys.size(), 1u);
  const cerkey* a = env::cerkeys.at("a").get();
  EXPECT_TRUE(a->certificate() && a->key());

  env::dir_tls = keys_.dir + "/missing/";
  EXPECT_EQ(env::init_tls_certkey(), 0);
  EXPECT_EQ(env::load_tls_cert(keys_.dir + "/missing/a.cer"), "");
}

}  // namespace
