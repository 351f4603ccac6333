/*
 * Opens the latch once and passes its single stored waiter to resumeFromEventLoop.
 */
#include "connection/first_of.h"

#include "connection/async_lock.h"

#include <utility>

namespace app {

void Latch::open()
{
    if (open_)
        return;
    open_ = true;
    if (waiter_)
        resumeFromEventLoop(std::exchange(waiter_, {}));
}

}  // namespace app
