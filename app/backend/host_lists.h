#pragma once

#include "backend/api_hosts.h"

#include <QStringList>

#include <memory>

namespace app {

// What the configuration changes in host discovery's state: the API version
// (from which the current transport follows) and the stored lists of hub
// hosts and fallback-document URLs. Host discovery implements it; the
// static form below serves the tests of the configuration. UI thread only.
class HostLists {
public:
    virtual ~HostLists() = default;

    // Sets the API version and recomputes the current transport.
    virtual void setApiVersion(const QString& version) = 0;
    virtual QStringList storedHubHosts() const = 0;
    virtual void setStoredHubHosts(const QStringList& hosts) = 0;
    virtual QStringList storedNeedleUrls() const = 0;
    virtual void setStoredNeedleUrls(const QStringList& urls) = 0;
    // Orders hosts by their last probe, the best first.
    virtual void sortHostsByProbe(QStringList& hosts) const = 0;
};

// The lists kept in memory over a `StaticApiHosts`; probes never ran, so
// sorting keeps the order.
class StaticHostLists final : public HostLists {
public:
    explicit StaticHostLists(std::shared_ptr<StaticApiHosts> hosts) : hosts_(std::move(hosts)) {}

    void setApiVersion(const QString& version) override { hosts_->setApiVersion(version); }
    QStringList storedHubHosts() const override { return hubHosts_; }
    void setStoredHubHosts(const QStringList& hosts) override { hubHosts_ = hosts; }
    QStringList storedNeedleUrls() const override { return needleUrls_; }
    void setStoredNeedleUrls(const QStringList& urls) override { needleUrls_ = urls; }
    void sortHostsByProbe(QStringList&) const override {}

private:
    std::shared_ptr<StaticApiHosts> hosts_;
    QStringList hubHosts_;
    QStringList needleUrls_;
};

}  // namespace app
