/*
 * Turns the node store into what the node pages display, without keeping state of its own. Regions
 * of a type are collected, sorted by weight and grouped by country key, and the resulting group
 * order is what the masked numbering is built on. Display names and the location message are
 * worked out separately from the store, the locale and the message text.
 */
#include "connection/node_list_model.h"

#include "foundation/locale_model.h"

#include <algorithm>

namespace app {

namespace {

bool hasRegions(const NodeGroups& groups, const QString& type)
{
    const RegionNodes* regions = regionsOfType(groups, type);
    return regions && !regions->empty();
}

}  // namespace

bool showsSignupGroup(const NodeStore& store, bool newUser, bool admin)
{
    const QString signup = QStringLiteral("free_signup");
    return newUser
        && (hasRegions(store.enabledNodes(), signup) || (admin && hasRegions(store.disabledNodes(), signup)));
}

std::vector<NodeTab> nodeTabs(const NodeStore& store, bool newUser, bool admin)
{
    const bool signup = showsSignupGroup(store, newUser, admin);
    std::vector<NodeTab> tabs;
    tabs.push_back(signup ? NodeTab{QStringLiteral("free_signup"),
                                    {QStringLiteral("node_free_signup"), QStringLiteral("node_free")}}
                          : NodeTab{QStringLiteral("free"), {QStringLiteral("node_free")}});
    tabs.push_back({QStringLiteral("regular"), {QStringLiteral("node_vip")}});
    tabs.push_back({QStringLiteral("vip"), {QStringLiteral("node_svip")}});
    // The label keys run from the most specific to the most general because the first one with a
    // translation wins.
    if (admin)
        tabs.push_back(
            signup ? NodeTab{QStringLiteral("free"), {QStringLiteral("node_admin_free"), QStringLiteral("node_free")}}
                   : NodeTab{QStringLiteral("free_signup"),
                             {QStringLiteral("node_admin_free_signup"), QStringLiteral("node_admin_free"),
                              QStringLiteral("node_free_signup"), QStringLiteral("node_free")}});
    return tabs;
}

// With weights jp = 1 and us = 2, the regions us, fr, jp, de sort to jp, us, de, fr. Codes that
// differ only in case can compare as equal, and the stable sort then keeps them in the order they
// were collected.
bool regionBefore(const QHash<QString, int>& weights, const QString& a, const QString& b)
{
    const auto wa = weights.constFind(a);
    const auto wb = weights.constFind(b);
    const bool hasA = wa != weights.constEnd();
    const bool hasB = wb != weights.constEnd();
    if (hasA != hasB)
        return hasA;
    if (hasA && *wa != *wb)
        return *wa < *wb;
    return a.toLower() < b.toLower();
}

std::vector<CountryGroup> countryGroups(const NodeStore& store, const QString& type, bool admin)
{
    QStringList regions;
    // A type without regions comes as a null pointer and adds nothing. A region present among both
    // enabled and disabled nodes is listed once.
    const auto addRegions = [&regions](const RegionNodes* of) {
        if (of)
            for (const auto& [region, nodes] : *of)
                if (!regions.contains(region))
                    regions.append(region);
    };
    addRegions(regionsOfType(store.enabledNodes(), type));
    if (admin)
        addRegions(regionsOfType(store.disabledNodes(), type));
    std::stable_sort(regions.begin(), regions.end(), [&store](const QString& a, const QString& b) {
        return regionBefore(store.regionWeights(), a, b);
    });
    std::vector<CountryGroup> groups;
    for (const QString& region : regions) {
        const QString key = regionKeyOf(region);
        // A region joins its country's existing group even when other countries sorted in between,
        // so a group's place is set by its first region.
        auto group = std::find_if(groups.begin(), groups.end(), [&key](const CountryGroup& g) { return g.key == key; });
        if (group == groups.end()) {
            groups.push_back({key, {}});
            // push_back() may move the vector's storage, so the iterator is taken again instead of
            // reusing the old one.
            group = std::prev(groups.end());
        }
        group->regions.append(region);
    }
    return groups;
}

// For a second group with key "us" and regions "us" and "us-west", both the key and "us" become
// "2" and "us-west" becomes "2 - 2", since the position counts the key region too. The numbers
// follow the order of the groups, so a changed sort order renames regions.
QHash<QString, QString> maskedNamesOf(const std::vector<CountryGroup>& groups)
{
    QHash<QString, QString> names;
    for (size_t n = 0; n < groups.size(); ++n) {
        const QString number = QString::number(n + 1);
        names.insert(groups[n].key, number);
        for (int m = 0; m < groups[n].regions.size(); ++m) {
            const QString& region = groups[n].regions[m];
            const bool isKey = region.compare(groups[n].key, Qt::CaseInsensitive) == 0;
            names.insert(region, isKey ? number : number + QStringLiteral(" - ") + QString::number(m + 1));
        }
    }
    return names;
}

QList<NodeRecord> enabledNodesOf(const NodeStore& store, const QString& type, const QString& region)
{
    const RegionNodes* regions = regionsOfType(store.enabledNodes(), type);
    const QList<NodeRecord>* nodes = regions ? nodesOfRegion(*regions, region) : nullptr;
    // An unknown type and an unknown region both end here as a null pointer.
    return nodes ? *nodes : QList<NodeRecord>{};
}

QString regionDisplayName(const NodeStore& store, const LocaleModel& locale, const QString& region)
{
    const QHash<QString, QString> names = store.regionNames().value(locale.language());
    const QString key = regionKeyOf(region);
    // An empty stored name is treated like a missing one, so the search goes on to the next
    // spelling.
    for (const QString& code : {region, key, key.toUpper()})
        if (const QString name = names.value(code); !name.isEmpty())
            return name;
    return translateFirstOf(locale, {region, key}, region);
}

QStringList countryMessagePieces(const QString& message)
{
    // Empty pieces are kept: a message that starts with the placeholder has an empty first piece,
    // which keeps the name in front of the text. Without a placeholder the whole message is the
    // single piece.
    return message.split(QStringLiteral("{{country}}"));
}

QString countryMessageHtml(const QString& message, const QString& countryName)
{
    const QStringList pieces = countryMessagePieces(message);
    QString html;
    // The name goes before each piece but the first: "Via " and " now" get it once, at i = 1. Name
    // and pieces are escaped separately so that the bold tags are the only markup.
    for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            html += QStringLiteral("<b>") + countryName.toHtmlEscaped() + QStringLiteral("</b>");
        html += pieces[i].toHtmlEscaped();
    }
    return html;
}

}  // namespace app
