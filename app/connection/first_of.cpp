#include "connection/first_of.h"

namespace app {

void Latch::open()
{
    if (open_)
        return;
    open_ = true;
    Q_EMIT opened();
}

}  // namespace app
