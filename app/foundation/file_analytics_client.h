#pragma once

#include "foundation/analytics_client.h"
#include "foundation/clock.h"

namespace app {

// The analytics client of this platform: it validates names as the outside
// client does and appends each event, with the default parameters, user id and
// user properties in force, as one JSON line to a local file. Nothing leaves
// the machine. Each line carries the time of `clock`.
class FileAnalyticsClient final : public AnalyticsClient {
public:
    FileAnalyticsClient(AnalyticsClientOptions options, QString path, const Clock* clock = &systemClock());

    void logEvent(const QString& name, const Json& parameters) override;
    void setDefaultEventParameters(const Json& parameters) override;
    void setUserProperty(const QString& name, const std::optional<QString>& value) override;
    void setUserId(const QString& uid) override;

    // "analytics_events.jsonl" in the application-support directory.
    static QString defaultPath();

    // Names the client keeps for itself; events under them are refused.
    static bool isReservedEventName(const QString& name);

private:
    void append(const Json& line);

    AnalyticsClientOptions options_;
    QString path_;
    const Clock* clock_;
    Json defaults_ = Json::object();
    Json userProperties_ = Json::object();
    std::optional<QString> userId_;
};

}  // namespace app
