/*
 * Pins down how one stored string, the countryCode setting, is read into a manual country, a
 * detected country and an automatic flag, and how each change writes it back. Every test builds
 * its object through the fixture's make(), which first puts the setting into a known state. The
 * tests then compare the getters, the stored string and what the callbacks recorded. The recorders
 * run on through a whole test, so later checks look at the last entry or at the difference from an
 * earlier count.
 */
#include "connection/country_selection.h"

#include "harness/app_test_fixture.h"

#include "foundation/country_names.h"
#include "foundation/locale_model.h"

namespace app::testing {
namespace {

class CountrySelectionTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        settings = readySettings();
    }

    std::unique_ptr<CountrySelection> make(const std::optional<QString>& stored)
    {
        // An empty optional removes the key instead of storing an empty string, so the object
        // meets a setting that was never written. It also clears what the previous row of a table
        // left behind.
        if (stored)
            settings->setString(QStringLiteral("countryCode"), *stored);
        else
            settings->remove(QStringLiteral("countryCode"));
        CountrySelectionServices services;
        services.settings = settings;
        // The callbacks capture the fixture, so the returned object must not outlive the test.
        // Every payload is kept, and back() is that of the latest change.
        services.setDefaults = [this](const Json& entries) { defaults.push_back(entries); };
        services.dropNodeListStamps = [this] { ++stampDrops; };
        services.notify = [this] { ++notices; };
        return std::make_unique<CountrySelection>(std::move(services));
    }

    QString stored() const { return settings->getString(QStringLiteral("countryCode")).value_or(QString()); }

    std::shared_ptr<SettingsStore> settings;
    std::vector<Json> defaults;
    int stampDrops = 0;
    int notices = 0;
};

TEST_F(CountrySelectionTest, TheStoredSettingGivesTheThreeValues)
{
    // The part before the underscore is the manual country. The part after it is the detected one,
    // unless it is "auto": then "SG_auto" gives SG for both. Without an underscore nothing was
    // detected and the mode is manual.
    const struct {
        std::optional<QString> stored;
        QString manual;
        QString detected;
        bool automatic;
    } rows[] = {
        {std::nullopt, "", "", true},
        {"SG_auto", "SG", "SG", true},
        {"DE_SG", "DE", "SG", false},
        {"DE", "DE", "", false},
        {"_auto", "", "", true},
        // A corrupted value from before codes were checked.
        {"US_A_auto", "US", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored.value_or("(none)").toStdString());
        const auto country = make(row.stored);
        EXPECT_EQ(country->manualCountry(), row.manual);
        EXPECT_EQ(country->detectedCountry(), row.detected);
        EXPECT_EQ(country->countryAutomatic(), row.automatic);
    }
}

TEST_F(CountrySelectionTest, ADetectedCountryBecomesEffectiveOnlyInAutomaticMode)
{
    auto country = make(std::nullopt);
    country->setCountry(QStringLiteral("SG"));
    EXPECT_EQ(stored(), QStringLiteral("SG_auto"));
    EXPECT_EQ(country->manualCountry(), QStringLiteral("SG"));
    EXPECT_EQ(stampDrops, 1);
    EXPECT_EQ(notices, 1);

    // Leaving automatic mode keeps the country in force: SG_auto becomes SG_SG, and country_manual
    // stays null until the user picks a country.
    country->setAutomatic(false);
    EXPECT_EQ(stored(), QStringLiteral("SG_SG"));
    EXPECT_TRUE(defaults.back()["country_manual"].is_null());
    country->setManualCountry(QStringLiteral("DE"));
    EXPECT_EQ(stored(), QStringLiteral("DE_SG"));
    EXPECT_EQ(defaults.back()["country_manual"], "DE");
    // In manual mode a new detection replaces the second half alone, so DE_SG becomes DE_JP and
    // the manual country stays DE.
    country->setCountry(QStringLiteral("JP"));
    EXPECT_EQ(stored(), QStringLiteral("DE_JP"));
    EXPECT_EQ(country->manualCountry(), QStringLiteral("DE"));
    EXPECT_EQ(defaults.back()["country"], "JP");

    // The earlier steps have already raised the count, so the check needs the value from just
    // before.
    const int noticesBefore = notices;
    country->setManualCountry(QStringLiteral("DE"));
    EXPECT_EQ(notices, noticesBefore) << "an unchanged country tells nobody";
}

TEST_F(CountrySelectionTest, CodesThatAreNotTwoAsciiLettersAreIgnored)
{
    auto country = make(QStringLiteral("SG_auto"));
    // "auto" and the underscore have a meaning in the stored format and would corrupt it. The last
    // entry decodes to two letters of which the first is not ASCII, so a check of length and
    // letters alone would let it through.
    for (const char* code : {"U_S", "auto", "usa", "", "1A", "\xc3\x84X"}) {
        SCOPED_TRACE(code);
        country->setCountry(QString::fromUtf8(code));
        country->setManualCountry(QString::fromUtf8(code));
        EXPECT_EQ(stored(), QStringLiteral("SG_auto"));
        EXPECT_EQ(country->manualCountry(), QStringLiteral("SG"));
        EXPECT_EQ(country->detectedCountry(), QStringLiteral("SG"));
    }
    country->setManualCountry(QStringLiteral("de"));
    EXPECT_EQ(country->manualCountry(), QStringLiteral("DE"));
}

TEST_F(CountrySelectionTest, AConfigurationSwitchByCountry)
{
    auto country = make(QStringLiteral("DE_SG"));
    // The manual DE decides here, not the detected SG: "US|de" is on, with case ignored, while
    // "US|SG" is off.
    const struct {
        std::optional<Json> value;
        bool on;
    } rows[] = {
        {Json("all"), true}, {Json("US|de"), true}, {Json("US|SG"), false}, {Json("true"), true},
        {Json(true), true},  {Json("0"), false},    {std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value ? row.value->dump() : "(none)");
        EXPECT_EQ(country->isConfigOnForCountry(row.value), row.on);
    }
}

TEST_F(CountrySelectionTest, CountryNamesInBothLanguages)
{
    EXPECT_EQ(CountryNames::displayName(QStringLiteral("DE"), QStringLiteral("en")), QStringLiteral("Germany"));
    EXPECT_EQ(CountryNames::displayName(QStringLiteral("de"), QStringLiteral("zh_hans")), QString::fromUtf8("德国"));
    // An unknown code gives an empty name, not the code itself.
    EXPECT_EQ(CountryNames::displayName(QStringLiteral("QQ"), QStringLiteral("en")), QString());
    EXPECT_TRUE(CountryNames::codes().contains(QStringLiteral("SG")));

    auto locale =
        LocaleModel::create({QStringLiteral("en"), QStringLiteral("en_US"), QStringLiteral(BRASK_L10N_SOURCE_DIR), {}});
    EXPECT_EQ(make(QStringLiteral("SG_auto"))->countryDisplayName(*locale), QStringLiteral("Singapore"));
    // With no country the text is the translated not_applicable key, looked up here too so that
    // the check does not depend on its wording.
    EXPECT_EQ(make(std::nullopt)->countryDisplayName(*locale), translateKey(*locale, QStringLiteral("not_applicable")));
}

}  // namespace
}  // namespace app::testing
