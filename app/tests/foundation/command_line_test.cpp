/*
 * Checks that CommandLine::parse picks the language and the driver removal switch out of an
 * argument list.
 */
#include "foundation/command_line.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(CommandLineTest, LanguageAndDriverRemoval)
{
    // The first --lang decides, even when its value is not accepted: "fr" followed by "zh_hans"
    // leaves the language unset, not zh_hans. A bare --lang has no value and counts for nothing.
    // The removal switch is matched with its exact letter case and may stand beside a language.
    const struct {
        QStringList arguments;
        std::optional<QString> language;
        bool uninstallDriver;
    } cases[] = {
        {{QStringLiteral("--lang=zh_hans")}, QStringLiteral("zh_hans"), false},
        {{QStringLiteral("--lang=fr")}, std::nullopt, false},
        {{QStringLiteral("--lang")}, std::nullopt, false},
        {{QStringLiteral("--lang=en"), QStringLiteral("--lang=zh_hans")}, QStringLiteral("en"), false},
        {{QStringLiteral("--lang=fr"), QStringLiteral("--lang=zh_hans")}, std::nullopt, false},
        {{QStringLiteral("--uninstallDriver"), QStringLiteral("--lang=en")}, QStringLiteral("en"), true},
        {{QStringLiteral("--uninstalldriver")}, std::nullopt, false},
        {{}, std::nullopt, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.arguments.join(QLatin1Char(' ')).toStdString());
        const CommandLine line = CommandLine::parse(testCase.arguments);
        EXPECT_EQ(line.language, testCase.language);
        EXPECT_EQ(line.uninstallDriver, testCase.uninstallDriver);
    }
}

}  // namespace
}  // namespace app
