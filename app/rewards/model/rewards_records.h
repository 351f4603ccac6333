#pragma once

// The records the rewards requests read: the points-history entry, completed
// in place from what the server sent, and the daily check-in status that
// lands on the current user. The agent record and the withdrawal option are
// the account model's (account/agent_status.h, account/user_model.h).

#include "foundation/json.h"

#include <QDateTime>

#include <optional>

namespace app {

struct User;

// Completes one element of "points_histories" in place and answers it:
// "date" (the parsed "created", a local time; null without one), the keys
// of a JSON "desc" merged in with "activityItem" its localised "name" (a
// plain desc is the "activityItem" itself), and "activity" from "type"
// when the entry has none. The parsed date stays even when a desc brings a
// "date" of its own, since the history page sorts and formats it.
Json& readPointsHistoryEntry(Json& entry);

// The history's order: newest first, undated entries after every dated one.
void sortPointsHistory(Json& entries);

// Applies a check-in status answer: when its three counts are integers and
// `user` exists, the limit and the larger of the user and device counts go
// on the user. Answers the answer's refetch time when it is after the year 1
// (the server's zero time), nothing otherwise.
std::optional<QDateTime> applyCheckinStatus(const Json& data, std::optional<User>& user);

}  // namespace app
