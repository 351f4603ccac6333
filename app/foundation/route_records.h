#pragma once

#include "foundation/clock.h"
#include "foundation/json.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

namespace app {

// The typed records that pages pass to each other as navigation extras. Each
// keeps its JSON form, in the key order its owner's API gives, so that the
// extras codec can write and read it back unchanged. The account and rewards
// subsystems build on these forms.

// A store-credit or gift card: a card number that unlocks a plan, passed
// on to someone who redeems it. A plain value, replaced whole; two cards are
// the same card when their numbers are equal. Its JSON form is the store
// credit list's, the route extras' and the poster update's.
struct StoreCredit {
    QString number;
    // A text, a map of texts by language code, or null.
    Json planName;
    // "enable" unused, "used" redeemed; any other word is shown as its label.
    QString state;
    QString issuer;
    QString redeemer;
    std::optional<QString> senderName;
    std::optional<QString> message;
    // Local times.
    std::optional<QDateTime> time;
    std::optional<QDateTime> redeemTime;
    std::optional<QDateTime> expirationDate;

    // Missing or null keys give "" or nothing, an unreadable date nothing;
    // a "plan_name" text holding a JSON object becomes that map. Unknown
    // keys ("__type", "custom") are ignored.
    static StoreCredit fromJson(const Json& map);
    // "number", "plan_name", "state", "issuer", "redeemer" always; the
    // others only when present; times as UTC ISO 8601 with milliseconds.
    Json toJson() const;
    // The plan's name in the current language ("cn", else "").
    QString planDisplayName() const;
    bool operator==(const StoreCredit& other) const { return number == other.number; }
};

// One purchase or entitlement of the user (an order in the server's words).
// The reader starts every field at its default and keeps what it read when a
// later value cannot be read; nothing is ever thrown.
struct Access {
    std::optional<QString> app;
    // Equals the user record's order id for the user's current order.
    std::optional<QString> oid;
    std::optional<QString> pid;
    // A text, or a map of texts by language code; null when absent.
    Json name;
    std::optional<QString> type = QString();
    // Lower-cased: "enable" in force, "disable" no longer in force.
    std::optional<QString> state;
    std::optional<QString> payno;
    std::optional<QDateTime> paytime;
    // The amounts paid; absent when the server's text is not a JSON object.
    std::optional<Json> payamount;
    // The integer part of the "rmb" amount; above 0 means a paid order.
    qint64 rmb = 0;
    qint64 time = 0;
    std::optional<QDateTime> end;
    // Whole seconds from reading time (by the clock it was read with) until
    // `end`; 0 once it has passed.
    qint64 secondsLeft = 0;
    qint64 flow = 0;
    // The number of devices the order allows.
    qint64 link = 0;

    static Access fromJson(const Json& map, const Clock& clock = systemClock());
    // The stored form, 14 keys; what route extras carry.
    Json toJson() const;
    // The name in the current language ("cn" when that has none).
    QString displayName() const;
    // "Order " and the stored form as "{key: value, ...}".
    QString text() const;
    bool operator==(const Access& other) const { return toJson() == other.toJson(); }
};

// A phone number: the complete number with "+" and dial code, the dial code
// with its "+", and the two-letter country code, each possibly absent.
struct PhoneNumber {
    std::optional<QString> phoneNumber;
    std::optional<QString> dialCode;
    std::optional<QString> isoCode;
    // From the route arguments "phone", "dialCode" and "isoCode"; nothing
    // without "phone". A missing or foreign dial code is found from the
    // number's prefix through the phone-number library's regions.
    static std::optional<PhoneNumber> fromJson(const Json& map);
    // The number less every occurrence of the dial code.
    QString nationalNumber() const;
    bool operator==(const PhoneNumber& other) const = default;
};

// The region of a dial code such as "+86" ("CN"); nothing for an empty code
// or one the phone-number library gives no region.
std::optional<QString> regionOfDialCode(const QString& dialCode);

// "{key: value, ...}": a map's entries as their text forms.
QString mapText(const Json& map);

}  // namespace app

Q_DECLARE_METATYPE(app::StoreCredit)
Q_DECLARE_METATYPE(app::Access)
Q_DECLARE_METATYPE(app::PhoneNumber)
