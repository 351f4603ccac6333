/*
 * Turns the stored split-routing rule lists into the one regular-expression text that the engine
 * gets for a routing mode. A list runs through collectRulePatterns, where each domain is trimmed,
 * escaped and wrapped for its match type, and then through joinRulePatterns, which shapes the
 * result for an included or an excluded list and adds the built-in rules. Whether a list is an
 * excluded one is read from the word "excluded" in its key. The functions keep no state besides
 * the constant list of keys.
 */
#include "connection/split_rules.h"

namespace app {

namespace {

// Every character with a meaning outside a bracket expression in the
// engine's dialect; inside the escaped text no bracket expression can start.
constexpr QLatin1String ruleMetacharacters("\\^$.|?*+()[]{}");

// Demands the start of the text after a hyphen, which no text can satisfy. It stands in for an
// empty pattern list, because an empty group would match every domain instead of none.
constexpr QLatin1String matchNothing("(?:-^-^-)");

}  // namespace

const QStringList& splitRuleListKeys()
{
    static const QStringList keys = {
        QStringLiteral("split_tun_domain_included"),     QStringLiteral("split_tun_domain_excluded"),
        QStringLiteral("split_proxy_domain_included"),   QStringLiteral("split_proxy_domain_excluded"),
        QStringLiteral("split_net_ext_domain_included"), QStringLiteral("split_net_ext_domain_excluded"),
    };
    return keys;
}

Json defaultSplitRouteRules()
{
    Json rules = Json::object();
    for (const QString& key : splitRuleListKeys())
        rules[key.toStdString()] = Json::array({Json{{"name", "default"}}});
    return rules;
}

Json convertSplitRouteRules(const Json& stored)
{
    Json converted = Json::object();
    if (!stored.is_object())
        return converted;
    for (const auto& [key, value] : stored.items()) {
        if (!value.is_array())
            continue;
        // The first element decides the kind of the whole list; in a list of maps, later elements
        // of another kind are dropped.
        if (!value.empty() && value.front().is_object()) {
            Json maps = Json::array();
            for (const Json& element : value)
                if (element.is_object())
                    maps.push_back(element);
            converted[key] = std::move(maps);
        } else if (value.empty() || value.front().is_string()) {
            Json texts = Json::array();
            for (const Json& element : value)
                texts.push_back(textOf(element).toStdString());
            converted[key] = std::move(texts);
        }
    }
    return converted;
}

QString escapeRuleDomain(const QString& domain)
{
    QString escaped;
    escaped.reserve(domain.size() * 2);
    for (const QChar character : domain) {
        // The range test has to come before the narrowing cast: U+012E cut to one byte would be
        // 0x2E, a dot, and would wrongly get a backslash.
        if (character.unicode() < 128 && ruleMetacharacters.contains(QLatin1Char(char(character.unicode()))))
            escaped.append(QLatin1Char('\\'));
        escaped.append(character);
    }
    return escaped;
}

QString rulePatternOf(const QString& matchType, const QString& escapedDomain)
{
    if (matchType == QLatin1String("equals"))
        return QLatin1Char('^') + escapedDomain + QLatin1Char('$');
    // For "example\.com" this gives "(?:^|.*\.)example\.com$", which takes example.com and
    // a.example.com but not badexample.com, since a prefix has to end in a dot.
    if (matchType == QLatin1String("wildcard"))
        return QStringLiteral("(?:^|.*\\.)") + escapedDomain + QLatin1Char('$');
    if (matchType == QLatin1String("startswith"))
        return QLatin1Char('^') + escapedDomain + QStringLiteral(".*");
    if (matchType == QLatin1String("endswith"))
        return QStringLiteral(".*") + escapedDomain + QLatin1Char('$');
    return QStringLiteral(".*") + escapedDomain + QStringLiteral(".*");
}

QString joinRulePatterns(bool withDefault, const QStringList& patterns, const QString& routingModeKey,
                         const QString& builtInRules)
{
    const QString alternation = patterns.isEmpty()
        ? QString(matchNothing)
        : QStringLiteral("(?:") + patterns.join(QLatin1Char('|')) + QLatin1Char(')');
    // An included list with patterns a and b gives "(?:a|b)", and with the default rule
    // "((?:a|b))|(built-in)", so either side is enough for a match.
    if (!routingModeKey.contains(QLatin1String("excluded")))
        return withDefault ? QLatin1Char('(') + alternation + QStringLiteral(")|(") + builtInRules + QLatin1Char(')')
                           : alternation;
    const QString builtIn = withDefault ? QLatin1Char('(') + builtInRules + QLatin1Char(')') : QString();
    // The excluded form turns the match round: the lookahead refuses a text that holds one of the
    // patterns anywhere, and the built-in rules, when joined in, must then match from the start of
    // the text.
    return QStringLiteral("^(?!.*") + alternation + QLatin1Char(')') + builtIn + QStringLiteral(".*$");
}

RulePatterns collectRulePatterns(const Json& ruleList)
{
    RulePatterns collected;
    if (!ruleList.is_array())
        return collected;
    for (const Json& rule : ruleList) {
        if (!rule.is_object())
            continue;
        // The default rule only sets the flag, whatever the case of its name; domains stored with
        // it are not read.
        if (rule.contains("name") && textOf(rule["name"]).toLower() == QLatin1String("default")) {
            collected.withDefault = true;
            continue;
        }
        const QString matchType = rule.contains("matchType") && !rule["matchType"].is_null()
            ? textOf(rule["matchType"])
            : QStringLiteral("contains");
        if (!rule.contains("aliasURL") || !rule["aliasURL"].is_array())
            continue;
        for (const Json& domain : rule["aliasURL"])
            collected.patterns.append(rulePatternOf(matchType, escapeRuleDomain(textOf(domain).trimmed())));
    }
    return collected;
}

QString buildRuleText(const Json& ruleList, const QString& routingModeKey, const QString& builtInRules)
{
    const RulePatterns collected = collectRulePatterns(ruleList);
    return joinRulePatterns(collected.withDefault, collected.patterns, routingModeKey, builtInRules);
}

QString builtInRulesKey(const QString& routingModeKey)
{
    return QStringLiteral("split_routing_domain_")
        + (routingModeKey.contains(QLatin1String("excluded")) ? QStringLiteral("excluded") : QStringLiteral("included"))
        + QStringLiteral("_rules");
}

}  // namespace app
