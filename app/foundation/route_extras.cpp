/*
 * Turns navigation extras into plain maps, lists and values for saving, and back again. Both
 * directions walk nested containers recursively. A record becomes a map whose tag later picks the
 * matching branch in decodeRouteExtra, so a new record type needs a branch on both sides under the
 * same tag.
 */
#include "foundation/route_extras.h"

#include "foundation/route_records.h"

#include <QJsonDocument>
#include <QSet>

namespace app {

namespace {

// A record's JSON form as a map behind its "__type" tag.
QVariantMap taggedMap(const char* type, const Json& json)
{
    // The JSON text is the bridge between the two JSON libraries; QJsonDocument then yields plain
    // variants, with nested objects as nested maps.
    QVariantMap map = QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).toVariant().toMap();
    map.insert(QStringLiteral("__type"), QString::fromLatin1(type));
    return map;
}

Json jsonOf(const QVariantMap& map)
{
    // The tag is still in the map here; the fromJson functions look up only their own keys, so it
    // has no effect on the record.
    return Json::parse(QJsonDocument::fromVariant(map).toJson().toStdString());
}

QVariant textOrNull(const std::optional<QString>& text)
{
    // An absent text is stored as an invalid variant, which optionalText turns back into an absent
    // one; an empty text stays present.
    return text ? QVariant(*text) : QVariant();
}

std::optional<QString> optionalText(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
}

QVariantList encodeList(const QVariantList& list)
{
    QVariantList encoded;
    for (const QVariant& element : list)
        encoded.append(encodeRouteExtra(element));
    return encoded;
}

}  // namespace

QVariant encodeRouteExtra(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        QVariantMap encoded;
        const QVariantMap map = value.toMap();
        for (auto entry = map.cbegin(); entry != map.cend(); ++entry)
            encoded.insert(entry.key(), encodeRouteExtra(entry.value()));
        return encoded;
    }
    if (value.metaType() == QMetaType::fromType<QVariantList>()
        || value.metaType() == QMetaType::fromType<QStringList>())
        return encodeList(value.toList());
    // A set is saved as a list in no fixed order, and it comes back from decoding as a
    // QVariantList, not as a set.
    if (value.metaType() == QMetaType::fromType<QSet<QString>>()) {
        QVariantList elements;
        for (const QString& element : value.value<QSet<QString>>())
            elements.append(element);
        return encodeList(elements);
    }
    if (value.metaType() == QMetaType::fromType<StoreCredit>())
        return taggedMap("StoreCredit", value.value<StoreCredit>().toJson());
    if (value.metaType() == QMetaType::fromType<Access>())
        return taggedMap("Access", value.value<Access>().toJson());
    // Written field by field, because PhoneNumber::fromJson expects the number under "phone" and
    // would work out the codes anew.
    if (value.metaType() == QMetaType::fromType<PhoneNumber>()) {
        const auto phone = value.value<PhoneNumber>();
        return QVariantMap{{QStringLiteral("__type"), QStringLiteral("PhoneNumber")},
                           {QStringLiteral("phoneNumber"), textOrNull(phone.phoneNumber)},
                           {QStringLiteral("dialCode"), textOrNull(phone.dialCode)},
                           {QStringLiteral("isoCode"), textOrNull(phone.isoCode)}};
    }
    return value;
}

QVariant decodeRouteExtra(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    if (value.metaType() == QMetaType::fromType<QVariantList>()) {
        QVariantList decoded;
        for (const QVariant& element : value.toList())
            decoded.append(decodeRouteExtra(element));
        return decoded;
    }
    if (value.metaType() != QMetaType::fromType<QVariantMap>())
        return value;
    const QVariantMap map = value.toMap();
    const QString type = map.value(QStringLiteral("__type")).toString();
    if (type == QLatin1String("StoreCredit"))
        return QVariant::fromValue(StoreCredit::fromJson(jsonOf(map)));
    // Access::fromJson counts secondsLeft from its clock, so a restored order shows the time left
    // at restoring, not at saving.
    if (type == QLatin1String("Access"))
        return QVariant::fromValue(Access::fromJson(jsonOf(map)));
    if (type == QLatin1String("PhoneNumber")) {
        return QVariant::fromValue(PhoneNumber{optionalText(map.value(QStringLiteral("phoneNumber"))),
                                               optionalText(map.value(QStringLiteral("dialCode"))),
                                               optionalText(map.value(QStringLiteral("isoCode")))});
    }
    // A map without a tag, or with an unknown one, is treated as plain data and keeps all its
    // entries.
    QVariantMap decoded;
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry)
        decoded.insert(entry.key(), decodeRouteExtra(entry.value()));
    return decoded;
}

}  // namespace app
