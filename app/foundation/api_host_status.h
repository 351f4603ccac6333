#pragma once

#include <QString>

#include <functional>

namespace app {

// What every page frame shows of the API host: whether a working host has
// been chosen, the current host, and whether it is one of the official hosts.
struct ApiHostStatus {
    bool chosen = false;
    QString currentHost;
    bool official = true;
};

// What a page frame's host actions read and start, as the page's builder
// hands them on: the status, asked once when the frame is made, and the host
// re-check (silent off; `reset` puts the app back to its built-in id). An
// empty status counts every host as chosen and official, so the frame shows
// no host action.
struct ApiHostActions {
    std::function<ApiHostStatus()> status;
    std::function<void(bool reset)> recheck;
};

}  // namespace app
