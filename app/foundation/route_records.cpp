/*
 * Converts records between the server's JSON and typed fields, and derives dial codes and regions
 * for phone numbers. Reading is tolerant: optionalText brings texts, numbers and booleans to one
 * text form, from which times and whole numbers are then parsed, and missing fields end as absent,
 * empty or 0. Writing uses the same keys, so the output of toJson can be read by fromJson.
 */
#include "foundation/route_records.h"

#include "foundation/clock.h"
#include "foundation/locale_model.h"
#include "foundation/server_time.h"

#include <phonenumbers/phonenumberutil.h>

#include <cmath>

namespace app {

namespace {

// The text form of a present value; nothing for an absent or null one.
std::optional<QString> optionalText(const Json& map, const char* key)
{
    // The key must be known to exist before the look-up, because operator[] on a constant object
    // does not allow a missing one.
    if (!map.is_object() || !map.contains(key) || map[key].is_null())
        return std::nullopt;
    const Json& value = map[key];
    // A string is taken as it is, since dump() would add quotes; a number 5 becomes "5" and true
    // becomes "true".
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

}  // namespace

StoreCredit StoreCredit::fromJson(const Json& map)
{
    const auto text = [&map](const char* key) { return optionalText(map, key).value_or(QString()); };
    const auto time = [&map](const char* key) { return parseServerTime(optionalText(map, key)); };
    StoreCredit card;
    card.number = text("number");
    card.planName = map.is_object() && map.contains("plan_name") ? decodeJsonIfObject(map["plan_name"]) : Json();
    card.state = text("state");
    card.issuer = text("issuer");
    card.redeemer = text("redeemer");
    card.senderName = optionalText(map, "sender_name");
    card.message = optionalText(map, "message");
    card.time = time("time");
    card.redeemTime = time("redeem_time");
    card.expirationDate = time("expiration_date");
    return card;
}

namespace {

Json utcIso(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace

Json StoreCredit::toJson() const
{
    Json json{{"number", number.toStdString()},
              {"plan_name", planName},
              {"state", state.toStdString()},
              {"issuer", issuer.toStdString()},
              {"redeemer", redeemer.toStdString()}};
    // Absent fields are left out here, while Access writes them as null; optionalText reads both
    // forms as absent.
    if (senderName)
        json["sender_name"] = senderName->toStdString();
    if (message)
        json["message"] = message->toStdString();
    if (time)
        json["time"] = utcIso(*time);
    if (redeemTime)
        json["redeem_time"] = utcIso(*redeemTime);
    if (expirationDate)
        json["expiration_date"] = utcIso(*expirationDate);
    return json;
}

QString StoreCredit::planDisplayName() const
{
    return localizedText(planName);
}

namespace {

// A real number read from the text form and truncated; 0 when unreadable,
// and when no 64-bit integer holds it.
qint64 truncatedAt(const Json& map, const char* key)
{
    const std::optional<QString> text = optionalText(map, key);
    bool ok = false;
    const double value = text ? text->trimmed().toDouble(&ok) : 0.0;
    // Converting a double outside the 64-bit range is undefined, so it is checked first. Both
    // limits are excluded, and a NaN fails the comparisons and gives 0. "12.9" gives 12 and "-3.7"
    // gives -3.
    constexpr double bound = 9223372036854775808.0;  // 2^63
    return ok && value > -bound && value < bound ? qint64(value) : 0;
}

Json isoOrNull(const std::optional<QDateTime>& time)
{
    return time ? Json(time->toUTC().toString(Qt::ISODateWithMs).toStdString()) : Json();
}

// Works together with mapText, each calling the other for nested values: an array holding one
// empty object gives "[{}]".
QString valueText(const Json& value)
{
    if (value.is_object())
        return mapText(value);
    if (value.is_array()) {
        QStringList parts;
        for (const Json& element : value)
            parts.append(valueText(element));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return textOf(value);
}

}  // namespace

QString mapText(const Json& map)
{
    QStringList entries;
    if (map.is_object()) {
        for (auto entry = map.begin(); entry != map.end(); ++entry)
            entries.append(QString::fromStdString(entry.key()) + QStringLiteral(": ") + valueText(entry.value()));
    }
    return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

Access Access::fromJson(const Json& map, const Clock& clock)
{
    Access access;
    if (!map.is_object())
        return access;
    access.app = optionalText(map, "app");
    access.oid = optionalText(map, "oid");
    access.pid = optionalText(map, "pid");
    access.type = optionalText(map, "type");
    access.state = optionalText(map, "state");
    if (access.state)
        access.state = access.state->toLower();
    access.payno = optionalText(map, "payno");
    access.paytime = parseServerTime(optionalText(map, "paytime"));
    access.time = truncatedAt(map, "time");
    access.end = parseServerTime(optionalText(map, "end"));
    if (access.end) {
        // An order that has already ended gives a negative difference, which is stored as 0.
        const qint64 left = clock.now().secsTo(*access.end);
        access.secondsLeft = left >= 1 ? left : 0;
    }
    access.flow = truncatedAt(map, "flow");
    access.link = truncatedAt(map, "link");
    // value() throws on anything but an object, so this relies on the check at the top of the
    // function.
    access.name = decodeJsonIfObject(map.value("name", Json()));
    // The amounts come as the text of a JSON object; anything else leaves
    // the order without amounts.
    const Json amounts =
        Json::parse(optionalText(map, "payamount").value_or(QStringLiteral("{}")).toStdString(), nullptr, false);
    // Parsing runs with exceptions off, so broken text gives a discarded value that fails this
    // test. A missing payamount was read as "{}" and therefore passes, giving empty amounts and an
    // rmb of 0.
    if (amounts.is_object()) {
        access.payamount = amounts;
        access.rmb = truncatedAt(amounts, "rmb");
    }
    return access;
}

Json Access::toJson() const
{
    // The namespace is spelled out because a plain toJson would find this member function instead.
    const auto text = [](const std::optional<QString>& value) { return value ? app::toJson(*value) : Json(); };
    // payamount is written as text again, the form fromJson parses. secondsLeft is not written, as
    // it is counted anew from "end" on reading.
    return Json{{"app", text(app)},
                {"oid", text(oid)},
                {"pid", text(pid)},
                {"name", name},
                {"type", text(type)},
                {"state", text(state)},
                {"payno", text(payno)},
                {"paytime", isoOrNull(paytime)},
                {"payamount", payamount ? Json(payamount->dump()) : Json()},
                {"rmb", rmb},
                {"time", time},
                {"end", isoOrNull(end)},
                {"flow", flow},
                {"link", link}};
}

QString Access::displayName() const
{
    return localizedText(name);
}

QString Access::text() const
{
    return QStringLiteral("Order ") + mapText(toJson());
}

std::optional<QString> regionOfDialCode(const QString& dialCode)
{
    // The plus sign is optional: "+44" and "44" both give 44. A lone "+" leaves no digits and so
    // no region.
    const QString digits = dialCode.startsWith(QLatin1Char('+')) ? dialCode.mid(1) : dialCode;
    bool ok = false;
    const int code = digits.toInt(&ok);
    if (digits.isEmpty() || !ok || code <= 0)
        return std::nullopt;
    std::string region;
    i18n::phonenumbers::PhoneNumberUtil::GetInstance()->GetRegionCodeForCountryCode(code, &region);
    // The library answers "ZZ" for an unknown code and "001" for codes that belong to no single
    // country, such as 800.
    if (region.empty() || region == "ZZ" || region == "001")
        return std::nullopt;
    return QString::fromStdString(region);
}

std::optional<PhoneNumber> PhoneNumber::fromJson(const Json& map)
{
    if (!map.is_object() || !map.contains("phone") || map["phone"].is_null())
        return std::nullopt;
    std::optional<QString> iso = optionalText(map, "isoCode");
    std::optional<QString> dial = optionalText(map, "dialCode");
    std::optional<QString> full = optionalText(map, "phone");
    if (dial && !dial->startsWith(QLatin1Char('+')))
        dial = QLatin1Char('+') + *dial;
    // Makes the number international: the dial code "44" and the phone "7900" end as "+44" and
    // "+447900".
    if (dial && full && !full->startsWith(QLatin1Char('+')))
        full = *dial + *full;
    if (full && full->startsWith(QLatin1Char('+'))) {
        // Without a dial code that the number starts with, the search begins at the plus sign and
        // up to four digits, which is longer than any country calling code.
        if (!dial || !full->startsWith(*dial))
            dial = full->left(5);
        // The longest prefix that names the given country wins; without a
        // country, the first region found on the way becomes it.
        std::optional<QString> region = regionOfDialCode(*dial);
        while (!dial->isEmpty()) {
            // Testing region first matters: two empty optionals compare equal and would end the
            // search without a country.
            if (region && region == iso)
                break;
            // For "+447900" without a dial code, the search tries "+4479", "+447" and "+44"; the
            // last names GB and stops it when the country is GB or was not given.
            dial->chop(1);
            region = regionOfDialCode(*dial);
            if (region && !iso)
                iso = region;
        }
        // No prefix named the given country, so the number and the country are kept without a dial
        // code.
        if (dial->isEmpty())
            dial.reset();
    }
    return PhoneNumber{full, dial, iso};
}

QString PhoneNumber::nationalNumber() const
{
    QString number = phoneNumber.value_or(QString());
    if (dialCode && !dialCode->isEmpty())
        number.remove(*dialCode);
    return number;
}

}  // namespace app
