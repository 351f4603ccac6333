#pragma once

#include "foundation/json.h"

#include <QString>
#include <QStringList>

namespace app {

// The six routing-mode keys that carry a user's rule list.
const QStringList& splitRuleListKeys();

// What the rule lists hold when nothing was stored yet: each list key with
// the single rule {"name": "default"}.
Json defaultSplitRouteRules();

// The stored rule lists with each entry converted by its value: a list of
// maps stays a list of maps, an empty list or one of texts becomes a list of
// texts, anything else is dropped.
Json convertSplitRouteRules(const Json& stored);

// `domain` with a backslash before every character that the engine's
// regular-expression dialect (ECMAScript) gives a meaning, so that the text
// matches only itself whatever the user typed.
QString escapeRuleDomain(const QString& domain);

// The pattern of one escaped domain for a match type; an unknown type
// (including a differently cased known one) counts as "contains".
QString rulePatternOf(const QString& matchType, const QString& escapedDomain);

// The rule text of a list's patterns: an alternation that an included list
// tunnels and an excluded list keeps out, with the configured built-in rules
// joined in when the list holds the default rule.
QString joinRulePatterns(bool withDefault, const QStringList& patterns, const QString& routingModeKey,
                         const QString& builtInRules);

// The patterns of one rule list and whether it holds the default rule.
struct RulePatterns {
    QStringList patterns;
    bool withDefault = false;
};
RulePatterns collectRulePatterns(const Json& ruleList);

// The rule text of one rule list under `routingModeKey`.
QString buildRuleText(const Json& ruleList, const QString& routingModeKey, const QString& builtInRules);

// The configuration key of the built-in rules of an included or excluded list.
QString builtInRulesKey(const QString& routingModeKey);

}  // namespace app
