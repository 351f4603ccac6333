// The controller's routing: mode keys on both back ends, the switches the
// remote configuration sets, the stored rule lists and when "set_rules" is
// sent.
#include "vpn_controller_fixture.h"
#include "vpn_controller_test_peer.h"

#include "backend/remote_config.h"
#include "connection/registered_controller_services.h"
#include "foundation/locale_model.h"

namespace app::testing {
namespace {

// The tests set stored settings and configuration values, build a controller over the fake
// channel, and compare the mode it reports and the messages it sends with expected text. Modes go
// in through setRoutingModesConfig and take effect with applySplitModeConfig, so the tests call
// them in that order. The fixture's configValue callback reads config_ at each call, so an entry
// changed after make() counts from the next push of rules. pushRoutingRules is run to its end with
// settle, while sends started by a configuration call are waited for with pumpUntil.
class VpnControllerRoutingTest : public VpnControllerFixture {};

TEST_F(VpnControllerRoutingTest, ModeKeysFollowBackEndRoutingAndFilter)
{
    // A null filter stands for no stored "splitModeFilter", which the split rows expect to give
    // the domain_included key.
    struct Case {
        bool helper;
        bool global;
        bool proxyPreferred;
        const char* filter;
        const char* key;
    };
    // With the helper back end and global routing, proxyPreferred picks between "global_tun" and
    // "global_proxy". Split routing there gives a split_proxy key even with proxyPreferred false,
    // and without the helper the key stays net_ext even with it true.
    const Case cases[] = {
        {true, true, false, nullptr, "global_tun"},
        {true, true, true, nullptr, "global_proxy"},
        {true, false, false, nullptr, "split_proxy_domain_included"},
        {true, false, false, "domain_excluded", "split_proxy_domain_excluded"},
        {false, true, true, nullptr, "global_net_ext"},
        {false, false, false, nullptr, "split_net_ext_domain_included"},
        {false, false, true, "domain_excluded", "split_net_ext_domain_excluded"},
    };
    for (const Case& c : cases) {
        settings_->setBool(text("globalMode"), c.global);
        settings_->setBool(text("proxyPreferred"), c.proxyPreferred);
        // The settings store is shared by all rows, so a row without a filter must remove the one
        // an earlier row stored. Otherwise "domain_excluded" from the fourth row would still be
        // there in the sixth.
        if (c.filter)
            settings_->setString(text("splitModeFilter"), text(c.filter));
        else
            settings_->remove(text("splitModeFilter"));
        // make() replaces the fixture's controller, so the reference is taken anew for each row.
        VpnController& vpn = make(c.helper);
        EXPECT_EQ(vpn.routingModeKey().toStdString(), c.key);
        EXPECT_TRUE(vpn.routingModes().contains(c.key)) << c.key;
        EXPECT_EQ(vpn.usesProxyMode(), VpnControllerTestPeer(vpn).routing().routingMethod() == text("proxy")) << c.key;
    }
}

TEST_F(VpnControllerRoutingTest, TheConfigurationSwitchesSplitRouting)
{
    settings_->setBool(text("globalMode"), false);
    VpnController& vpn = make(true);
    EXPECT_FALSE(vpn.isGlobalMode());

    // The modes arrive here as a JSON string holding JSON text, and further down as an object;
    // both forms are accepted. The upper-case "OFF" counts the same as "off".
    vpn.setRoutingModesConfig(Json(R"({"split_domain": "OFF", "split_app": "on"})"));
    vpn.applySplitModeConfig();
    EXPECT_TRUE(vpn.isGlobalMode());
    EXPECT_EQ(VpnControllerTestPeer(vpn).routing().splitFilter(), QString());
    EXPECT_EQ(vpn.splitModeFlags(),
              (Json{{"split_mode_available", false},
                    {"split_app_mode_enabled", true},
                    {"split_mode_default", true},
                    {"split_domain_mode_enabled", false},
                    {"split_domain_mode_dynamic", false},
                    {"split_mode_configurable", false}}));
    // Nothing stored changed.
    EXPECT_EQ(settings_->getBool(text("globalMode")), std::optional<bool>(false));

    // Text that does not parse leaves the earlier modes in force. The stored globalMode is false,
    // so the true result can come only from the "off" set before.
    vpn.setRoutingModesConfig(Json("not json"));
    vpn.applySplitModeConfig();
    EXPECT_TRUE(vpn.isGlobalMode());

    // With "fixed" the stored choice of split routing counts again, but the excluded variant is
    // reported as not available.
    vpn.setRoutingModesConfig(Json{{"split_domain", "fixed"}});
    vpn.applySplitModeConfig();
    EXPECT_FALSE(vpn.isGlobalMode());
    const Json modes = vpn.routingModes();
    EXPECT_EQ(modes["split_proxy_domain_included"]["default_translation_key"], "split_proxy");
    EXPECT_EQ(modes["split_proxy_domain_excluded"]["available"], false);
}

TEST_F(VpnControllerRoutingTest, AnAppFilterWithoutAppSplittingFallsBackToGlobal)
{
    settings_->setBool(text("globalMode"), false);
    settings_->setString(text("splitModeFilter"), text("apps_included"));
    VpnController& vpn = make(false);
    vpn.setRoutingModesConfig(Json{{"split_domain", "dynamic"}, {"split_app", "off"}});
    vpn.applySplitModeConfig();
    EXPECT_TRUE(vpn.isGlobalMode());
    // Unlike a "split_domain" of "off", which leaves the settings alone, this fallback is written
    // to them: the filter is emptied and globalMode becomes true.
    EXPECT_EQ(settings_->getString(text("splitModeFilter")), std::optional<QString>(QString()));
    EXPECT_EQ(settings_->getBool(text("globalMode")), std::optional<bool>(true));
    EXPECT_EQ(reportedAttributes()["global_mode"], true);
}

TEST_F(VpnControllerRoutingTest, RulesAreSentOnlyWhenTheyChange)
{
    settings_->setBool(text("globalMode"), false);
    config_[text("split_routing_domain_included_rules")] = ".*\\.built\\.in";
    VpnController& vpn = make(true);
    vpn.setRoutingModesConfig(Json{{"split_domain", "dynamic"}});
    vpn.applySplitModeConfig();

    // Nothing stored: the default lists are written and used.
    settle(VpnControllerTestPeer(vpn).pushRoutingRules());
    // Dynamic mode joins two groups with "|": the stored list's pattern, then the configured text.
    // The first group cannot match, since "^" follows a literal "-" there.
    EXPECT_EQ(argumentsOf(text("set_rules")), (Json{{"rules", "((?:-^-^-))|(.*\\.built\\.in)"}}));
    EXPECT_TRUE(settings_->getString(text("splitRouteRules")).has_value());
    // The rule text is the same as the one just sent, so this push adds no call and the count
    // stays at one.
    settle(VpnControllerTestPeer(vpn).pushRoutingRules());
    EXPECT_EQ(channel_->methods().count(text("set_rules")), 1);

    // An edit while the tunnel is up shows the notice and sends nothing yet.
    vpn.setTunneledFlag(true);
    // Starting from the current lists and replacing one key keeps the lists of the other modes.
    Json lists = vpn.splitRouteRules();
    lists["split_proxy_domain_included"] =
        Json::array({Json{{"name", "Example"}, {"matchType", "equals"}, {"aliasURL", {"example.org"}}}});
    vpn.setSplitRouteRules(lists);
    vpn.saveSplitRouteRules();
    EXPECT_EQ(rulesNotices_, 1);
    EXPECT_EQ(channel_->methods().count(text("set_rules")), 1);
    EXPECT_EQ(vpn.loadSplitRouteRules(), lists);
    settle(VpnControllerTestPeer(vpn).pushRoutingRules());
    // An "equals" entry becomes an anchored pattern with its dot escaped, so example.org turns
    // into ^example\.org$. The new list holds this one entry, and the configured text is no longer
    // part of the message.
    EXPECT_EQ(channel_->calls().last().arguments, (Json{{"rules", "(?:^example\\.org$)"}}));
}

TEST_F(VpnControllerRoutingTest, FixedSplitSendsTheConfiguredRules)
{
    settings_->setBool(text("globalMode"), false);
    settings_->setString(text("splitRouteRules"),
                         text(R"({"split_proxy_domain_included": [{"name": "x", "aliasURL": ["user.test"]}]})"));
    VpnController& vpn = make(true);
    vpn.setRoutingModesConfig(Json{{"split_domain", "fixed"}});
    vpn.applySplitModeConfig();
    settle(VpnControllerTestPeer(vpn).pushRoutingRules());
    // The stored user.test entry is ignored under "fixed". With no configured text either, an
    // empty rule text is still sent, as nothing was sent before it.
    EXPECT_EQ(argumentsOf(text("set_rules")), (Json{{"rules", ""}}));
    config_[text("split_routing_domain_included_rules")] = "included";
    settle(VpnControllerTestPeer(vpn).pushRoutingRules());
    // "split_tunnel_rules" wins over the included rules, which are still set to "included". Each
    // of the three pushes has a different text, so each one is sent.
    config_[text("split_tunnel_rules")] = "tunnel";
    settle(VpnControllerTestPeer(vpn).pushRoutingRules());
    EXPECT_EQ(channel_->methods().count(text("set_rules")), 3);
    // argumentsOf returns the first matching call, which is still the empty text, so the newest
    // one is read from the end of the call list.
    EXPECT_EQ(channel_->calls().last().arguments, (Json{{"rules", "tunnel"}}));
}

TEST_F(VpnControllerRoutingTest, AStoredRuleSettingThatIsNotJsonGivesNoLists)
{
    settings_->setString(text("splitRouteRules"), text("{broken"));
    VpnController& vpn = make(true);
    // Loading gives an empty object and leaves the unreadable setting as it was, without writing
    // defaults over it.
    EXPECT_EQ(vpn.loadSplitRouteRules(), Json::object());
    EXPECT_EQ(settings_->getString(text("splitRouteRules")), std::optional<QString>(text("{broken")));
}

TEST_F(VpnControllerRoutingTest, GlobalRoutingSendsForceRoutingAndNoRules)
{
    VpnController& vpn = make(false);
    settle(vpn.applyGlobalModeLocked());
    EXPECT_EQ(channel_->methods(), (QStringList{text("set_force_routing")}));
    EXPECT_EQ(argumentsOf(text("set_force_routing")), (Json{{"state", "on"}}));
    // The configuration applied while split and down sends the rules.
    vpn.setGlobalMode(false);
    vpn.applyInternetTestConfig();
    // applyInternetTestConfig hands back no task to settle, so the event loop is turned until the
    // rules arrive.
    pumpUntil([this] { return channel_->methods().contains(text("set_rules")); });
    EXPECT_EQ(channel_->methods().last(), text("set_rules"));
}

// The configuration's hooks as the App installs them: each applied
// configuration's "routing_modes" reaches the controller before its split
// switches are set, and the rule text follows while the tunnel is down.
TEST_F(VpnControllerRoutingTest, AppliedRoutingModesReachTheControllerAndItsRuleText)
{
    // Without routingModes a row's configuration has no such entry at all. Without rules a row
    // checks just the mode and its key.
    struct Case {
        const char* name;
        std::optional<const char*> routingModes;
        bool global;
        const char* key;
        std::optional<const char*> rules;
    };
    // The rows share one controller and build on each other: the last expects the modes that the
    // "fixed" row left behind. In the dynamic row the user's entry goes into a negative lookahead,
    // so user.test is refused, and the configured text fills the group after it.
    const Case cases[] = {
        {"off forces global routing", R"({"split_domain": "off"})", true, "global_tun", std::nullopt},
        {"dynamic offers the user's excluded list", R"({"split_domain": "dynamic"})", false,
         "split_proxy_domain_excluded", "^(?!.*(?:^user\\.test$))((?:configured)).*$"},
        {"fixed sends the configured text", R"({"split_domain": "fixed"})", false, "split_proxy_domain_included",
         "tunnel"},
        // The same text again: nothing is sent.
        {"a configuration without modes keeps the earlier ones", std::nullopt, false, "split_proxy_domain_included",
         std::nullopt},
    };
    settings_->setBool(text("globalMode"), false);
    // This filter picks the excluded key in the dynamic row, while "fixed" uses the included key
    // in spite of it.
    settings_->setString(text("splitModeFilter"), text("domain_excluded"));
    settings_->setString(text("splitRouteRules"),
                         text(R"({"split_proxy_domain_excluded": [{"name": "u", "matchType": "equals",
                                  "aliasURL": ["user.test"]}, {"name": "Default"}]})"));
    // Both texts are present from the start, so the mode alone decides which is sent: the excluded
    // rules under "dynamic", "tunnel" under "fixed".
    config_[text("split_tunnel_rules")] = "tunnel";
    config_[text("split_routing_domain_excluded_rules")] = "(?:configured)";
    VpnController& vpn = make(true);
    ConfigHooks hooks;
    addControllerConfigHooks(hooks, controller_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json entries = Json::object();
        if (c.routingModes)
            entries["routing_modes"] = *c.routingModes;
        // A new configuration is loaded for each row, so modes that outlast a row are kept by the
        // controller.
        RemoteConfig config;
        config.load(Json{{"config", entries}}, text("en"));
        // Counted before the hooks run, so that a send started by either of them is seen as new.
        const qsizetype before = channel_->calls().size();
        hooks.applySplitModeConfig(config);
        hooks.applyInternetTestConfig(config);
        EXPECT_EQ(vpn.isGlobalMode(), c.global);
        EXPECT_EQ(vpn.routingModeKey().toStdString(), c.key);
        if (c.rules) {
            ASSERT_TRUE(pumpUntil([&] { return channel_->calls().size() > before; }));
            EXPECT_EQ(channel_->calls().last().arguments, (Json{{"rules", *c.rules}}));
        }
    }
}

}  // namespace
}  // namespace app::testing
