/*
 * Keeps process-wide tallies per content key: opening raises both counts, closing lowers only the
 * open one.
 */
#include "foundation/content_counters.h"

namespace app {

ContentCounters& contentCounters()
{
    static ContentCounters counters;
    return counters;
}

void dialogOpened(const QString& key)
{
    ContentCounters& counters = contentCounters();
    ++counters.openCount[key];
    ++counters.shownCount[key];
}

void dialogClosed(const QString& key)
{
    ContentCounters& counters = contentCounters();
    // Without this test, closing a key that was never opened would create it at -1.
    if (counters.openCount.contains(key))
        --counters.openCount[key];
}

void dialogShownOnce(const QString& key)
{
    dialogOpened(key);
    dialogClosed(key);
}

}  // namespace app
