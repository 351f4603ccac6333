#pragma once

#include <QByteArray>
#include <QString>

namespace app {

// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits.
QString md5Hex(const QByteArray& bytes);

// `count` bytes from the cryptographically secure source; throws
// std::runtime_error when the source fails.
QByteArray secureRandomBytes(int count);

}  // namespace app
