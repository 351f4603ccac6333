#pragma once

#include <QString>

#include <cstdint>

namespace app {

enum class TextPadding { pkcs7, none };

// The text cipher of the fallback documents and the stored host lists:
// AES-256 in counter mode under the provider's key, written as base64(IV)
// (24 characters) followed by base64(cipher text).

// A fresh random IV and PKCS7 padding; the empty text on any failure.
QString encryptText(const QString& plain);

// The plain text, malformed UTF-8 replaced by U+FFFD; the empty text for a
// text under 24 characters, bad base64 or bad padding. Fallback documents
// are enciphered as a stream, without padding.
QString decryptText(const QString& text, TextPadding padding = TextPadding::pkcs7);

// A deterministic number in 0 .. |n| - 1 for `text`, folded from the decimal
// codes of its UTF-16 units; 0 for n = -1. Throws std::domain_error for n = 0.
std::int64_t stringBucket(const QString& text, std::int64_t n);

}  // namespace app
