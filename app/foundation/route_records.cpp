#include "foundation/route_records.h"

namespace app {

namespace {

// The record's JSON form: the entries of `map` under `keys`, in that order,
// present ones only ("__type" and anything unknown stay behind).
Json pick(const Json& map, std::initializer_list<const char*> keys)
{
    Json picked = Json::object();
    if (!map.is_object())
        return picked;
    for (const char* key : keys) {
        if (map.contains(key))
            picked[key] = map[key];
    }
    return picked;
}

std::optional<QString> optionalText(const Json& map, const char* key)
{
    if (!map.is_object() || !map.contains(key) || map[key].is_null())
        return std::nullopt;
    const Json& value = map[key];
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

}  // namespace

StoreCredit StoreCredit::fromJson(const Json& map)
{
    return {pick(map, {"number", "plan_name", "state", "issuer", "redeemer", "sender_name", "message", "time",
                       "redeem_time", "expiration_date"})};
}

Access Access::fromJson(const Json& map)
{
    return {pick(map, {"app", "oid", "pid", "name", "type", "state", "payno", "paytime", "payamount", "rmb", "time",
                       "end", "flow", "link"})};
}

PhoneNumber PhoneNumber::fromJson(const Json& map)
{
    return {optionalText(map, "phone"), optionalText(map, "dialCode"), optionalText(map, "isoCode")};
}

}  // namespace app
