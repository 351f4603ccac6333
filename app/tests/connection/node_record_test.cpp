/*
 * Turns small JSON texts into NodeRecord values and checks what the fields become, how a record is
 * written back and when two records count as the same node. The expected values also show which
 * key wins and what a missing or odd one leaves behind. Each test parses through read(); the round
 * trip then goes on through toJson() and back through fromJson().
 */
#include "connection/node_record.h"

#include <gtest/gtest.h>

namespace app {
namespace {

NodeRecord read(const char* json)
{
    return NodeRecord::fromJson(Json::parse(json));
}

TEST(NodeRecordTest, ReadsTheFieldsOfTheNodeApi)
{
    // Each row brings its own check, because the fields differ in type. The first rows settle
    // which key wins: a missing or empty status_ip takes the value of ip, and mode beats type when
    // both are present.
    const struct {
        const char* json;
        std::function<void(const NodeRecord&)> check;
    } rows[] = {
        {R"({"ip": "10.0.0.1"})", [](const NodeRecord& n) { EXPECT_EQ(n.statusIp, QStringLiteral("10.0.0.1")); }},
        {R"({"ip": "10.0.0.1", "status_ip": ""})",
         [](const NodeRecord& n) { EXPECT_EQ(n.statusIp, QStringLiteral("10.0.0.1")); }},
        {R"({"ip": "10.0.0.1", "status_ip": "10.9.9.9"})",
         [](const NodeRecord& n) { EXPECT_EQ(n.statusIp, QStringLiteral("10.9.9.9")); }},
        {R"({"mode": "vip", "type": "free"})", [](const NodeRecord& n) { EXPECT_EQ(n.type, QStringLiteral("vip")); }},
        {R"({"type": "free"})", [](const NodeRecord& n) { EXPECT_EQ(n.type, QStringLiteral("free")); }},
        {R"({"name": "x"})", [](const NodeRecord& n) { EXPECT_FALSE(n.type); }},
        {R"({"disable": "true"})", [](const NodeRecord& n) { EXPECT_TRUE(n.disabled); }},
        {R"({"disable": true})", [](const NodeRecord& n) { EXPECT_TRUE(n.disabled); }},
        {R"({"status": "offline"})", [](const NodeRecord& n) { EXPECT_TRUE(n.disabled); }},
        {R"({"status": "online", "disable": "false"})", [](const NodeRecord& n) { EXPECT_FALSE(n.disabled); }},
        {R"({"ipv6_enable": "TRUE"})", [](const NodeRecord& n) { EXPECT_FALSE(n.ipv6Enable); }},
        {R"({"ipv6_enable": true})", [](const NodeRecord& n) { EXPECT_TRUE(n.ipv6Enable); }},
        {R"({"isp": " a , ,b,, c "})",
         [](const NodeRecord& n) {
             // Split at the commas, " a , ,b,, c " gives five pieces; the blank one and the empty
             // one are dropped and the others trimmed, which leaves a, b and c. Writing joins them
             // without spaces.
             EXPECT_EQ(n.isps, (QStringList{"a", "b", "c"}));
             EXPECT_EQ(n.toJson()["isp"], "a,b,c");
         }},
        {R"({"isp": ""})", [](const NodeRecord& n) { EXPECT_EQ(n.isps, QStringList()); }},
        {R"({})", [](const NodeRecord& n) { EXPECT_TRUE(n.toJson()["isp"].is_null()); }},
        {R"({"max_online": 12.9})", [](const NodeRecord& n) { EXPECT_EQ(n.maxOnline, 12); }},
        {R"({"max_online": "12.9"})", [](const NodeRecord& n) { EXPECT_EQ(n.maxOnline, 12); }},
        {R"({"max_online": "many"})", [](const NodeRecord& n) { EXPECT_EQ(n.maxOnline, 0); }},
        {R"({"port": 443})", [](const NodeRecord& n) { EXPECT_EQ(n.port, QStringLiteral("443")); }},
        // A value that cannot stand in a text ends the reading: what came
        // before stays, the rest keeps its defaults.
        {R"({"id": "a", "name": "b", "host": {"x": 1}, "ip": "10.0.0.1", "status": "offline"})",
         [](const NodeRecord& n) {
             EXPECT_EQ(n.id, QStringLiteral("a"));
             EXPECT_EQ(n.name, QStringLiteral("b"));
             EXPECT_FALSE(n.host);
             EXPECT_FALSE(n.ip);
             // The offline status would set disabled, as an earlier row shows, but it is not
             // reached once host has failed.
             EXPECT_FALSE(n.disabled);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        row.check(read(row.json));
    }
}

TEST(NodeRecordTest, AWrittenRecordReadsBackEqualWithItsEighteenKeysInOrder)
{
    // The sixteen keys given here differ from the eighteen written: mode comes out as type, and
    // status_ip and disable are added, the latter true because status is offline.
    const NodeRecord node = read(R"({"mode": "vip", "id": 7, "name": "Tokyo", "host": "jp.test", "ip": "10.0.0.1",
        "port": "443", "region": "JP_east", "provider": "p", "max_online": "30", "tls_mode": "tls",
        "dns_protocol": "udp", "linkup_limit": "1", "linkdown_limit": "2", "ipv6_enable": "true",
        "status": "offline", "isp": "x, y"})");
    const Json written = node.toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items())
        keys.push_back(key);
    // The comparison is on a vector, so a change of order fails as well as a missing key.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"type", "id", "name", "host", "ip", "status_ip", "port", "region", "provider",
                                        "max_online", "tls_mode", "dns_protocol", "linkup_limit", "linkdown_limit",
                                        "ipv6_enable", "disable", "status", "isp"}));
    EXPECT_EQ(written["type"], "vip");
    EXPECT_EQ(written["disable"], true);
    EXPECT_EQ(written["max_online"], 30);
    // Reading the written form takes other paths than reading the input, for instance type in
    // place of mode and a number in place of "30", and must still give an equal record.
    EXPECT_EQ(NodeRecord::fromJson(written), node);
    EXPECT_EQ(NodeRecord::fromJson(NodeRecord().toJson()), NodeRecord());
    EXPECT_TRUE(node.toString().startsWith(QStringLiteral("Node {\"type\":\"vip\"")));
}

TEST(NodeRecordTest, TheSameNodeHasEqualIdHostIpAndPort)
{
    const NodeRecord a = read(R"({"id": "1", "host": "h", "ip": "10.0.0.1", "port": "443", "name": "A"})");
    // The first row differs from a in name and tls_mode and still counts as the same; the other
    // rows change one of the four compared values each.
    const struct {
        const char* json;
        bool same;
    } rows[] = {
        {R"({"id": "1", "host": "h", "ip": "10.0.0.1", "port": "443", "name": "B", "tls_mode": "x"})", true},
        {R"({"id": "2", "host": "h", "ip": "10.0.0.1", "port": "443"})", false},
        {R"({"id": "1", "host": "g", "ip": "10.0.0.1", "port": "443"})", false},
        {R"({"id": "1", "host": "h", "ip": "10.0.0.2", "port": "443"})", false},
        {R"({"id": "1", "host": "h", "ip": "10.0.0.1", "port": "8443"})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(sameNode(a, read(row.json)), row.same);
    }
}

}  // namespace
}  // namespace app
