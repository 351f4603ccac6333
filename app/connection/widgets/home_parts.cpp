/*
 * Hands out one process-wide set of parts, created empty on first use.
 */
#include "connection/widgets/home_parts.h"

namespace app {

HomeScreenParts& homeScreenParts()
{
    static HomeScreenParts parts;
    return parts;
}

}  // namespace app
