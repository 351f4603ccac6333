#pragma once

// What the node pages show of the node store, without widgets: the tabs of
// the nodes page, the regions of one node type grouped by country key in
// weight order, the masked names while region masking is on, and the
// pieces of the location message.

#include "connection/node_store.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace app {

class LocaleModel;

struct NodeTab {
    QString type;
    // Translation keys, the first one found gives the label.
    QStringList labelKeys;
};

// Tab 0 free (or the sign-up group for a new user who has it), 1 regular,
// 2 vip, and for admins 3: the free group tab 0 does not show.
std::vector<NodeTab> nodeTabs(const NodeStore& store, bool newUser, bool admin);
// Whether a new user sees the sign-up group (an admin also by disabled nodes).
bool showsSignupGroup(const NodeStore& store, bool newUser, bool admin);

// Regions with a weight first, by ascending weight, equal weights by their
// lower-cased codes; regions without a weight after them.
bool regionBefore(const QHash<QString, int>& weights, const QString& a, const QString& b);

struct CountryGroup {
    QString key;
    // The country's regions in sorted order.
    QStringList regions;
};

// The regions of `type` (for admins with the disabled ones), sorted and
// grouped by country key in order of first appearance.
std::vector<CountryGroup> countryGroups(const NodeStore& store, const QString& type, bool admin);

// The masked names of one type: the n-th key is "n"; the m-th region of
// that key "n - m", except a region equal to its key (in any case), which
// keeps "n".
QHash<QString, QString> maskedNamesOf(const std::vector<CountryGroup>& groups);

// The enabled nodes of a region of `type`; empty when it has none.
QList<NodeRecord> enabledNodesOf(const NodeStore& store, const QString& type, const QString& region);

// A region's display name in the current language: the store's names of
// the region, then of its key, then the translations, then the code.
QString regionDisplayName(const NodeStore& store, const LocaleModel& locale, const QString& region);

// The location message: the plain-text pieces around each "{{country}}",
// in order; the country name goes between every two of them.
QStringList countryMessagePieces(const QString& message);
// The message as rich text with every piece escaped and the name in bold.
QString countryMessageHtml(const QString& message, const QString& countryName);

}  // namespace app
