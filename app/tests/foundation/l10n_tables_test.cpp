// The built-in translation tables shipped in lib/l10n: both languages carry
// the same keys, every text is filled in, and the keys the foundation looks up
// are present.

#include "foundation/json.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <set>

namespace app {
namespace {

// Broken JSON does not throw, because parsing runs with exceptions off: it gives a discarded
// value, for which is_object() is false.
Json readTable(const char* code)
{
    // The directory macro is joined to the literal after it, so the build must define it as a
    // quoted string.
    QFile file(QStringLiteral(BRASK_L10N_SOURCE_DIR "/") + QLatin1String(code) + QStringLiteral(".json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << code;
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

std::set<std::string> keysOf(const Json& table)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : table.items())
        keys.insert(key);
    return keys;
}

TEST(L10nTablesTest, BothLanguagesHaveTheSameFilledInKeys)
{
    const Json en = readTable("en");
    const Json zh = readTable("zh_hans");
    ASSERT_TRUE(en.is_object());
    ASSERT_TRUE(zh.is_object());
    EXPECT_EQ(keysOf(en), keysOf(zh));

    // Small letters and digits in groups joined by single underscores: "zh_hans" fits, while "Zh",
    // "a__b" and "_a" do not.
    const QRegularExpression keyForm(QStringLiteral("^[a-z0-9]+(_[a-z0-9]+)*$"));
    for (const Json* table : {&en, &zh}) {
        for (const auto& [key, value] : table->items()) {
            SCOPED_TRACE(key);
            EXPECT_TRUE(keyForm.match(QString::fromStdString(key)).hasMatch());
            // Must stop the test here, since reading a non-string value as text would throw.
            ASSERT_TRUE(value.is_string());
            EXPECT_FALSE(value.get<std::string>().empty());
        }
    }
}

TEST(L10nTablesTest, ChineseTextsAreChineseAndPlaceholdersMatch)
{
    const Json en = readTable("en");
    const Json zh = readTable("zh_hans");
    const QRegularExpression placeholder(QStringLiteral("\\{\\{[A-Za-z_]+\\}\\}"));
    const auto placeholdersOf = [&](const Json& text) {
        // A multiset, so a placeholder used twice must appear twice in the other language too, in
        // whatever order.
        std::multiset<QString> names;
        for (auto matches = placeholder.globalMatch(QString::fromStdString(text.get<std::string>()));
             matches.hasNext();)
            names.insert(matches.next().captured());
        return names;
    };
    int chinese = 0;
    for (const auto& [key, value] : zh.items()) {
        SCOPED_TRACE(key);
        if (QString::fromStdString(value.get<std::string>())
                .contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))))
            ++chinese;
        // Looking up a missing key in a const table is undefined, so the check has to come first.
        if (en.contains(key)) {
            EXPECT_EQ(placeholdersOf(value), placeholdersOf(en[key]));
        }
    }
    // More than nine tenths must hold a Chinese character: of 100 texts at least 91. The rest may
    // stay without one.
    EXPECT_GT(chinese, int(zh.size()) * 9 / 10);
}

TEST(L10nTablesTest, KeysTheFoundationLooksUpArePresent)
{
    const Json en = readTable("en");
    for (const char* key : {"en", "zh_hans", "app_name", "app_name_brask", "languages_title", "language_set",
                            "unexpected_error", "tray_show", "tray_hide", "tray_quit"})
        EXPECT_TRUE(en.contains(key)) << key;
    EXPECT_NE(en.value("language_set", std::string()).find("{{lang}}"), std::string::npos);
}

}  // namespace
}  // namespace app
