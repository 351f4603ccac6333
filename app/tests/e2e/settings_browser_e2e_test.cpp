// Settings and browsing in the running program, end to end, as root, on the
// connect set-up of e2e/connect_fixture.h (the real helper runs the engine
// in proxy mode). Links the App hands to the system go through xdg-open to
// $BROWSER, a script that writes each down. Screenshots go to
// build/test-artifacts/settings_browser/.
//
// 1. Settings, routing mode: "Included sites" is chosen, its pop-up closed
//    with "not_show_again" ticked, a pasted link added as a rule: the
//    preferences hold the filter, the pop-up counter at its limit and the
//    rule with its logo; the backend saw the logo request of the host only.
// 2. Connect: the top-sites panel counts down; a bookmark added on it shows
//    its logo, and a tap hands its address to the browser; the panel closes
//    itself and the home screen lists the bookmark.
// 3. Through the engine's HTTP proxy the included host goes through hive,
//    the other one does not.
// 4. After a restart the rule and the bookmark remain.
#include "e2e/connect_fixture.h"

#include <QFile>

#include <algorithm>

namespace {

using app::Json;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;
using app::e2e::readTextFile;
using app::e2e::waitUntil;

const QString ruleKey = QStringLiteral("split_proxy_domain_included");
const QString pastedLink = QStringLiteral("https://news.example.org/a?b=1");
// The bookmark's name: short enough for the tile's title to show it whole.
const QString bookmarkName = QStringLiteral("Mine");
const QString includedSites = QStringLiteral("Included sites");

class SettingsBrowserEndToEnd : public app::e2e::ConnectEndToEnd {
protected:
    SettingsBrowserEndToEnd() : ConnectEndToEnd(QStringLiteral("settings_browser")) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConnectEndToEnd::SetUp());
        if (IsSkipped())
            return;
        const QString browser = brask().path(QStringLiteral("browser.sh"));
        {
            QFile script(browser);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(launchedFile()).toUtf8());
        }
        QFile::setPermissions(browser, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        brask().setBraskVariable(QStringLiteral("BROWSER"), browser);
    }

    QString launchedFile() const { return brask().path(QStringLiteral("launched.txt")); }
    QStringList launched() const { return readTextFile(launchedFile()).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    void open(const QString& route)
    {
        ASSERT_EQ(brask().launchAgain({QStringLiteral("brask://app/open/") + route}), 0) << route.toStdString();
    }

    // The entries named `name` inside the first entry named `container` (in
    // the probe's tree order, which lists an overlay after the page under it).
    std::vector<ProbeEntry> within(const QString& container, const QString& name) const
    {
        std::vector<ProbeEntry> found;
        std::optional<QRect> area;
        for (const ProbeEntry& entry : brask().probeEntries()) {
            if (!area && entry.name == container)
                area = entry.rect;
            else if (area && entry.name == name && area->contains(entry.rect))
                found.push_back(entry);
        }
        return found;
    }
    // An entry under `container` once the panel's catalogue has loaded and
    // the entry stands where it stood at the poll before: the panel grows
    // and is centred again as its content arrives.
    std::optional<ProbeEntry> waitSettledWithin(const QString& container, const QString& name) const
    {
        std::optional<ProbeEntry> found;
        std::optional<QRect> before;
        waitUntil(
            [&] {
                const std::vector<ProbeEntry> entries = within(container, name);
                const bool loading = !within(container, QStringLiteral("top_sites_progress")).empty();
                const std::optional<QRect> now = entries.empty() ? std::nullopt : std::optional(entries.front().rect);
                const bool settled = now && !loading && before == now;
                before = now;
                if (settled)
                    found = entries.front();
                return settled;
            },
            app::e2e::defaultWaitMs);
        return found;
    }
    // The radio of the routing-mode choice titled `title`.
    std::optional<ProbeEntry> modeRadio(const QString& title) const
    {
        ProbeMatch match = ProbeMatch::named(QStringLiteral("routing_mode_title"));
        match.text = title;
        const auto heading = brask().waitFor(match);
        if (!heading)
            return std::nullopt;
        const std::vector<ProbeEntry> entries = brask().probeEntries();
        for (const ProbeEntry& choice : entries)
            if (choice.name == QLatin1String("routing_mode_choice") && choice.rect.contains(heading->rect))
                for (const ProbeEntry& entry : entries)
                    if (entry.name == QLatin1String("routing_mode_radio") && choice.rect.contains(entry.rect))
                        return entry;
        return std::nullopt;
    }

    // The bookmark tile titled `title` under `container`.
    std::optional<ProbeEntry> bookmarkTile(const QString& container, const QString& title) const
    {
        for (const ProbeEntry& label : within(container, QStringLiteral("tile_title")))
            if (label.text == title)
                for (const ProbeEntry& tile : within(container, QStringLiteral("shortcut_tile")))
                    if (tile.rect.contains(label.rect))
                        return tile;
        return std::nullopt;
    }
    std::optional<ProbeEntry> waitForBookmarkTile(const QString& container, const QString& title) const
    {
        std::optional<ProbeEntry> tile;
        waitUntil([&] { return (tile = bookmarkTile(container, title)).has_value(); }, app::e2e::defaultWaitMs);
        return tile;
    }

    // A text entry of a map; empty when it is missing or no text.
    static std::string text(const Json& map, const char* key)
    {
        const auto found = map.is_object() ? map.find(key) : map.end();
        return map.is_object() && found != map.end() && found->is_string() ? found->get<std::string>() : std::string();
    }
    // The stored rules of the included-sites mode.
    Json includedRules() const
    {
        const Json rules = Json::parse(text(brask().preferences(), "splitRouteRules"), nullptr, false);
        const std::string key = ruleKey.toStdString();
        return rules.is_object() && rules.contains(key) && rules[key].is_array() ? rules[key] : Json::array();
    }
    static bool hasRuleWithLogo(const Json& rules, const std::string& name)
    {
        for (const Json& rule : rules)
            if (text(rule, "name") == name && !text(rule, "logo").empty())
                return true;
        return false;
    }
    // The titles of the stored bookmarks, each stored as the text of its map.
    std::vector<std::string> bookmarkTitles() const
    {
        std::vector<std::string> titles;
        const Json preferences = brask().preferences();
        const Json stored = preferences.contains("bookmarks") ? preferences["bookmarks"] : Json::array();
        for (const Json& entry : stored)
            if (entry.is_string())
                titles.push_back(text(Json::parse(entry.get<std::string>(), nullptr, false), "title"));
        return titles;
    }

    // The text on the X clipboard, as a person's copy leaves it, then ctrl+v.
    void paste(const QString& text)
    {
        // xclip stays in the background as the clipboard's owner until the
        // X server ends with the session.
        const QString command = QStringLiteral("printf '%s' \"$0\" | DISPLAY=\"$1\" xclip -selection clipboard");
        ASSERT_EQ(
            app::e2e::runProgram({QStringLiteral("sh"), QStringLiteral("-c"), command, text, brask().displayName()}),
            0);
        ASSERT_TRUE(brask().key(QStringLiteral("ctrl+v")));
    }

    // Streams of either hive towards `host`.
    int streamsTowards(const QString& host) const
    {
        int count = 0;
        for (const QString& hive : {QStringLiteral("hive.test"), QStringLiteral("hive2.test")})
            for (const Json& stream : tcpStreams(hive))
                count += QString::fromStdString(header(stream, "Qz-Remote")).startsWith(host + QLatin1Char(':'));
        return count;
    }
    // A GET of `url` through the engine's HTTP proxy in the client namespace.
    void fetchThroughProxy(const QString& url) const
    {
        brask().runInClient({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"),
                             QStringLiteral("/dev/null"), QStringLiteral("-m"), QStringLiteral("10"),
                             QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:9876"), url});
    }
};

TEST_F(SettingsBrowserEndToEnd, SplitRuleBookmarksAndTopSitesAcrossAConnectAndARestart)
{
    brask().seedPreferences({{"privacyPolicyAgreed", true}, {"langCode", "en"}});
    ASSERT_NO_FATAL_FAILURE(launch());

    // 1. Settings, then the routing mode.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("setting")));
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("setting_routing_mode")));
    ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("routing_mode_list")))) << brask().probeDump();
    const auto radio = modeRadio(includedSites);
    ASSERT_TRUE(radio && brask().click(*radio)) << brask().probeDump();
    const auto notAgain = brask().waitFor(ProbeMatch::withText(QStringLiteral("Don't show again")));
    ASSERT_TRUE(notAgain && brask().click(*notAgain)) << brask().probeDump();
    picture(QStringLiteral("1_routing_popup"));
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("popup_dismiss_button")));
    ASSERT_TRUE(brask().waitUntilGone(ProbeMatch::named(QStringLiteral("popup_dismiss_button"))));

    // The rules panel's header folds the mode list away, which brings the
    // editor's form up into the window.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("split_rules_header")));
    ASSERT_TRUE(brask().waitUntilGone(ProbeMatch::named(QStringLiteral("routing_mode_list")))) << brask().probeDump();
    const auto page = brask().waitFor(ProbeMatch::named(QStringLiteral("routingMode")));
    const auto field = brask().waitFor(ProbeMatch::named(QStringLiteral("split_rule_domain")));
    ASSERT_TRUE(page && field && page->rect.contains(field->rect)) << brask().probeDump();
    ASSERT_TRUE(brask().click(*field)) << brask().probeDump();
    ASSERT_NO_FATAL_FAILURE(paste(pastedLink));
    ProbeMatch pasted = ProbeMatch::named(QStringLiteral("split_rule_domain"));
    pasted.text = pastedLink;
    ASSERT_TRUE(brask().waitFor(pasted)) << brask().probeDump();
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("split_rule_add")));
    ProbeMatch ruleTitle = ProbeMatch::named(QStringLiteral("rule_title"));
    ruleTitle.text = QStringLiteral("news.example.org");
    ASSERT_TRUE(brask().waitFor(ruleTitle)) << brask().probeDump();

    EXPECT_TRUE(
        waitUntil([&] { return hasRuleWithLogo(includedRules(), "news.example.org"); }, app::e2e::defaultWaitMs))
        << brask().preferences().dump();
    picture(QStringLiteral("1_rule_added"));
    const Json preferences = brask().preferences();
    // Split routing by the local proxy; the filter is written only where it
    // differs from split routing's own, "domain_included".
    EXPECT_EQ(preferences.value("globalMode", true), false) << preferences.dump();
    EXPECT_EQ(preferences.value("proxyPreferred", false), true) << preferences.dump();
    const std::string filter = text(preferences, "splitModeFilter");
    EXPECT_TRUE(filter.empty() || filter == "domain_included") << preferences.dump();
    EXPECT_EQ(preferences.contains("routeModePopupCount") ? preferences["routeModePopupCount"] : Json(), Json(3))
        << preferences.dump();
    EXPECT_TRUE(brask().waitForRequest("/api/v3/web-logo", [](const Json& request) {
        return text(request.value("params", Json::object()), "url") == "https://news.example.org";
    })) << "the rule's logo was not asked for by its site alone";
    EXPECT_FALSE(brask().analyticsEvents("routing_mode_change").empty());

    // 2. Back home and connect; the top-sites panel opens and counts down.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("back_button")));
    ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("setting_routing_mode")))) << brask().probeDump();
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("back_button")));
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("home_connect_button")));
    ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("guest_offer_dialog")))) << brask().probeDump();
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("popup_action_guest")));
    ASSERT_TRUE(labelReads("Connected")) << brask().probeDump() << readTextFile(helperLog()).toStdString();
    ProbeMatch countdown = ProbeMatch::named(QStringLiteral("top_sites_countdown"));
    countdown.textContains = QStringLiteral("Closes in");
    ASSERT_TRUE(brask().waitFor(countdown)) << brask().probeDump();

    const QString panel = QStringLiteral("top_sites_panel");
    const auto addTile = waitSettledWithin(panel, QStringLiteral("shortcut_add_tile"));
    picture(QStringLiteral("2_panel"));
    ASSERT_TRUE(addTile && brask().click(*addTile)) << brask().probeDump();
    const auto name = brask().waitFor(ProbeMatch::named(QStringLiteral("bookmark_name_input")));
    ASSERT_TRUE(name && brask().click(*name) && brask().type(bookmarkName)) << brask().probeDump();
    const auto url = brask().waitFor(ProbeMatch::named(QStringLiteral("bookmark_url_input")));
    ASSERT_TRUE(url && brask().click(*url) && brask().type(QStringLiteral("sample.net"))) << brask().probeDump();
    ProbeMatch confirm = ProbeMatch::named(QStringLiteral("confirm_delete_button"));
    confirm.enabledOnly = true;
    const auto add = brask().waitFor(confirm);
    ASSERT_TRUE(add && brask().click(*add)) << brask().probeDump();

    const auto tile = waitForBookmarkTile(panel, bookmarkName);
    ASSERT_TRUE(tile) << brask().probeDump();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto shown = bookmarkTile(panel, bookmarkName);
            for (const ProbeEntry& logo : within(panel, QStringLiteral("tile_logo")))
                if (shown && shown->rect.contains(logo.rect))
                    return true;
            return false;
        },
        app::e2e::defaultWaitMs))
        << "the bookmark's logo never showed\n"
        << brask().probeDump();
    picture(QStringLiteral("2_panel_bookmark"));
    const auto added = bookmarkTile(panel, bookmarkName);
    ASSERT_TRUE(added && brask().click(*added)) << brask().probeDump();
    EXPECT_TRUE(waitUntil([&] { return launched().contains(QStringLiteral("https://sample.net")); }, 30'000))
        << launched().join(QLatin1Char(' ')).toStdString();

    // The panel closes itself at the end of its countdown.
    EXPECT_TRUE(brask().waitUntilGone(ProbeMatch::named(panel))) << brask().probeDump();
    EXPECT_TRUE(waitForBookmarkTile(QStringLiteral("home"), bookmarkName)) << brask().probeDump();
    picture(QStringLiteral("2_home_bookmark"));

    // 3. The included host goes through hive, the other one straight out.
    fetchThroughProxy(QStringLiteral("http://news.example.org/"));
    fetchThroughProxy(QStringLiteral("http://other.example.net/"));
    EXPECT_TRUE(waitUntil([&] { return streamsTowards(QStringLiteral("news.example.org")) > 0; }, 30'000))
        << readTextFile(brask().namedHiveLog(QStringLiteral("hive.test"))).toStdString();
    EXPECT_EQ(streamsTowards(QStringLiteral("other.example.net")), 0);

    // 4. Disconnect, restart: the rule and the bookmark remain.
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    ASSERT_TRUE(labelReads("Not connected")) << brask().probeDump();
    brask().stopBrask();
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_TRUE(waitForBookmarkTile(QStringLiteral("home"), bookmarkName)) << brask().probeDump();
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("routingMode")));
    EXPECT_TRUE(brask().waitFor(ruleTitle)) << brask().probeDump();
    const auto chosen = modeRadio(includedSites);
    ASSERT_TRUE(chosen) << brask().probeDump();
    EXPECT_EQ(chosen->checked, std::optional<bool>(true)) << brask().probeDump();
    EXPECT_TRUE(hasRuleWithLogo(includedRules(), "news.example.org"));
    const std::vector<std::string> titles = bookmarkTitles();
    EXPECT_NE(std::find(titles.begin(), titles.end(), bookmarkName.toStdString()), titles.end());
    picture(QStringLiteral("4_after_restart"));
}

}  // namespace
