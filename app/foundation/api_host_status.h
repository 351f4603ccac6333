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

// Host discovery installs both: the status source and the host re-check
// (`recheckApiHosts`, silent off; `reset` puts the app back to its built-in
// id). Until then every host counts as chosen and official.
void setApiHostStatusSource(std::function<ApiHostStatus()> source);
ApiHostStatus apiHostStatus();
void setApiHostRecheck(std::function<void(bool reset)> recheck);
void recheckApiHosts(bool reset);

}  // namespace app
