// The link builders over a configuration of the test's own.
#include "foundation/config_values.h"
#include "rewards/posters/poster_links.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Covers the three states a configured link can be in: a usable address, a present but empty
// string, and nullopt for an unknown key such as "absent". The tests below need the last two kept
// apart.
std::optional<Json> linkValues(const QString& key)
{
    if (key == QLatin1String("plain"))
        return Json("https://x.example/p");
    if (key == QLatin1String("queried"))
        return Json("https://x.example/p?a=1");
    if (key == QLatin1String("empty"))
        return Json("");
    if (key == QLatin1String("referral_link"))
        return Json("https://x.example/r");
    if (key == QLatin1String("store_credit_link"))
        return Json("https://x.example/g");
    return std::nullopt;
}

TEST(PosterLinksTest, ConfigLinkEncodesPairsAfterTheRightSeparator)
{
    struct Case {
        const char* key;
        LinkParameters parameters;
        QString link;
    };
    // The separator depends on the link: "?" normally, "&" once it has a query, as in the
    // "queried" row. A space becomes "+", and "é" is encoded as its two UTF-8 bytes, C3 and A9. An
    // empty link still gets its parameters, while an absent key or an empty parameter list gives
    // an empty string.
    const Case cases[] = {
        {"plain", {{"sc", "A B"}, {"u", "7"}}, "https://x.example/p?sc=A+B&u=7"},
        {"queried", {{"sc", "A"}}, "https://x.example/p?a=1&sc=A"},
        {"plain", {{"sc", "X/Y&Z~._-"}}, "https://x.example/p?sc=X%2FY%26Z~._-"},
        {"plain", {{"n", "é"}}, "https://x.example/p?n=%C3%A9"},
        {"empty", {{"u", "1"}}, "?u=1"},
        {"absent", {{"u", "1"}}, ""},
        {"plain", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(configLink(&linkValues, QString::fromLatin1(c.key), c.parameters), c.link);
    }
}

TEST(PosterLinksTest, ReferralAndStoreCreditLinks)
{
    EXPECT_EQ(referralLink(&linkValues, "1001"), "https://x.example/r?u=1001");
    EXPECT_EQ(referralLink(&linkValues, ""), "");
    // The code is required, so leaving it out gives no link even with a user id. The user id is
    // optional and its pair is dropped when empty.
    EXPECT_EQ(storeCreditLink(&linkValues, "", "7"), "");
    EXPECT_EQ(storeCreditLink(&linkValues, "X9", ""), "https://x.example/g?sc=X9");
    EXPECT_EQ(storeCreditLink(&linkValues, "X9", "7"), "https://x.example/g?sc=X9&u=7");
    // Without values no link is configured.
    EXPECT_EQ(referralLink({}, "1001"), "");
}

}  // namespace
}  // namespace app
