#pragma once

#include "foundation/json.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace app {

// The typed records that pages pass to each other as navigation extras. Each
// keeps its JSON form, in the key order its owner's API gives, so that the
// extras codec can write and read it back unchanged. The account and rewards
// subsystems build on these forms.

// A store-credit or gift card.
struct StoreCredit {
    Json json = Json::object();
    static StoreCredit fromJson(const Json& map);
    Json toJson() const { return json; }
    bool operator==(const StoreCredit& other) const { return json == other.json; }
};

// One purchase or entitlement of the user.
struct Access {
    Json json = Json::object();
    static Access fromJson(const Json& map);
    Json toJson() const { return json; }
    bool operator==(const Access& other) const { return json == other.json; }
};

// A phone number: number, dial code and ISO country code, each possibly absent.
struct PhoneNumber {
    std::optional<QString> phoneNumber;
    std::optional<QString> dialCode;
    std::optional<QString> isoCode;
    // From the route arguments "phone", "dialCode" and "isoCode".
    static PhoneNumber fromJson(const Json& map);
    bool operator==(const PhoneNumber& other) const = default;
};

}  // namespace app

Q_DECLARE_METATYPE(app::StoreCredit)
Q_DECLARE_METATYPE(app::Access)
Q_DECLARE_METATYPE(app::PhoneNumber)
