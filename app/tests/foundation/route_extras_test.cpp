/*
 * Checks that a route's extra data survives being turned into plain maps and lists and back.
 * encodeRouteExtra replaces a record with a map of its fields plus a "__type" name, and
 * decodeRouteExtra uses that name to rebuild the record, at any depth. Values without a known tag
 * pass through, so encoding followed by decoding gives equal records but not always the same
 * container type.
 */
#include "foundation/route_extras.h"

#include "foundation/route_records.h"

#include <QSet>
#include <gtest/gtest.h>

namespace app {
namespace {

// redeemer is null on purpose, so the round trip also covers a field without a value.
StoreCredit sampleCard()
{
    return StoreCredit::fromJson(Json{{"number", "GC-1"},
                                      {"plan_name", "VIP"},
                                      {"state", 1},
                                      {"issuer", "u1"},
                                      {"redeemer", nullptr},
                                      {"message", "hi"}});
}

Access sampleOrder()
{
    return Access::fromJson(Json{{"app", "brask"},
                                 {"oid", "o1"},
                                 {"pid", "p1"},
                                 {"name", "Month"},
                                 {"time", 30},
                                 {"flow", 1.5},
                                 {"link", "https://pay.kivrun.test/o1"}});
}

TEST(RouteExtrasTest, RecordsAreTagged)
{
    // A map without records comes back unchanged, with no tag added.
    const QVariant extra = QVariantMap{{"scrollTo", "redeem"}};
    EXPECT_EQ(encodeRouteExtra(extra), QVariant(QVariantMap{{"scrollTo", "redeem"}}));

    const QVariantMap phone = encodeRouteExtra(QVariant::fromValue(PhoneNumber{"5551234", "+1", std::nullopt})).toMap();
    // The missing isoCode keeps its key and holds a null value.
    EXPECT_EQ(phone,
              (QVariantMap{
                  {"__type", "PhoneNumber"}, {"phoneNumber", "5551234"}, {"dialCode", "+1"}, {"isoCode", QVariant()}}));
    EXPECT_EQ(encodeRouteExtra(QVariant::fromValue(sampleCard())).toMap().value("__type"), QVariant("StoreCredit"));
    EXPECT_EQ(encodeRouteExtra(QVariant::fromValue(sampleOrder())).toMap().value("__type"), QVariant("Access"));
}

TEST(RouteExtrasTest, RecordsSurviveTheRoundTripAtAnyDepth)
{
    // The order sits in a map within a list within a map, beside a plain number and a string that
    // must come through untouched.
    const QVariant extra = QVariantMap{
        {"card", QVariant::fromValue(sampleCard())},
        {"nested", QVariantList{QVariantMap{{"order", QVariant::fromValue(sampleOrder())}}, 3, "x"}},
        {"phone", QVariant::fromValue(PhoneNumber{"5551234", "+1", "US"})},
    };
    const QVariantMap decoded = decodeRouteExtra(encodeRouteExtra(extra)).toMap();
    EXPECT_EQ(decoded.value("card").value<StoreCredit>(), sampleCard());
    const QVariantList nested = decoded.value("nested").toList();
    ASSERT_EQ(nested.size(), 3);
    EXPECT_EQ(nested[0].toMap().value("order").value<Access>(), sampleOrder());
    EXPECT_EQ(nested[1], QVariant(3));
    EXPECT_EQ(decoded.value("phone").value<PhoneNumber>(), (PhoneNumber{"5551234", "+1", "US"}));
}

TEST(RouteExtrasTest, SetsBecomeListsAndUnknownTypesStayMaps)
{
    // One element only, since a QSet has no fixed order and a longer list could not be compared
    // reliably. The set does not return as a set.
    const QVariant set = QVariant::fromValue(QSet<QString>{"a"});
    EXPECT_EQ(decodeRouteExtra(encodeRouteExtra(set)), QVariant(QVariantList{"a"}));
    // An unknown tag is no error: the map is kept whole, "__type" included.
    const QVariant unknown = QVariantMap{{"__type", "Coupon"}, {"inner", QVariantList{1}}};
    EXPECT_EQ(decodeRouteExtra(unknown), unknown);
    EXPECT_TRUE(decodeRouteExtra(QVariant()).isNull());
    EXPECT_EQ(decodeRouteExtra(QVariant(7)), QVariant(7));
}

}  // namespace
}  // namespace app
