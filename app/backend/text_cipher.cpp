/*
 * Encrypts and decrypts text under one key decoded from configured character codes, and folds text
 * into bucket numbers. Encryption goes through a shared SettingsCipher, while decryption calls
 * decipherStoredForm directly so that the caller can choose the padding. The bucket arithmetic
 * uses no key.
 */
#include "backend/text_cipher.h"

#include "foundation/secure_settings.h"
#include "provider_hosts.h"

#include <QStringDecoder>

#include <stdexcept>

namespace app {

namespace {

// The key is assembled from its character codes only when first needed.
QByteArray textCipherKey()
{
    QByteArray keyText;
    for (const unsigned char code : config::textCipherKeyCodes)
        keyText.append(char(code));
    return QByteArray::fromBase64(keyText);
}

const SettingsCipher& textCipher()
{
    static const SettingsCipher cipher(textCipherKey());
    return cipher;
}

}  // namespace

QString encryptText(const QString& plain)
{
    return textCipher().encrypt(plain);
}

QString decryptText(const QString& text, TextPadding padding)
{
    static const QByteArray key = textCipherKey();
    const std::optional<QByteArray> plain = decipherStoredForm(key, text, padding == TextPadding::pkcs7);
    if (!plain)
        return {};
    // The default decoder replaces malformed sequences instead of failing.
    QStringDecoder utf8(QStringDecoder::Utf8);
    return utf8.decode(*plain);
}

std::int64_t stringBucket(const QString& text, std::int64_t n)
{
    if (n == 0)
        throw std::domain_error("stringBucket: division by zero");
    if (n == -1)
        return 0;
    constexpr std::uint64_t digitsMask = (std::uint64_t(1) << 43) - 1;
    constexpr std::uint64_t sumMask = (std::uint64_t(1) << 51) - 1;
    std::uint64_t sum = 0;
    // For "AB" the codes 65 and 66 give the digits "6566"; with n = 10 the result is 6. Empty text
    // gives 0.
    QString digits;
    const auto digitsValue = [&digits] {
        bool parsed = false;
        const std::uint64_t value = digits.toULongLong(&parsed);
        return parsed ? value : 0;
    };
    for (const QChar unit : text) {
        digits += QString::number(unit.unicode());
        // A unit adds at most five digits, so a group closes at 12 to 16 digits and fits 64 bits.
        if (digits.size() >= 12) {
            sum = (sum + (digitsValue() & digitsMask)) & sumMask;
            digits.clear();
        }
    }
    // The rest has at most 11 digits, which is below 2^43, so digitsMask would change nothing.
    if (!digits.isEmpty())
        sum = (sum + digitsValue()) & sumMask;
    const std::uint64_t divisor = n < 0 ? std::uint64_t(-n) : std::uint64_t(n);
    return std::int64_t(sum % divisor);
}

}  // namespace app
