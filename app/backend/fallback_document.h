#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace app {

class ApiClient;

// The host lists that a fallback-document page carries between the markers
// "a2l2bmVlZGxl" and "L2tpdm5lZWRsZQ": each block has its markup, character
// entities and backslash-u escapes undone, everything outside the base64
// alphabet removed, and is deciphered as a stream; the hosts of all blocks,
// split at "|", in order of first occurrence. A block that does not decipher
// gives one empty host text.
QStringList fallbackHostsIn(const QString& page);

// The text content of an HTML fragment: tags and comments dropped, character
// entities (numeric, and the few named ones a page may use) decoded.
QString htmlTextContent(const QString& html);

// Every backslash-u sequence with four hexadecimal digits replaced by its
// character.
QString unescapeUnicode(const QString& text);

// Fetches the page at `url` (unsigned, without common fields) and cuts its
// host lists out; no hosts when the answer holds no "data". Raises only what
// the client raises.
QCoro::Task<QStringList> parseFallbackDocument(ApiClient& client, QString url, std::chrono::milliseconds timeLimit);

}  // namespace app
