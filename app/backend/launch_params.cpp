/*
 * Keeps one process-wide table, created empty on the first call.
 */
#include "backend/launch_params.h"

namespace app {

QHash<QString, QString>& launchParams()
{
    static QHash<QString, QString> params;
    return params;
}

}  // namespace app
