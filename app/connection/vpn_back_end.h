#pragma once

// The two ways this client runs its tunnel, as far as the VPN controller
// tells them apart: the privileged helper, or the packet-tunnel extension.
// The back end is fixed for the process (the extension when the bundle
// holds it), so the controller asks this once-made object instead of
// branching on which one it has. UI-free; UI thread only.

#include "foundation/json.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class VpnBackEnd {
public:
    virtual ~VpnBackEnd() = default;

    // True for the privileged helper.
    virtual bool isHelper() const = 0;
    // One call of the VPN channel without arguments; nothing for no answer.
    using ChannelCall = std::function<QCoro::Task<std::optional<Json>>(QString method)>;
    // The tunnel's state as the back end tells it through `call`; nothing
    // when it tells none, so that the caller's own view decides. The helper
    // is never asked (its state follows the controller's own calls); the
    // extension answers "get_status", where no answer or null means down
    // and a failed read or an answer of another kind tells nothing.
    virtual QCoro::Task<std::optional<bool>> readStatus(ChannelCall call) const = 0;
    // Whether a changed node selection is sent at once while the tunnel is
    // down, so that the back end always holds the server of the selection.
    virtual bool followsSelection() const = 0;
    // Whether traffic may go through the engine's local HTTP proxy.
    virtual bool offersProxy() const = 0;
    // The routing methods of whole-tunnel routing, in the order offered,
    // and the one that split routing uses.
    virtual QStringList globalMethods() const = 0;
    virtual QString splitMethod() const = 0;
    // The method of whole-tunnel routing without the proxy.
    virtual QString tunnelMethod() const = 0;
};

// The helper's back end when `helper`, else the packet-tunnel extension's.
std::unique_ptr<VpnBackEnd> makeVpnBackEnd(bool helper);

}  // namespace app
