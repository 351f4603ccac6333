#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// The host state that host discovery owns and the API client reads on every
// request: the current base host and its API mode, the hub hosts a reply
// must still come from, and the one-time preference for the message
// transport that the client's time-out handling sets. Runs on the UI thread.
class ApiHosts {
public:
    virtual ~ApiHosts() = default;

    virtual QString currentHost() const = 0;
    // "1" or "3" (the API version) for an HTTP host or none, "kiv" otherwise.
    virtual QString currentTransport() const = 0;
    virtual QStringList hubHosts() const = 0;
    virtual bool hostHealthy() const = 0;
    virtual bool preferMessageTransport() const = 0;
    virtual void setPreferMessageTransport() = 0;
    // The fastest message-transport host that answered a probe, if any.
    virtual std::optional<QString> fastestMessageHost() const = 0;
    virtual void setCurrentHost(const QString& host) = 0;
    // The API mode of `host`: the API version for an empty or "http" host, else "kiv".
    virtual QString transportFor(const QString& host) const = 0;
};

// Host state set by hand: what the client uses until discovery runs, and
// what tests arrange.
class StaticApiHosts final : public ApiHosts {
public:
    QString currentHost() const override { return currentHost_; }
    QString currentTransport() const override { return transportFor(currentHost_); }
    QStringList hubHosts() const override { return hubHosts_; }
    bool hostHealthy() const override { return hostHealthy_; }
    bool preferMessageTransport() const override { return preferMessageTransport_; }
    void setPreferMessageTransport() override { preferMessageTransport_ = true; }
    std::optional<QString> fastestMessageHost() const override { return fastestMessageHost_; }
    void setCurrentHost(const QString& host) override { currentHost_ = host; }
    QString transportFor(const QString& host) const override;

    void setHubHosts(QStringList hosts) { hubHosts_ = std::move(hosts); }
    void setHostHealthy(bool healthy) { hostHealthy_ = healthy; }
    void setFastestMessageHost(std::optional<QString> host) { fastestMessageHost_ = std::move(host); }
    // The configuration's "api_version"; "3" until set.
    void setApiVersion(QString version) { apiVersion_ = std::move(version); }

private:
    QString currentHost_;
    QStringList hubHosts_;
    bool hostHealthy_ = false;
    bool preferMessageTransport_ = false;
    std::optional<QString> fastestMessageHost_;
    QString apiVersion_ = QStringLiteral("3");
};

}  // namespace app
