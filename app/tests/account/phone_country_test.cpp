// The countries of the phone inputs: what a field does with each reported
// number (text, caret, whether the page hears of it), how typed text is
// read, the selector's order, where an input starts, and the names.
#include "account/phone_country.h"

#include "foundation/config_values.h"

#include <gtest/gtest.h>

#include <map>

namespace app::testing {
namespace {

// A null argument becomes an absent part and a literal, even an empty one, a present text, so
// number(nullptr, "+86", "CN") differs from a number whose digits are an empty string.
PhoneNumber number(const char* full, const char* dial, const char* iso)
{
    auto text = [](const char* value) {
        return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
    };
    return PhoneNumber{text(full), text(dial), text(iso)};
}

// Each row gives the text in the input, the caret and the number reported for that text, then the
// step expected from them. When the shown text differs from the typed one, the caret goes behind
// the leading characters both share: "138 0013" and "1380013" share "138", so the caret becomes 3
// whether it stood at 8 or at 3. "+86 138" and "138" share nothing, which gives 0. Unchanged text
// leaves the caret at 7, and -1 stays -1.
TEST(PhoneFieldStepTest, TheFieldKeepsTheNationalDigitsAndTheCaretAfterWhatStayed)
{
    const struct {
        const char* name;
        const char* text;
        int caret;
        PhoneNumber reported;
        const char* shown;
        int shownCaret;
        const char* remembered;
        bool told;
    } cases[] = {
        {"digits as typed", "1380013", 7, number("+861380013", "+86", "CN"), "1380013", 7, "+861380013", true},
        {"blanks typed in", "138 0013", 8, number("+861380013", "+86", "CN"), "1380013", 3, "+861380013", true},
        {"caret inside", "138 0013", 3, number("+861380013", "+86", "CN"), "1380013", 3, "+861380013", true},
        {"a complete number typed", "+86 138", 7, number("+86138", "+86", "CN"), "138", 0, "+86138", true},
        {"no caret", "1 2", -1, number("+112", "+1", "US"), "12", -1, "+112", true},
        {"the number read whole", "8613800", 7, number("+8613800", "+86", "CN"), "8613800", 7, "+868613800", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PhoneFieldStep step = phoneFieldStep(QString::fromUtf8(c.text), c.caret, c.reported);
        EXPECT_EQ(step.text, QString::fromUtf8(c.shown));
        EXPECT_EQ(step.caret, c.shownCaret);
        // The remembered number is the dial code with the shown text behind it. In the last row
        // "+86" and "8613800" give "+868613800", which is not the reported "+8613800", and there
        // the page is not told.
        EXPECT_EQ(step.remembered.phoneNumber, QString::fromUtf8(c.remembered));
        EXPECT_EQ(step.remembered.dialCode, c.reported.dialCode);
        EXPECT_EQ(step.tellPage, c.told);
    }
}

// The field's country supplies the dial code unless the text starts with its own: "+65 8123 4567"
// in a CN field reads as SG. A dial code shared by several countries keeps the field's one, so "+1
// 416 555 0100" stays CA. Empty text still yields a number, the bare "+1", rather than an absent
// one.
TEST(PhoneCountryTest, TypedTextIsReadInTheFieldsCountryOrAsACompleteNumber)
{
    const struct {
        const char* iso;
        const char* text;
        PhoneNumber read;
    } cases[] = {
        {"CN", "138 0013 8000", number("+8613800138000", "+86", "CN")},
        {"CN", "+65 8123 4567", number("+6581234567", "+65", "SG")},
        {"CA", "+1 416 555 0100", number("+14165550100", "+1", "CA")},
        {"US", "", number("+1", "+1", "US")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(reportedPhoneNumber(QString::fromUtf8(c.iso), QString::fromUtf8(c.text)), c.read);
    }
    // Formatting goes the other way, from plain national digits to the grouped text that the first
    // row above reads.
    EXPECT_EQ(formatAsTyped(QStringLiteral("CN"), QStringLiteral("13800138000")), QStringLiteral("138 0013 8000"));
}

TEST(PhoneCountryTest, ListedCountriesComeFirstInListOrderTheOthersByName)
{
    const QStringList allowed{"SG", "CN"};
    const QList<PhoneCountry> countries = phoneCountries(allowed, QStringLiteral("en"));
    // An assertion that ends the test here, because the lines below index into the list.
    ASSERT_GT(countries.size(), 200);
    EXPECT_EQ(countries[0].iso, QStringLiteral("SG"));
    EXPECT_EQ(countries[0].dialCode, QStringLiteral("+65"));
    EXPECT_EQ(countries[1].iso, QStringLiteral("CN"));
    EXPECT_EQ(countries[1].name, QStringLiteral("China"));
    // Starts at 3 so that the first pair compared is 2 and 3; entries 0 and 1 stand in the order
    // of the allowed list, not by name. Equal names are accepted.
    for (qsizetype i = 3; i < countries.size(); ++i)
        EXPECT_LE(countries[i - 1].name.localeAwareCompare(countries[i].name), 0) << countries[i].iso.toStdString();
    // The comparison must answer false in both directions for a pair with a missing name, which a
    // sort takes as "equivalent"; true both ways would break the ordering std::sort relies on.
    const PhoneCountry nameless{QStringLiteral("XX"), QString(), QString()};
    const PhoneCountry named{QStringLiteral("YY"), QString(), QStringLiteral("Y")};
    EXPECT_FALSE(phoneCountryBefore(nameless, named, allowed)) << "a nameless first counts as equal";
    EXPECT_FALSE(phoneCountryBefore(named, nameless, allowed));
    // The name follows the language while the place does not: CN is second in the allowed list, so
    // it stays at index 1.
    EXPECT_EQ(phoneCountries(allowed, QStringLiteral("zh_hans"))[1].name, QStringLiteral("中国"));
    EXPECT_EQ(countryNameLanguage(QStringLiteral("iw")), QStringLiteral("he"));
    EXPECT_EQ(countryNameLanguage(QStringLiteral("zh_hans")), QStringLiteral("zh"));
}

TEST(PhoneCountryTest, AnInputStartsOnTheConfiguredOrTheLocalesCountryWithinTheAllowedOnes)
{
    std::map<std::string, Json> config;
    // Holds the map by reference, so each row's assignment to config below is seen without
    // building a new source. A key missing from the map reads as not configured.
    const ConfigValueSource values = [&config](const QString& key) -> std::optional<Json> {
        const auto value = config.find(key.toStdString());
        return value == config.end() ? std::nullopt : std::optional<Json>(value->second);
    };
    const struct {
        const char* name;
        std::map<std::string, Json> config;
        const char* region;
        const char* start;
        QStringList allowed;
    } cases[] = {
        {"nothing configured", {}, "SG", "SG", {"CN"}},
        {"a retired region", {}, "ZR", "CD", {"CN"}},
        {"the configured code", {{"default_iso_code", "us"}, {"phone_countries", "cn|us"}}, "SG", "US", {"CN", "US"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole map, so no key of an earlier row carries over into this one.
        config = c.config;
        // The start is not held to the allowed list: with nothing configured, region SG starts on
        // SG although only CN is allowed. A configured code wins over the region and is
        // upper-cased, "us" to "US", and the retired region ZR maps to CD.
        EXPECT_EQ(startingPhoneCountry(values, QString::fromLatin1(c.region)), QString::fromLatin1(c.start));
        EXPECT_EQ(allowedPhoneCountries(values), c.allowed);
    }
    // A country outside the list is replaced by the first allowed one with that country's dial
    // code, and the typed digits are dropped. An empty list restricts nothing, so the next call
    // returns the number unchanged.
    EXPECT_EQ(withinAllowedCountries(number("+6581234567", "+65", "SG"), {"CN", "US"}), number(nullptr, "+86", "CN"));
    EXPECT_EQ(withinAllowedCountries(number("+6581234567", "+65", "SG"), {}), number("+6581234567", "+65", "SG"));
}

}  // namespace
}  // namespace app::testing
