// The top-sites catalogue from delivered contents: who sees an item, how it
// is stored and grouped, and the featured tiles' measures.
#include "connection/browser/top_sites.h"

#include <gtest/gtest.h>

#include <cctype>

namespace app::testing {
namespace {

// A site in "news" linking to a page named after its title's letters, then a second link.
Json site(const char* title, Json extra = Json::object())
{
    // Built from the raw title, markup included: "<b>Daily</b>" gives "bDailyb". The cast is
    // needed because isalnum is undefined for negative values.
    std::string slug;
    for (const char* c = title; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            slug += *c;
    Json item{{"title", title},
              {"field_links", "https://sites.example.org/" + slug + "|https://second.example.org"},
              {"field_category", "news"}};
    // An extra field replaces a default of the same name, which is how a test swaps the links or
    // the category.
    for (const auto& [key, value] : extra.items())
        item[key] = value;
    return item;
}

QStringList titles(const Json& catalogue, const char* category)
{
    QStringList names;
    // A category that is absent reads as an empty list, so a comparison fails with names instead
    // of breaking on the lookup.
    if (catalogue.contains(category))
        for (const Json& entry : catalogue[category])
            names.append(QString::fromStdString(entry.value("title", "")));
    return names;
}

const ContentLinkBases bases{QStringLiteral("https://api.example.org"), QString(), QStringLiteral("en")};

TEST(TopSitesTest, AppsAndChannelsDecideWhoSeesAnItem)
{
    // "|" names no app and so restricts nobody, "web*" excludes by prefix, and "store" excludes
    // that exact channel only.
    const Json items = Json::array({
        site("only-ab", {{"field_apps", "A|b"}}),
        site("only-other", {{"field_apps", "other"}}),
        site("bar-alone", {{"field_apps", "|"}}),
        site("no-web", {{"field_exclude_channels", "web*"}}),
        site("no-exact", {{"field_exclude_channels", "store"}}),
    });
    struct Row {
        const char* app;
        const char* channel;
        QStringList shown;
    };
    // App names match in any case, so "B" sees "A|b", but channels are compared by case: "Website"
    // escapes "web*". "stores" likewise escapes "store".
    const Row rows[] = {
        {"a", "website", {"only-ab", "bar-alone", "no-exact"}},
        {"B", "Website", {"only-ab", "bar-alone", "no-web", "no-exact"}},
        {"c", "store", {"bar-alone", "no-web"}},
        {"other", "stores", {"only-other", "bar-alone", "no-web", "no-exact"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(titles(groupTopSites(items, {QString::fromLatin1(row.app), QString::fromLatin1(row.channel)}, bases),
                         "news"),
                  row.shown)
            << row.app << " on " << row.channel;
}

TEST(TopSitesTest, PromotedSitesAreFeaturedOnceAndStoredWithTheirFirstLink)
{
    // Both Daily items are promoted, and the first also names "featured" itself, yet one tile must
    // result. "Empty" has no category and shows up only because it is promoted.
    const Json items = Json::array({
        site("<b>Daily</b>",
             {{"promote", "1"}, {"field_category", "news|featured"}, {"field_logo", "/logos/daily.png"}}),
        site("<b>Daily</b>", {{"promote", true}, {"field_category", " news | sport "}}),
        site("Plain", {{"field_links", 42}, {"field_category", "sport"}}),
        site("Empty", {{"field_links", ""}, {"field_category", ""}, {"promote", "on"}}),
    });
    const Json catalogue = groupTopSites(items, {QStringLiteral("brask"), QStringLiteral("web")}, bases);
    QStringList categories;
    for (const auto& [name, list] : catalogue.items())
        categories.append(QString::fromStdString(name));
    EXPECT_EQ(categories, (QStringList{"featured", "news", "sport"}));
    EXPECT_EQ(titles(catalogue, "featured"), (QStringList{"Daily", "Empty"}));
    // Only the featured list drops the repeated title; an ordinary category keeps both items.
    EXPECT_EQ(titles(catalogue, "news"), (QStringList{"Daily", "Daily"}));
    EXPECT_EQ(titles(catalogue, "sport"), (QStringList{"Daily", "Plain"}));

    // Only the first Daily item has a logo, so finding one here shows that the first was kept.
    const Json& daily = catalogue["featured"][0];
    // The link before the "|" is stored and the second one dropped.
    EXPECT_EQ(daily["field_links"], "https://sites.example.org/bDailyb");
    EXPECT_EQ(daily["field_logo"], "https://api.example.org/proxy/web-content/logos/daily.png");
    // Entry 1 of "sport" is "Plain", whose links field is the number 42.
    EXPECT_TRUE(catalogue["sport"][1]["field_links"].is_null()) << "a link that is no text is none";
    EXPECT_TRUE(catalogue["featured"][1]["field_links"].is_null());
}

TEST(TopSitesTest, FeaturedTilesShareTheRow)
{
    struct Row {
        double width;
        int perRow;
        double tile;
    };
    // Tiles share what is left after gaps of 8 between them: 300 less 4 gaps is 268, and a fifth
    // of that is 53.6. At 400 there are seven tiles and six gaps, hence the 48.
    const Row rows[] = {{300, 5, 53.6}, {200, 5, 33.6}, {400, 7, (400 - 48) / 7.0}};
    for (const Row& row : rows) {
        const FeaturedTileLayout layout = featuredTileLayout(row.width);
        EXPECT_EQ(layout.perRow, row.perRow) << row.width;
        EXPECT_DOUBLE_EQ(layout.tileWidth, row.tile) << row.width;
    }
}

}  // namespace
}  // namespace app::testing
