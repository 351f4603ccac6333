#pragma once

#include <QDateTime>

#include <optional>

namespace app {

// The daily check-in status of the registered user model over the registered
// API client; nothing before both exist. What the account model's hook and
// the return to the foreground call.
void refreshRegisteredCheckinStatus();
// When the registered user model's check-in status should be asked again;
// nothing before it exists.
std::optional<QDateTime> registeredCheckinRefetchTime();

}  // namespace app
