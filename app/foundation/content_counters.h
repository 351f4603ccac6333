#pragma once

#include <QHash>
#include <QString>

namespace app {

// How often each kind of remote content is open now and was shown in this run.
struct ContentCounters {
    QHash<QString, int> openCount;
    QHash<QString, int> shownCount;
};

ContentCounters& contentCounters();

void dialogOpened(const QString& key);
void dialogClosed(const QString& key);
void dialogShownOnce(const QString& key);

}  // namespace app
