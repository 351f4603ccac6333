#pragma once

namespace app {

// The daily check-in status of the registered user model over the registered
// API client; nothing before both exist. What the account model's hook and
// the return to the foreground call.
void refreshRegisteredCheckinStatus();

}  // namespace app
