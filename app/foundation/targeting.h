#pragma once

#include "foundation/app_context.h"
#include "foundation/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace app {

// What the include-list predicate asks of services that come later in
// start-up: whether the remote configuration's store-review mode is on, and
// the user's status word (nothing while there is no user model), and the
// installation the lists are matched against. The registration fills them
// with the registered configuration, account model and context; either
// function may be left empty.
struct TargetingSources {
    std::function<bool()> reviewMode;
    std::function<std::optional<QString>()> statusWord;
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();

    // The store-review mode as `reviewMode` reports it; false without one.
    bool inReviewMode() const { return reviewMode && reviewMode(); }
};

// Lower-cases `text` and drops every character outside a to z.
QString lettersOnly(const QString& text);

// The whole of `text` against `pattern`, where "*" stands for any text and
// "?" for one character.
bool matchesWildcard(const QString& pattern, const QString& text);

// Whether an entry of a remote include list names this installation: the
// platform, the channel (also as a wildcard pattern), the bundle identifier,
// "appreview" in review mode, or the user's status ("loggedin", "loggedout",
// or the status word itself), as `sources` and their context tell them.
bool matchesIncludeTarget(const Json& target, const TargetingSources& sources);

}  // namespace app
