#pragma once

#include "connection/vpn_controller.h"

namespace app {

// What tests read and drive of a VPN controller beyond what pages use: the
// last arguments of each channel call, the locks, the controller's parts
// and the steps that pages only reach through other operations.
class VpnControllerTestPeer {
public:
    explicit VpnControllerTestPeer(VpnController& vpn) : vpn_(vpn) {}

    const Json& hiveArgs() const { return vpn_.hiveArgs_; }
    QString tlsMode() const { return vpn_.tlsMode_; }
    std::optional<QString> lastErrorCode() const { return vpn_.lastErrorCode_; }
    bool reapplyPending() const { return vpn_.reapplyPending_; }
    QString currentServerKey() const { return vpn_.currentServerKey(); }
    AsyncLock& channelLock() { return vpn_.channelLock_; }
    AsyncLock& routingLock() { return vpn_.routingLock_; }

    RoutingChoices& routing() { return vpn_.routing_; }
    QCoro::Task<> pushRoutingRules() { return vpn_.pushRoutingRules(); }

    InternetTest& internetTest() { return vpn_.internetTest_; }
    QCoro::Task<> runInternetTest(bool force = false) { return vpn_.internetTest_.run(force); }
    void setInternetState(int state) { vpn_.setInternetState(state); }

private:
    VpnController& vpn_;
};

}  // namespace app
