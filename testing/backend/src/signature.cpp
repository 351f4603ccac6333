/*
 * Recomputes the MD5 signature of a request and compares it with the one received. The map form
 * hashes sorted, compact JSON followed by the secret; the text form hashes the query text after
 * character replacements. Both verifiers report missing when a required part is absent, and bad
 * when a part is malformed or the digest differs. The serialisation must match the signer's byte
 * for byte, since one different byte changes the whole digest.
 */
#include "signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace backend {
namespace {

using nlohmann::ordered_json;

// UTF-16 code units of a UTF-8 text; malformed bytes count as U+FFFD, which
// only matters for the sort order of keys no client would send.
std::u16string utf16Of(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2
    // >> 4 is 14, so three. A stray continuation byte such as 0x80 gives 0.
    const int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte. For 0xC3 0xA9 it leaves 3, and (3 << 6) |
    // 0x29 gives 0xE9.
    char32_t code = length == 1 ? c : c & (0x7f >> length);
    for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    if (code >= 0x10000) {
      // Splits the code into a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D and
      // 0xDE00. Such keys therefore sort before U+FF5E, unlike in UTF-8 byte order.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

void appendString(std::string& out, const std::string& text) {
  out += '"';
  for (const char ch : text) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would be escaped by mistake.
        if (static_cast<unsigned char>(ch) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(ch));
          out += escape;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void appendFloat(std::string& out, double value) {
  char buffer[64];
  // to_chars gives the shortest digits that read back as the same value. 3.0 comes out as 3 and
  // gets ".0" to remain a float; 0.5 and 1e+30 are left as they are.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  out += text;
}

void appendValue(std::string& out, const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        appendValue(out, item);
      }
      out += '}';
      break;
    }
    case ordered_json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ',';
        appendValue(out, value[i]);
      }
      out += ']';
      break;
    }
    case ordered_json::value_t::string:
      appendString(out, value.get_ref<const std::string&>());
      break;
    case ordered_json::value_t::number_float:
      appendFloat(out, value.get<double>());
      break;
    case ordered_json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      break;
    // Kept apart from the signed case because values above the int64_t maximum would not survive
    // that conversion.
    case ordered_json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      break;
    case ordered_json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    default:
      out += "null";
      break;
  }
}

bool isDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

const char* verdictName(SignatureVerdict verdict) {
  switch (verdict) {
    case SignatureVerdict::ok:
      return "ok";
    case SignatureVerdict::bad:
      return "bad";
    case SignatureVerdict::missing:
      return "missing";
  }
  return "bad";
}

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string canonicalJson(const ordered_json& map) {
  std::vector<std::pair<std::u16string, std::string>> keys;
  // The UTF-16 form serves only for sorting; the original key is kept for output and for looking
  // up its value.
  for (const auto& [key, item] : map.items()) keys.emplace_back(utf16Of(key), key);
  // Keys with malformed bytes can have equal UTF-16 forms; the stable sort then keeps their order
  // of arrival.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ',';
    appendString(out, keys[i].second);
    out += ':';
    appendValue(out, map.at(keys[i].second));
  }
  out += '}';
  return out;
}

std::string mapSignature(const ordered_json& map, const ProviderConfig& config) {
  ordered_json signedMap = map;
  // A signature cannot cover itself, so it is removed, from a copy. The timestamp stays and is
  // signed.
  signedMap.erase("sign");
  return md5Hex(canonicalJson(signedMap) + config.signingSecret);
}

SignatureVerdict verifyMapSignature(const ordered_json& map, const ProviderConfig& config) {
  if (!map.is_object() || !map.contains("sign") || !map.contains("timestamp")) return SignatureVerdict::missing;
  const auto& sign = map["sign"];
  // A timestamp sent as text, such as "5", is bad even if the digest would match.
  if (!sign.is_string() || !map["timestamp"].is_number_integer()) return SignatureVerdict::bad;
  return sign.get<std::string>() == mapSignature(map, config) ? SignatureVerdict::ok : SignatureVerdict::bad;
}

std::string textSignature(const std::string& signedText, const ProviderConfig& config) {
  std::string text = signedText;
  // std::map orders "&" (0x26) before the digits, which is the order the
  // replacements must run in.
  for (const auto& [from, to] : config.replacements) std::replace(text.begin(), text.end(), from, to);
  return md5Hex(text);
}

SignatureVerdict verifyTextSignature(const std::string& target, const ProviderConfig& config) {
  // For /a?x=1&timestamp=5&sign=ab the signed text is /a?x=1&timestamp=5 and the signature ab. The
  // offsets 6 and 10 are the lengths of "&sign=" and "timestamp=".
  const size_t signAt = target.rfind("&sign=");
  if (signAt == std::string::npos) return SignatureVerdict::missing;
  const std::string signedText = target.substr(0, signAt);
  const std::string sign = target.substr(signAt + 6);
  const size_t stampAt = signedText.rfind("timestamp=");
  // Position 0 is excluded because the next line reads the character before it.
  if (stampAt == std::string::npos || stampAt == 0) return SignatureVerdict::missing;
  const char separator = signedText[stampAt - 1];
  // The separator test rejects names that merely end in timestamp, such as mytimestamp. Requiring
  // digits up to the end makes the timestamp the last signed parameter.
  if ((separator != '?' && separator != '&') || !isDigits(signedText.substr(stampAt + 10)))
    return SignatureVerdict::bad;
  return sign == textSignature(signedText, config) ? SignatureVerdict::ok : SignatureVerdict::bad;
}

}  // namespace backend
