#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

namespace app {

// When each resource was last fetched (by group and key, and by key alone)
// and which data sets are loading now; the backend services decide from it
// whether a fetch is due.
class FetchRegistry {
public:
    QHash<QString, QHash<QString, QDateTime>> fetchedByGroup;
    QHash<QString, QDateTime> fetchedByKey;
    QHash<QString, bool> loading;

    void clear();
};

}  // namespace app
