// The rule text that "set_rules" carries, checked as text and, where the
// meaning matters, compiled by the engine's own rule class.
#include "connection/split_rules.h"

#include "rule.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Small lists of rules are turned into the text for the engine and checked in two ways. A table
// compares buildRuleText's output character by character, and the meaning tests compile that
// output with the engine's own rule class and try names against it. An included list becomes
// alternatives of which one must match, while an excluded list puts the same alternatives inside a
// negative lookahead. The last test covers the step before, where stored lists of mixed content
// are reduced to usable ones.
Json rule(const char* matchType, std::initializer_list<const char*> domains)
{
    Json aliases = Json::array();
    for (const char* domain : domains)
        aliases.push_back(domain);
    Json entry = Json{{"name", "site"}, {"aliasURL", aliases}};
    // A null matchType leaves the key out altogether, which is how the table reaches the fallback
    // to "contains".
    if (matchType)
        entry["matchType"] = matchType;
    return entry;
}

// This entry has no domains; it asks for the built-in text to be added. The table also uses
// "default" in small letters, and both spellings work.
const Json defaultRule = Json{{"name", "Default"}};

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores, as GoogleTest requires. builtIn is the text that a default entry brings in.
struct TextCase {
    const char* name;
    Json rules;
    const char* key;
    const char* builtIn;
    const char* expected;
};

class RuleTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RuleTextTest, BuildsTheExactText)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(buildRuleText(c.rules, QString::fromLatin1(c.key), QString::fromLatin1(c.builtIn)).toStdString(),
              c.expected);
}

// The key picks the form of the text: the included one lists what matches, the excluded one what
// must not.
const char* const included = "split_proxy_domain_included";
const char* const excluded = "split_proxy_domain_excluded";

// "-^-^-" can never match, since the start of the text cannot come after a character; it stands
// for an empty list. "Equals" falls back to "contains", so match types depend on case. In
// "several" the bare text is skipped. In "emptyIncluded" the built-in "x" stays out because no
// default entry asks for it, while "workedExample" has one and ends in "|(x)".
INSTANTIATE_TEST_SUITE_P(
    Table, RuleTextTest,
    ::testing::Values(
        TextCase{"equals", Json::array({rule("equals", {"a.b"})}), included, "", "(?:^a\\.b$)"},
        TextCase{"wildcard", Json::array({rule("wildcard", {"a.b"})}), included, "", "(?:(?:^|.*\\.)a\\.b$)"},
        TextCase{"startswith", Json::array({rule("startswith", {"a.b"})}), included, "", "(?:^a\\.b.*)"},
        TextCase{"endswith", Json::array({rule("endswith", {"a.b"})}), included, "", "(?:.*a\\.b$)"},
        TextCase{"contains", Json::array({rule(nullptr, {" a.b "})}), included, "", "(?:.*a\\.b.*)"},
        TextCase{"otherCase", Json::array({rule("Equals", {"a.b"})}), included, "", "(?:.*a\\.b.*)"},
        TextCase{"several", Json::array({rule("equals", {"a.b", "c.d"}), "text", rule("endswith", {"e"})}), included,
                 "", "(?:^a\\.b$|^c\\.d$|.*e$)"},
        TextCase{"emptyIncluded", Json::array(), included, "x", "(?:-^-^-)"},
        TextCase{"onlyDefault", Json::array({defaultRule}), included, "", "((?:-^-^-))|()"},
        TextCase{"workedExample", Json::array({rule("wildcard", {"a.b"}), Json{{"name", "default"}}}), included, "x",
                 "((?:(?:^|.*\\.)a\\.b$))|(x)"},
        TextCase{"workedExcluded", Json::array({rule("wildcard", {"a.b"})}), excluded, "",
                 "^(?!.*(?:(?:^|.*\\.)a\\.b$)).*$"},
        TextCase{"excludedEmpty", Json::array(), excluded, "", "^(?!.*(?:-^-^-)).*$"},
        TextCase{"excludedDefault", Json::array({defaultRule}), excluded, "y", "^(?!.*(?:-^-^-))(y).*$"},
        TextCase{"textsOnly", Json::array({"a.b", "c.d"}), included, "", "(?:-^-^-)"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the engine makes of a text: its own compiled rule, whole-name match.
bool engineMatches(const QString& ruleText, const std::string& name)
{
    varnik::rule compiled;
    // EXPECT_TRUE records a text that does not compile and goes on, which a function returning
    // bool needs, as ASSERT_TRUE works only in void ones.
    EXPECT_TRUE(compiled.load(ruleText.toStdString())) << ruleText.toStdString();
    return compiled.match(name);
}

TEST(RuleTextMeaning, IncludedAndExcludedListsMatchAsTheirNamesSay)
{
    // The same list goes in under both keys, so each name below must get opposite answers from the
    // two texts.
    const Json lists = Json::array({rule("wildcard", {"a.b"})});
    const QString in = buildRuleText(lists, QString::fromLatin1(included), QString());
    const QString out = buildRuleText(lists, QString::fromLatin1(excluded), QString());
    for (const char* name : {"a.b", "x.a.b"}) {
        EXPECT_TRUE(engineMatches(in, name)) << name;
        EXPECT_FALSE(engineMatches(out, name)) << name;
    }
    // Each name fails for its own reason: "xa.b" has no dot before the domain, "a.bc" goes on
    // after it, and "axb" would match only if the dot were not escaped.
    for (const char* name : {"xa.b", "a.bc", "axb"}) {
        EXPECT_FALSE(engineMatches(in, name)) << name;
        EXPECT_TRUE(engineMatches(out, name)) << name;
    }
    // The text for an empty list must refuse the empty name too, not just ordinary ones.
    EXPECT_FALSE(engineMatches(QStringLiteral("(?:-^-^-)"), "anything"));
    EXPECT_FALSE(engineMatches(QStringLiteral("(?:-^-^-)"), ""));
}

// A domain typed with any character of the engine's dialect matches only
// itself: no wildcard, alternative, group, class, repeat or anchor gets in.
TEST(RuleTextMeaning, EveryMetacharacterOfADomainMatchesOnlyItself)
{
    // The lookalike is a name that could match if a character kept its special meaning or were
    // escaped wrongly: "a?b" read as a pattern takes "b". It must not contain the domain itself,
    // or "contains" would rightly match it.
    struct Typed {
        std::string domain;
        std::string lookalike;
    };
    const Typed typed[] = {
        {"a.b", "axb"},  {"a|b", "a"},    {"(a)", "a"},      {"a?b", "b"},           {"a*b", "aab"},   {"a+b", "aab"},
        {"[ab]", "a"},   {"a{2}", "aa"},  {"^a$", "a"},      {"a\\b", "a\\\\b"},     {"a\\.b", "a.b"}, {"a{1,}", "a"},
        {"(?=a)a", "a"}, {"a]b}", "a]b"}, {"a/b-c", "a/bc"}, {".*", "anything.com"}, {"a$|^b", "b"},
    };
    // Each match type places its own anchors and wildcards around the domain, so the 17 domains
    // are tried with all five, 85 pairs in all.
    for (const char* matchType : {"equals", "wildcard", "startswith", "endswith", "contains"}) {
        for (const Typed& entry : typed) {
            const Json lists = Json::array({rule(matchType, {entry.domain.c_str()})});
            const QString text = buildRuleText(lists, QString::fromLatin1(included), QString());
            EXPECT_TRUE(engineMatches(text, entry.domain))
                << matchType << " " << entry.domain << " " << text.toStdString();
            EXPECT_FALSE(engineMatches(text, entry.lookalike))
                << matchType << " " << entry.domain << " " << text.toStdString();
        }
    }
}

TEST(SplitRouteRules, StoredListsAreConvertedByTheirValues)
{
    // The list that opens with a map keeps the map and loses the text. The one that opens with
    // text keeps both entries, with 3 turned into "3". The one that opens with a number disappears
    // together with its key, as does the value that is no list, but an empty list stays.
    const Json stored = Json::parse(R"({
        "split_tun_domain_included": [{"name": "a", "aliasURL": ["a.b"]}, "dropped"],
        "split_tun_domain_excluded": ["x", 3],
        "split_proxy_domain_included": [],
        "split_proxy_domain_excluded": [3, "x"],
        "split_net_ext_domain_included": {"not": "a list"}
    })");
    EXPECT_EQ(convertSplitRouteRules(stored), Json::parse(R"({
        "split_tun_domain_included": [{"name": "a", "aliasURL": ["a.b"]}],
        "split_tun_domain_excluded": ["x", "3"],
        "split_proxy_domain_included": []
    })"));
    // Stored data that is not an object at all gives an empty object rather than an error.
    EXPECT_EQ(convertSplitRouteRules(Json::array()), Json::object());
    const Json defaults = defaultSplitRouteRules();
    // The loop sees only the keys that exist, so the count is what would reveal a missing list.
    ASSERT_EQ(defaults.size(), 6U);
    for (const auto& [key, value] : defaults.items())
        EXPECT_EQ(value, Json::array({Json{{"name", "default"}}})) << key;
}

}  // namespace
}  // namespace app
