/*
 * Forgets all fetch times and loading marks in one call.
 */
#include "foundation/fetch_registry.h"

namespace app {

void FetchRegistry::clear()
{
    fetchedByGroup.clear();
    fetchedByKey.clear();
    loading.clear();
}

}  // namespace app
