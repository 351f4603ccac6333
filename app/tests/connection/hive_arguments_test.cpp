/*
 * Checks how a speed limit given in several JSON forms becomes text, and how the arguments for a
 * node are chosen from its own values, the configuration and the defaults.
 */
#include "connection/hive_arguments.h"

#include <gtest/gtest.h>

namespace app {
namespace {

struct LimitCase {
    Json value;
    const char* expected;
};

TEST(HiveArguments, SpeedLimitsAreReadAsNumbers)
{
    // The written form survives: 2048 stays "2048" and 2048.0 keeps its ".0". Text is trimmed, and
    // whatever is not a number, true included, gives the fallback.
    const LimitCase cases[] = {
        {2048, "2048"}, {"2048", "2048"}, {2048.0, "2048.0"}, {"2048.0", "2048.0"},    {"12.5", "12.5"},
        {" 64 ", "64"}, {"fast", "6400"}, {true, "6400"},     {Json::array(), "6400"},
    };
    for (const LimitCase& c : cases)
        EXPECT_EQ(speedLimitText(c.value, QStringLiteral("6400")).toStdString(), c.expected) << c.value.dump();
}

TEST(HiveArguments, NodeValuesComeFirstThenConfigurationThenDefaults)
{
    std::map<QString, Json> config;
    // Holds the map by reference, so entries added further down are seen by the later calls.
    const ConfigValue configValue = [&config](const QString& key) -> std::optional<Json> {
        const auto found = config.find(key);
        return found == config.end() ? std::nullopt : std::optional<Json>(found->second);
    };
    const Json node = {{"ip", "192.0.2.1"}, {"port", "443"}, {"host", "h.test"}, {"ipv6_enable", true}};
    EXPECT_EQ(hiveArgumentsOf(node, true, configValue),
              (Json{{"ip", "192.0.2.1"},
                    {"port", "443"},
                    {"hive", "h.test"},
                    {"dnsProtocol", "tls"},
                    {"ipv6Enable", "on"},
                    {"uploadSpeedLimit", "6400"},
                    {"downloadSpeedLimit", "0"}}));
    config[QStringLiteral("core_upload_limit")] = "100";
    config[QStringLiteral("core_download_limit")] = 200.5;
    config[QStringLiteral("tls_mode")] = "1";
    const Json configured = hiveArgumentsOf(node, true, configValue);
    EXPECT_EQ(configured["uploadSpeedLimit"], "100");
    EXPECT_EQ(configured["downloadSpeedLimit"], "200.5");
    EXPECT_EQ(tlsModeOf(node, configValue), QStringLiteral("1"));

    Json own = node;
    // An unusable value of the node's own still hides the configuration: the result is the default
    // 6400, not the configured 100.
    own["linkup_limit"] = "not a number";
    own["linkdown_limit"] = 5;
    own["tls_mode"] = "3";
    // The text "true" is not the boolean and leaves IPv6 off.
    own["ipv6_enable"] = "true";
    const Json fromNode = hiveArgumentsOf(own, true, configValue);
    EXPECT_EQ(fromNode["uploadSpeedLimit"], "6400");
    EXPECT_EQ(fromNode["downloadSpeedLimit"], "5");
    EXPECT_EQ(fromNode["ipv6Enable"], "off");
    EXPECT_EQ(tlsModeOf(own, configValue), QStringLiteral("3"));
    // The lookup is an empty function here, so it must not be called unchecked.
    EXPECT_EQ(tlsModeOf(std::nullopt, {}), QStringLiteral("0"));
}

}  // namespace
}  // namespace app
