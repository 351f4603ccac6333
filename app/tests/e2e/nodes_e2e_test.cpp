// The node list and the country choice in the built program: Brask on a
// real X server against testing/backend as a process (brask_session.h says
// how), opened on the nodes page by its link, a region taken through the
// region test (hive as "sg1.hive.test" in the server namespace answers for
// Singapore 1, which the backend's data puts at hive's address), the country
// set by hand on the country page with clicks and typing.
#include "e2e/brask_session.h"

#include <iostream>

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;

const std::string nodesPath = "/api/v3/node/get";
const std::string regionsPath = "/api/v3/node/region";
const std::string extrasPath = "/api/v3/node/region/miscellaneous";

// The request log's paths, for a failure message.
std::string logText(const BraskSession& brask)
{
    std::string text;
    for (const Json& request : brask.requestLog())
        text += request.value("path", std::string()) + " " + request.value("params", Json::object()).dump() + "\n";
    return text;
}

class NodesEndToEnd : public app::e2e::E2eTest {
protected:
    QString artifactName() const override { return QStringLiteral("nodes_e2e"); }
    void beforeSetUp(BraskSession& brask) override
    {
        brask.addBackendArguments({QStringLiteral("--var"), QStringLiteral("node_ip=") + brask.hiveAddress()});
    }

    // The host of the stored selection's node; empty without one.
    std::string selectedHost()
    {
        const Json node = session().secureJson(QStringLiteral("node"));
        const Json selected = node.is_object() ? node.value("selected", Json::object()) : Json::object();
        return selected.is_object() ? selected.value("host", std::string()) : std::string();
    }

    // A node request whose country is `country`, once one arrived.
    bool nodeRequestFor(const std::string& country)
    {
        return app::e2e::waitUntil(
            [&] {
                for (const Json& request : session().requests(nodesPath))
                    if (request["params"].value("country_code", std::string()) == country)
                        return true;
                return false;
            },
            app::e2e::defaultWaitMs);
    }

    // The region requests in the order they came, by language.
    std::vector<std::string> regionLanguages()
    {
        std::vector<std::string> languages;
        for (const Json& request : session().requests(regionsPath))
            languages.push_back(request["params"].value("lang", std::string()));
        return languages;
    }

    // Clicks tab `index` of the page's tab bar, whose tabs share its width.
    bool clickTab(const ProbeEntry& tabs, int index, int count)
    {
        ProbeEntry tab = tabs;
        tab.rect = QRect(tabs.rect.x() + tabs.rect.width() * index / count, tabs.rect.y(), tabs.rect.width() / count,
                         tabs.rect.height());
        return session().click(tab);
    }

    void chooseCountryByHand(const QString& language)
    {
        BraskSession& brask = session();
        brask.queueOverride("/api/v3/ping", {{"delay_ms", 5000}, {"port", brask.messagePort()}});
        brask.seedPreferences({{"privacyPolicyAgreed", true}});
        ASSERT_NO_FATAL_FAILURE(
            brask.launch({QStringLiteral("--lang=") + language, QStringLiteral("brask://app/open/nodes")}));

        // 1. The list of the automatic country, the ping's, and the regions in
        //    the current language first, then in the other.
        const auto tabs = brask.waitFor(ProbeMatch::named(QStringLiteral("node_tabs")));
        ASSERT_TRUE(tabs) << brask.probeDump();
        ASSERT_TRUE(nodeRequestFor("SG")) << logText(brask);
        const Json sent = brask.requests(nodesPath).front()["params"];
        EXPECT_EQ(sent.value("node_type", std::string()), "dnode");
        EXPECT_FALSE(sent.value("utype", std::string()).empty()) << sent.dump();
        EXPECT_TRUE(brask.waitForRequest(extrasPath));
        ASSERT_TRUE(app::e2e::waitUntil([&] { return regionLanguages().size() >= 2; }, app::e2e::defaultWaitMs));
        const std::string other = language == QLatin1String("en") ? "zh_hans" : "en";
        EXPECT_EQ(regionLanguages()[0], language.toStdString());
        EXPECT_EQ(regionLanguages()[1], other);

        // 2. Both languages are kept; the country is automatic.
        EXPECT_TRUE(app::e2e::waitUntil(
            [&] {
                const Json regions = brask.secureJson(QStringLiteral("remoteRegions"));
                return regions.contains("en") && regions.contains("zh_hans");
            },
            app::e2e::defaultWaitMs))
            << brask.secureJson(QStringLiteral("remoteRegions")).dump();
        EXPECT_EQ(brask.preferences().value("countryCode", std::string()), "SG_auto");

        // The tabs, each with its list.
        ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("region_tile")))) << brask.probeDump();
        std::cout << "screenshot: " << brask.screenshot(language + QStringLiteral("_free")).toStdString() << std::endl;
        for (int index : {1, 2}) {
            ASSERT_TRUE(clickTab(*tabs, index, 3));
            ASSERT_TRUE(brask.waitFor(
                ProbeMatch::named(index == 1 ? QStringLiteral("node_list_regular") : QStringLiteral("node_list_vip"))))
                << brask.probeDump();
            brask.screenshot(language + QStringLiteral("_tab_") + QString::number(index));
            // The third tab explains itself once; the pop-up goes with its button.
            const int popupWaitMs = index == 2 ? 10'000 : 0;
            if (const auto dismiss =
                    brask.waitFor(ProbeMatch::named(QStringLiteral("popup_dismiss_button")), popupWaitMs)) {
                ASSERT_TRUE(brask.click(*dismiss));
            }
        }

        // A tap on Singapore: the region test probes its nodes, and the one
        // that answers becomes the selection.
        ASSERT_NO_FATAL_FAILURE(brask.startNamedHive(QStringLiteral("sg1.hive.test"), 443));
        ASSERT_TRUE(clickTab(*tabs, 0, 3));
        const QString singapore =
            language == QLatin1String("en") ? QStringLiteral("Singapore") : QStringLiteral("新加坡");
        const auto region = brask.waitFor({QStringLiteral("region_title"), singapore, {}, false});
        ASSERT_TRUE(region && brask.click(*region)) << brask.probeDump();
        EXPECT_TRUE(app::e2e::waitUntil([&] { return selectedHost() == "sg1.hive.test"; }, app::e2e::defaultWaitMs))
            << brask.secureJson(QStringLiteral("node")).dump();
        EXPECT_EQ(brask.secureJson(QStringLiteral("node")).value("region", std::string()), "SG");
        EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("loading_overlay"))));
        bool probed = false;
        for (const Json& line :
             BraskSession::jsonLines(app::e2e::readTextFile(brask.namedHiveLog(QStringLiteral("sg1.hive.test")))))
            probed = probed || line.value("path", std::string()) == "/system/state";
        EXPECT_TRUE(probed) << "the probe reached hive";

        // 3. The country page by its link: automatic off, "Germ", Germany.
        ASSERT_EQ(brask.launchAgain({QStringLiteral("brask://app/open/country")}), 0);
        const auto automatic = brask.waitFor(ProbeMatch::named(QStringLiteral("country_set_automatically")));
        ASSERT_TRUE(automatic) << brask.probeDump();
        ProbeEntry box = *automatic;
        box.rect = QRect(automatic->rect.x(), automatic->rect.y(), 16, automatic->rect.height());
        ASSERT_TRUE(brask.click(box));
        ASSERT_TRUE(
            app::e2e::waitUntil([&] { return brask.preferences().value("countryCode", std::string()) == "SG_SG"; },
                                app::e2e::defaultWaitMs));
        // The preference is written while the click is handled, the probe's
        // document at its next poll: until then the document still shows the
        // page as it was, the row there but disabled. The page itself must
        // show the choice by hand.
        ProbeMatch byHand = ProbeMatch::named(QStringLiteral("country_row"));
        byHand.enabledOnly = true;
        const auto row = brask.waitFor(byHand);
        ASSERT_TRUE(row) << brask.probeDump();
        const auto unchecked = brask.waitFor(ProbeMatch::named(QStringLiteral("country_set_automatically")), 0);
        ASSERT_TRUE(unchecked && unchecked->checked == false) << brask.probeDump();
        ASSERT_TRUE(brask.click(*row));
        const auto search = brask.waitFor(ProbeMatch::named(QStringLiteral("country_search")));
        ASSERT_TRUE(search) << brask.probeDump();
        ASSERT_TRUE(brask.click(*search) && brask.type(QStringLiteral("Germ")));
        brask.screenshot(language + QStringLiteral("_country_picker"));
        ASSERT_TRUE(brask.key(QStringLiteral("Return")));

        // 4. The hand-set country is stored beside the detected one, and the
        //    nodes page asks for its list.
        EXPECT_TRUE(
            app::e2e::waitUntil([&] { return brask.preferences().value("countryCode", std::string()) == "DE_SG"; },
                                app::e2e::defaultWaitMs))
            << brask.preferences().dump();
        // The page's name line names the pick (the probe's document may
        // still show the page from before it).
        ProbeMatch germany = ProbeMatch::named(QStringLiteral("country_name"));
        germany.text = language == QLatin1String("en") ? QStringLiteral("Germany") : QString::fromUtf8("德国");
        ASSERT_TRUE(brask.waitFor(germany)) << brask.probeDump();
        brask.screenshot(language + QStringLiteral("_country_set"));
        ASSERT_EQ(brask.launchAgain({QStringLiteral("brask://app/open/nodes")}), 0);
        EXPECT_TRUE(nodeRequestFor("DE")) << logText(brask);
        brask.screenshot(language + QStringLiteral("_nodes_germany"));
    }
};

TEST_F(NodesEndToEnd, ChoosesTheCountryByHandInEnglish)
{
    chooseCountryByHand(QStringLiteral("en"));
}

TEST_F(NodesEndToEnd, ChoosesTheCountryByHandInChinese)
{
    chooseCountryByHand(QStringLiteral("zh_hans"));
}

}  // namespace
