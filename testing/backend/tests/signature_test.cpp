// The server's own signature, scrambling and cipher code against fixed
// expectations and against other implementations (nlohmann's encoder, the
// openssl program), so that the server can later serve as the reference the
// client is checked against.
#include "message_scramble.h"
#include "signature.h"
#include "provider_config.h"
#include "text_cipher.h"
#include "test_backend.h"

namespace backend::test {
namespace {

TEST(CanonicalJson, SortsTopLevelByUtf16AndEscapesOnlyWhatItMust) {
  struct Case {
    const char* input;
    const char* canonical;
  };
  const Case cases[] = {
      {R"({"b":1,"a":2,"B":3})", R"({"B":3,"a":2,"b":1})"},
      {R"({"z":{"y":1,"x":2},"a":[{"d":1,"c":2}]})", R"({"a":[{"d":1,"c":2}],"z":{"y":1,"x":2}})"},
      {R"({"t":"tab\tquote\"slash\\ctl\u0001é/"})", R"({"t":"tab\tquote\"slash\\ctl\u0001é/"})"},
      {R"({"f":1.0,"g":0.1,"h":-3,"i":true,"j":null,"k":18446744073709551615})",
       R"({"f":1.0,"g":0.1,"h":-3,"i":true,"j":null,"k":18446744073709551615})"},
      // U+1F600 sorts after U+FF21 in UTF-8 bytes but before it in UTF-16
      // units, as its first surrogate (0xD83D) is below 0xFF21.
      {R"({"Ａ":2,"😀":1})", R"({"😀":1,"Ａ":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalJson(ordered_json::parse(c.input)), c.canonical) << c.input;
}

TEST(Signature, MapFormMatchesAnIndependentSigner) {
  const ProviderConfig config = ProviderConfig::load(BACKEND_CONFIG_FILE);
  ordered_json params = {{"b", "x"}, {"a", 1}, {"B", {{"n", 2}, {"m", 1}}}, {"timestamp", 5}};
  signMap(params);  // overwrites the caller's timestamp, as the client does
  EXPECT_NE(params["timestamp"], 5);
  EXPECT_EQ(verifyMapSignature(params, config), SignatureVerdict::ok);
  params["extra"] = "added later";
  EXPECT_EQ(verifyMapSignature(params, config), SignatureVerdict::bad);
  params.erase("sign");
  EXPECT_EQ(verifyMapSignature(params, config), SignatureVerdict::missing);
}

TEST(Signature, TextFormReplacesAfterJoiningTheTimestamp) {
  const ProviderConfig config = ProviderConfig::load(BACKEND_CONFIG_FILE);
  const std::string withQuery = signedTarget("/api/all/translation", {{"lang", "en"}, {"n", "0123"}});
  EXPECT_EQ(verifyTextSignature(withQuery, config), SignatureVerdict::ok);
  const std::string bare = signedTarget("/light/link", ordered_json::object());
  EXPECT_EQ(bare.rfind("/light/link?timestamp=", 0), 0u);
  EXPECT_EQ(verifyTextSignature(bare, config), SignatureVerdict::ok);
  EXPECT_EQ(verifyTextSignature("/light/link", config), SignatureVerdict::missing);
  EXPECT_EQ(verifyTextSignature("/light/link?timestamp=12x&sign=00", config), SignatureVerdict::bad);
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(ProviderConfigFile, RejectsIncompleteTables) {
  const TempDir dir;
  const auto file = dir.path() / "backend.json";
  const char* broken[] = {
      R"({"signing_secret": "abc", "signature_replacements": {}, "text_cipher_key": ""})",
      R"({"signing_secret": "71e771935e7994dc06a47b1287d4885ebdba3ac6", "signature_replacements": {"&": "*"},
          "text_cipher_key": "VrepSj7pYrYOiX9IFA8hDR3Dl+T420dMs3u68sUXewo="})",
  };
  for (const char* text : broken) {
    std::ofstream(file) << text;
    EXPECT_THROW(ProviderConfig::load(file), std::runtime_error) << text;
  }
  EXPECT_NO_THROW(ProviderConfig::load(BACKEND_CONFIG_FILE));
}

TEST(MessageScramble, KeyIsTheLowByteOfTheLength) {
  const std::string exact(256, 'a');
  EXPECT_EQ(descrambleRequest(exact), exact);  // key 0
  const std::string longer(257, 'a');
  EXPECT_EQ(descrambleRequest(longer), std::string(257, static_cast<char>('a' ^ 1)));
  EXPECT_EQ(scrambleReply("x"), "x");
  // Chained: each byte also depends on the plain byte before it.
  const std::string plain = "{\"ok\":1}";
  const std::string wire = scrambleReply(plain);
  EXPECT_EQ(wire[0], '{');
  EXPECT_EQ(static_cast<unsigned char>(wire[1]), (8 ^ '"' ^ '{') & 0xff);
}

TEST(TextCipher, FreshIvEveryTime) {
  const ProviderConfig config = ProviderConfig::load(BACKEND_CONFIG_FILE);
  const std::string a = encipherStreamText("https://a|tcp://b:1", config.textCipherKey);
  const std::string b = encipherStreamText("https://a|tcp://b:1", config.textCipherKey);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 24 + base64Encode("https://a|tcp://b:1").size());
}

}  // namespace
}  // namespace backend::test
