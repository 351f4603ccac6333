/*
 * Reads JSON of three shapes into one account record, writes that record back, and words the plan
 * time and traffic left. The readers share small lookups that treat an absent key like a null one
 * and throw on a value of the wrong kind. The throw ends the reader, so the order of assignments
 * decides which fields survive a malformed answer. Roles, numbers and times are normalised on the
 * way in, so the rest of the program can compare them directly.
 */
#include "account/user.h"

#include "foundation/server_time.h"

#include <cmath>

namespace app {

namespace {

// Thrown inside a reader at the first value of the wrong kind; the reader
// catches it and keeps what it has read.
struct StopReading {};

// The result refers into the map, or to one shared null, so the map must outlive it. Looking up a
// key in a null value throws as well: a reader that goes into an optional nested map has to test
// it for null first.
const Json& entryOf(const Json& map, const char* key)
{
    static const Json missing;
    if (!map.is_object())
        throw StopReading{};
    const auto entry = map.find(key);
    return entry == map.end() ? missing : *entry;
}

std::optional<QString> textAt(const Json& map, const char* key)
{
    const Json& value = entryOf(map, key);
    return value.is_null() ? std::nullopt : std::optional<QString>(textOf(value));
}

std::optional<double> realAt(const Json& map, const char* key)
{
    const std::optional<QString> text = textAt(map, key);
    bool ok = false;
    const double value = text ? text->trimmed().toDouble(&ok) : 0.0;
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Text with a fraction, such as "3.0", is refused by toInt and gives none.
std::optional<int> integerAt(const Json& map, const char* key)
{
    const std::optional<QString> text = textAt(map, key);
    bool ok = false;
    const int value = text ? text->trimmed().toInt(&ok) : 0;
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The stored date-time texts: with a zone that instant, without one local time.
std::optional<QDateTime> storedTimeAt(const Json& map, const char* key)
{
    std::optional<QString> text = textAt(map, key);
    if (!text)
        return std::nullopt;
    QString iso = text->trimmed();
    // A blank after the ten characters of the date becomes the ISO separator: "2024-05-01
    // 08:30:00" reads as "2024-05-01T08:30:00". The size test keeps index 10 in range for a date
    // alone.
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return parsed.isValid() ? std::optional<QDateTime>(parsed.toLocalTime()) : std::nullopt;
}

Json textOrNull(const std::optional<QString>& text)
{
    return text ? toJson(*text) : Json();
}

Json timeOrNull(const std::optional<QDateTime>& time)
{
    // Written in UTC with its zone mark, so storedTimeAt finds the same instant even if the
    // device's time zone has changed since.
    return time ? Json(time->toUTC().toString(Qt::ISODateWithMs).toStdString()) : Json();
}

Json intOrNull(const std::optional<int>& value)
{
    return value ? Json(*value) : Json();
}

// Roles from a comma-separated text or a list of texts.
QStringList rolesOf(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_array()) {
        QStringList roles;
        for (const Json& role : value)
            roles.append(roleWords(textOf(role)));
        // roleWords drops repeats within one text only; the list ["Admin,vip", "admin"] still
        // needs this pass to end as admin, vip.
        roles.removeDuplicates();
        return roles;
    }
    return roleWords(textOf(value));
}

Json tokensAt(const Json& map)
{
    const Json& value = entryOf(map, "tokens");
    if (value.is_null())
        return Json::array();
    if (!value.is_array())
        throw StopReading{};
    for (const Json& entry : value) {
        if (!entry.is_object())
            throw StopReading{};
    }
    return value;
}

// Walks maps and lists to the bottom and returns a changed copy. A "token" holding a map is walked
// rather than replaced, because the session map sits under that key and has a "token" text of its
// own.
Json redacted(const Json& value)
{
    if (value.is_array()) {
        Json list = Json::array();
        for (const Json& element : value)
            list.push_back(redacted(element));
        return list;
    }
    if (!value.is_object())
        return value;
    Json map = Json::object();
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
        const bool secret = entry.key() == "token" && entry.value().is_string();
        map[entry.key()] = secret ? Json("[redacted]") : redacted(entry.value());
    }
    return map;
}

// The account's identity texts under the keys of the same name.
void readIdentity(User& user, const Json& map)
{
    user.app = textAt(map, "app");
    user.uid = textAt(map, "uid");
    user.oid = textAt(map, "oid");
    user.name = textAt(map, "name");
    user.email = textAt(map, "email");
    user.phone = textAt(map, "phone");
}

}  // namespace

// Keeps the order of first appearance: " Admin,,VIP,admin" gives admin, vip.
QStringList roleWords(const QString& text)
{
    QStringList roles;
    for (const QString& piece : text.toLower().split(QLatin1Char(','))) {
        const QString role = piece.trimmed();
        if (!role.isEmpty() && !roles.contains(role))
            roles.append(role);
    }
    return roles;
}

User User::fromJson(const Json& map)
{
    User user;
    try {
        const Json& data = entryOf(map, "data");
        if (!data.is_null() && !data.is_object())
            throw StopReading{};
        // Absent data becomes an empty map, not the default "fail" answer.
        // UserModel::loadStoredUser recognises a record that holds only roles by this empty map.
        user.data = data.is_null() ? Json::object() : data;
        const Json& token = entryOf(map, "token");
        if (!token.is_null() && !token.is_string())
            throw StopReading{};
        user.token = token.is_null() ? QString() : textOf(token);
        readIdentity(user, map);
        user.type = textAt(map, "type").value_or(QStringLiteral("free"));
        user.point = integerAt(map, "point").value_or(0);
        user.endTime = storedTimeAt(map, "endTime");
        // Null means unlimited here, matching toJson, which writes null when there is no limit.
        user.flow = realAt(map, "flow");
        user.init = storedTimeAt(map, "init");
        user.tokens = tokensAt(map);
        user.deviceCount = integerAt(map, "deviceCount");
        user.roles = rolesOf(entryOf(map, "roles"));
    } catch (const StopReading&) {}
    return user;
}

Json User::toJson() const
{
    return Json{{"data", data},
                {"token", token.toStdString()},
                {"tokens", tokens},
                {"app", textOrNull(app)},
                {"uid", textOrNull(uid)},
                {"oid", textOrNull(oid)},
                {"name", textOrNull(name)},
                {"email", textOrNull(email)},
                {"phone", textOrNull(phone)},
                {"type", type.toStdString()},
                {"roles", app::toJson(roles)},
                {"point", point},
                {"endTime", timeOrNull(endTime)},
                {"flow", flow ? Json(*flow) : Json()},
                {"init", timeOrNull(init)},
                {"deviceCount", intOrNull(deviceCount)},
                {"checkedInCount", intOrNull(checkedInCount)},
                {"checkInLimit", intOrNull(checkInLimit)}};
}

User User::fromSignIn(const Json& data)
{
    User user;
    try {
        const Json& token = entryOf(data, "token");
        // The null test comes first because textAt on a null value would end the reader and lose
        // all fields below.
        user.token = token.is_null() ? QString() : textAt(token, "token").value_or(QString());
        const Json& account = entryOf(data, "user");
        readIdentity(user, account);
        const Json& access = entryOf(account, "access");
        user.type = access.is_null() ? QStringLiteral("free") : textAt(access, "type").value_or(QStringLiteral("free"));
        user.roles = rolesOf(entryOf(account, "roles"));
        // Ten score units make one point and the rest is cut off: a score of 57 gives 5 points.
        user.point = int(std::trunc(realAt(account, "score").value_or(0.0) / 10.0));
        user.endTime = parseServerTime(textAt(account, "endtime"));
        // Only the text "true" makes the traffic unlimited. A missing amount counts as zero here,
        // unlike in fromJson.
        if (textAt(account, "flow_infinite") == QStringLiteral("true"))
            user.flow.reset();
        else
            user.flow = realAt(account, "allflow").value_or(0.0);
        user.init = parseServerTime(textAt(account, "initime"));
        user.tokens = tokensAt(data);
        // Without listed sessions the count stays unset, which lets UserModel::setUser carry over
        // the last known one.
        if (!user.tokens.empty())
            user.deviceCount = int(user.tokens.size());
        // Assigned last: if a value above ends the reader, the default data with status "fail"
        // stays, and the record cannot count as signed in.
        user.data = data;
    } catch (const StopReading&) {}
    return user;
}

User User::fromGuest(const Json& data)
{
    User user;
    try {
        const Json& guest = entryOf(data, "guest");
        // The guest map and both maps below it are required. Without "access", the token, app and
        // uid read so far are kept, but the data stays at its default.
        const Json& token = entryOf(guest, "token");
        user.token = textAt(token, "token").value_or(QString());
        user.app = textAt(token, "app");
        user.uid = textAt(token, "uid");
        const Json& access = entryOf(guest, "access");
        user.oid = textAt(access, "oid");
        user.type = textAt(access, "type").value_or(QStringLiteral("free"));
        user.endTime = parseServerTime(textAt(access, "end"));
        user.flow = realAt(access, "flow").value_or(0.0);
        user.init = parseServerTime(textAt(token, "created"));
        user.roles = rolesOf(entryOf(token, "roles"));
        user.data = data;
    } catch (const StopReading&) {}
    return user;
}

QString User::sessionId() const
{
    // The data is const here, where indexing an absent key is not allowed, hence the test with
    // contains before each access.
    if (!data.is_object() || !data.contains("token") || !data["token"].is_object())
        return {};
    const Json& token = data["token"];
    return token.contains("id") && !token["id"].is_null() ? textOf(token["id"]) : QString();
}

QString User::text() const
{
    return QStringLiteral("User { data: ") + mapText(redacted(data)) + QLatin1Char('}');
}

std::chrono::seconds remainingPlanTime(const User* user, const QDateTime& now)
{
    if (!user)
        return std::chrono::seconds(0);
    // A missing end time is replaced by now, which leaves zero seconds.
    const qint64 left = now.secsTo(user->endTime.value_or(now));
    return std::chrono::seconds(left >= 1 ? left : 0);
}

QString remainingDataText(const User* user)
{
    if (!user)
        return QStringLiteral("0 B");
    if (!user->flow)
        return QStringLiteral("∞");
    return *user->flow > 0 ? formatByteSize(*user->flow) : QStringLiteral("0 B");
}

QString formatByteSize(double bytes)
{
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    // No unit fits an amount below one byte, a negative one or one of 1024^9
    // bytes and more: such an amount reads as nothing left.
    if (!std::isfinite(bytes) || bytes < 1 || bytes >= std::pow(1024.0, 9))
        return QStringLiteral("0 B");
    int power = 0;
    // Stops at the largest power that fits, at most 8, the last index of the units. 1536 bytes
    // stop at power 1, and 1.5 rounds to "2 KB". Rounding does not move on to the next unit:
    // 1048575 bytes read "1024 KB".
    while (power < 8 && bytes >= std::pow(1024.0, power + 1))
        ++power;
    // Halves away from zero.
    const double value = std::round(bytes / std::pow(1024.0, power));
    return QString::number(qint64(value)) + QLatin1Char(' ') + QLatin1String(units[power]);
}

}  // namespace app
