#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace app {

// What the account model starts in subsystems that later join the library
// (nodes, content, rewards, store, tours). Each is optional: an unset hook
// does nothing, so the account works before its neighbours exist.
struct AccountHooks {
    // Reloads the node list; with `reprobeSelection` the selected node is
    // probed again. Resolves when the list is loaded.
    std::function<QCoro::Task<>(bool reprobeSelection)> reloadNodeList;
    // Clears the node selection.
    std::function<QCoro::Task<>()> clearNodeSelection;
    // With no node selected and no node test running, selects among the
    // first region of the "free" nodes; resolves once that selection ended.
    std::function<QCoro::Task<>()> pickFirstFreeRegion;
    // Fetches the in-app messages of the current user.
    std::function<void()> fetchInAppMessages;
    // Prepares the web contents of the current language.
    std::function<void()> prefetchContents;
    // Asks the daily check-in status of the signed-in user.
    std::function<void()> refreshCheckinStatus;
    // Empties the plan store's lists and their fetch stamps.
    std::function<void()> resetPlanStore;
    // Re-applies the remotely configured menus.
    std::function<void()> applyRemoteMenus;
    // Starts the guided tour of a page ("home", "account", ...), once.
    std::function<void(const QString& page)> startPageTour;
    // After an account deletion has returned home: a self-update check that
    // was under way when the account went starts afresh.
    std::function<void()> recheckUpdateAfterDeletion;
};

// Runs `hook` when it is set.
template <typename Hook, typename... Args>
void runHook(const Hook& hook, Args&&... args)
{
    if (hook)
        hook(std::forward<Args>(args)...);
}

}  // namespace app
