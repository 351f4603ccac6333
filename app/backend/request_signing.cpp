/*
 * Computes MD5 request signatures over a canonical text. For a parameter map, the timestamp is
 * stored first, then the map is written as compact JSON with sorted top-level keys, and the secret
 * is appended before hashing. For a URL, the timestamp is appended as a query parameter and the
 * hash is taken over a copy with characters substituted. The overloads taking a clock only read
 * the time and forward. Since the receiver must arrive at the same bytes, any change in escaping,
 * number format or key order changes the signature.
 */
#include "backend/request_signing.h"

#include "foundation/digest.h"
#include "signing_keys.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace app {

namespace {

void appendString(std::string& out, const std::string& text)
{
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
            // The cast matters where `char` is signed: a UTF-8 byte such as 0xC3 would be
            // negative, pass this test and be escaped instead of copied.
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

void appendFloat(std::string& out, double value)
{
    char buffer[64];
    // Gives the shortest text that reads back as the same double, without a terminating zero,
    // hence the end pointer below.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 3.0 comes out as "3" and gets ".0"; "0.5" and "1e+30" stay as they are. The "n" in the set
    // also keeps the suffix off "inf" and "nan".
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    out += text;
}

// Declared ahead because members and values call each other for nested objects.
void appendValue(std::string& out, const Json& value);

void appendMember(std::string& out, const std::string& key, const Json& item, bool first)
{
    if (!first)
        out += ',';
    appendString(out, key);
    out += ':';
    appendValue(out, item);
}

void appendValue(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            appendMember(out, key, item, first);
            first = false;
        }
        out += '}';
        break;
    }
    case Json::value_t::array:
        out += '[';
        for (size_t i = 0; i < value.size(); ++i) {
            if (i)
                out += ',';
            appendValue(out, value[i]);
        }
        out += ']';
        break;
    case Json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        break;
    case Json::value_t::number_float:
        appendFloat(out, value.get<double>());
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<uint64_t>());
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    default:
        out += "null";
        break;
    }
}

// Each key is held twice: as QString for comparing, and in its original bytes for the lookup and
// the output. The order differs from byte order beyond the basic plane: U+1F600 starts with the
// surrogate D83D and so sorts before U+FF01, though its UTF-8 bytes are greater.
std::string sortedTopLevel(const Json& map)
{
    // QString compares by UTF-16 code units, the order the backend sorts in.
    std::vector<std::pair<QString, std::string>> keys;
    for (const auto& [key, item] : map.items())
        keys.emplace_back(QString::fromStdString(key), key);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{";
    for (size_t i = 0; i < keys.size(); ++i)
        appendMember(out, keys[i].second, map.at(keys[i].second), i == 0);
    out += '}';
    return out;
}

// The explicit count means the codes need no terminator, and a zero byte would be kept.
std::string textOfCodes(const unsigned char* codes, size_t count)
{
    return std::string(reinterpret_cast<const char*>(codes), count);
}

const std::string& signingSecret()
{
    static const std::string secret = textOfCodes(config::signingSecretCodes, sizeof config::signingSecretCodes);
    return secret;
}

QString replaced(QString text)
{
    static const QString from = QStringLiteral("&0123456789");
    // The loop indexes the table by position in `from`, so a shorter table would be read past its
    // end.
    static_assert(sizeof config::signingReplacementCodes == 11, "one replacement for \"&\" and each digit");
    // In table order: a character written by one replacement is touched only
    // by the replacements after it.
    for (int i = 0; i < from.size(); ++i)
        text.replace(from[i], QChar(config::signingReplacementCodes[i]));
    return text;
}

}  // namespace

std::string compactJson(const Json& value, bool sortTopLevel)
{
    if (sortTopLevel && value.is_object())
        return sortedTopLevel(value);
    std::string out;
    appendValue(out, value);
    return out;
}

qint64 signingTimestamp(const Clock& clock)
{
    return clock.now().toMSecsSinceEpoch();
}

QString signRequest(Json& params, const Clock& clock)
{
    return signRequest(params, signingTimestamp(clock));
}

QString signRequest(const QString& encodedUrl, const Clock& clock)
{
    return signRequest(encodedUrl, signingTimestamp(clock));
}

QString signRequest(Json& params, qint64 timestamp)
{
    // Anything but an object is left unchanged and gets an empty signature.
    if (!params.is_object())
        return QString();
    // Stored before serialising, so the time is part of the signed text. With time 5,
    // {"b":1,"a":2} is signed as {"a":2,"b":1,"timestamp":5} followed by the secret. A "sign"
    // entry already present would be signed too.
    params["timestamp"] = timestamp;
    return md5Hex(QString::fromStdString(compactJson(params, true) + signingSecret()));
}

QString signRequest(const QString& encodedUrl, qint64 timestamp)
{
    const QString timestampPart =
        querySeparator(encodedUrl) + QStringLiteral("timestamp=") + QString::number(timestamp);
    // Only the hashed copy goes through the replacements; the returned suffix carries the
    // timestamp in plain digits.
    const QString signature = md5Hex(replaced(encodedUrl + timestampPart));
    return timestampPart + QStringLiteral("&sign=") + signature;
}

QString md5Hex(const std::optional<QString>& text)
{
    // Only a missing text gives ""; an empty one is still hashed.
    if (!text)
        return QString();
    return md5Hex(text->toUtf8());
}

QString querySeparator(const QString& url)
{
    // A "?" at the very end counts too: "/a?" gives "&", "/a" gives "?".
    return url.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
}

}  // namespace app
