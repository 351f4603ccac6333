/*
 * Turns raw rewards JSON into the form the rest of the app reads. Each points-history entry is
 * completed in place first, which gives it a "date" as ISO text; the sort parses that text back,
 * so it has to run after the entries were completed. The check-in part is separate: it writes the
 * counts to the user and hands back the refetch time.
 */
#include "rewards/model/rewards_records.h"

#include "account/user.h"
#include "foundation/locale_model.h"
#include "foundation/server_time.h"

#include <QHash>

#include <algorithm>

namespace app {

namespace {

std::optional<QString> presentText(const Json& map, const char* key)
{
    if (!map.contains(key) || map[key].is_null())
        return std::nullopt;
    return textOf(map[key]);
}

Json dateJson(const std::optional<QDateTime>& date)
{
    // Stored as UTC text with milliseconds, because JSON has no date type; `historyDate` reads
    // this string back.
    return date ? Json(date->toUTC().toString(Qt::ISODateWithMs).toStdString()) : Json();
}

QString activityOfType(const QString& type)
{
    static const QHash<QString, QString> activities{
        {"referral", "history_user_signup"},
        {"redeem", "history_redeem"},
        {"redeem_sc", "history_redeem"},
        {"redeem_usdt", "history_withdraw"},
        {"referee_buy", "referee_buy_desc"},
        {"adjustment", "point_adjustment_desc"},
        {"redeem_lucky_spin", "history_lucky_spin_redeem"},
        {"reward_lucky_spin", "history_lucky_spin_reward"},
    };
    // An unlisted type is its own activity key: "redeem_sc" gives "history_redeem", while an
    // unlisted "bonus" would give "bonus".
    return activities.value(type, type);
}

std::optional<int> integerAt(const Json& data, const char* key)
{
    if (!data.is_object() || !data.contains(key))
        return std::nullopt;
    const Json& value = data[key];
    if (value.is_number_integer())
        return value.get<int>();
    // A whole number sent as a float counts too: 3.0 reads as 3, while 3.5 differs from its
    // truncation 3 and gives nothing.
    if (value.is_number_float() && value.get<double>() == double(qint64(value.get<double>())))
        return int(value.get<double>());
    return std::nullopt;
}

std::optional<QDateTime> historyDate(const Json& entry)
{
    if (!entry.is_object() || !entry.contains("date") || !entry["date"].is_string())
        return std::nullopt;
    return tryParseDateTime(QString::fromStdString(entry["date"].get<std::string>()));
}

}  // namespace

Json& readPointsHistoryEntry(Json& entry)
{
    if (!entry.is_object())
        return entry;
    const std::optional<QDateTime> date = parseServerTime(presentText(entry, "created"));
    if (const std::optional<QString> desc = presentText(entry, "desc")) {
        if (desc->startsWith(QLatin1Char('{'))) {
            // Parsing without exceptions: malformed text yields a discarded value, which fails the
            // object test and leaves the entry unmerged.
            const Json decoded = Json::parse(desc->toStdString(), nullptr, false);
            if (decoded.is_object()) {
                entry["activityItem"] = localizedText(decoded.value("name", Json())).toStdString();
                for (const auto& [key, value] : decoded.items())
                    entry[key] = value;
            }
        } else {
            entry["activityItem"] = desc->toStdString();
        }
    }
    // Written after the desc's keys, so a desc "date" cannot replace it.
    entry["date"] = dateJson(date);
    // Looked up after the merge, so an "activity" or "type" that came inside the desc decides
    // here.
    if (!entry.contains("activity") || entry["activity"].is_null()) {
        const std::optional<QString> type = presentText(entry, "type");
        if (!type)
            entry["type"] = "not_applicable";
        entry["activity"] = (type ? activityOfType(*type) : QStringLiteral("not_applicable")).toStdString();
    }
    return entry;
}

void sortPointsHistory(Json& entries)
{
    if (!entries.is_array())
        return;
    // Equal dates, and two undated entries, compare as equivalent, so the stable sort keeps them
    // in the order they arrived.
    std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
        const std::optional<QDateTime> first = historyDate(a);
        const std::optional<QDateTime> second = historyDate(b);
        if (first && second)
            return *first > *second;
        return first.has_value() && !second.has_value();
    });
}

std::optional<QDateTime> applyCheckinStatus(const Json& data, std::optional<User>& user)
{
    const std::optional<int> device = integerAt(data, "current_device_checkin_count");
    const std::optional<int> userCount = integerAt(data, "current_user_checkin_count");
    const std::optional<int> limit = integerAt(data, "total_checkin_limit");
    // All or nothing: one missing count leaves both user fields as they were. With a user count of
    // 2 and a device count of 3, the user gets 3.
    if (device && userCount && limit && user) {
        user->checkInLimit = *limit;
        user->checkedInCount = std::max(*userCount, *device);
    }
    const std::optional<QDateTime> refetch =
        parseServerTime(data.is_object() ? presentText(data, "status_refetch_time") : std::nullopt);
    if (refetch && refetch->toUTC().date().year() > 1)
        return refetch;
    return std::nullopt;
}

}  // namespace app
