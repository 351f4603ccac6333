/*
 * Computes MD5 digests and random bytes through OpenSSL for Qt types; both functions treat a
 * result other than 1 as failure and throw std::runtime_error.
 */
#include "foundation/digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace app {

QString md5Hex(const QByteArray& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("md5: digest failed");
    // Only the first `length` bytes were filled: MD5 gives 16, which become 32 digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw std::runtime_error("random: the secure source failed");
    return bytes;
}

}  // namespace app
