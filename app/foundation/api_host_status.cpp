/*
 * Holds two process-wide callbacks, one reporting the API host's state and one starting a host
 * re-check, so other code can call both before anything has installed them.
 */
#include "foundation/api_host_status.h"

#include "foundation/logging.h"

namespace app {

namespace {

std::function<ApiHostStatus()>& statusSource()
{
    static std::function<ApiHostStatus()> source;
    return source;
}

std::function<void(bool)>& recheck()
{
    static std::function<void(bool)> installed;
    return installed;
}

}  // namespace

void setApiHostStatusSource(std::function<ApiHostStatus()> source)
{
    statusSource() = std::move(source);
}

ApiHostStatus apiHostStatus()
{
    // Without a source the answer is a chosen, official host with an empty name.
    if (!statusSource())
        return {true, QString(), true};
    return statusSource()();
}

void setApiHostRecheck(std::function<void(bool reset)> next)
{
    recheck() = std::move(next);
}

void recheckApiHosts(bool reset)
{
    if (!recheck()) {
        appLog(QStringLiteral("api host re-check: host discovery is not installed"));
        return;
    }
    recheck()(reset);
}

}  // namespace app
