#pragma once

#include "foundation/analytics_client.h"

#include <QStringList>

namespace app::testing {

// An analytics client that keeps the names of the events it was given.
class RecordingAnalyticsClient final : public AnalyticsClient {
public:
    void logEvent(const QString& name, const Json&) override { events.append(name); }
    void setDefaultEventParameters(const Json&) override {}
    void setUserProperty(const QString&, const std::optional<QString>&) override {}
    void setUserId(const QString&) override {}

    QStringList events;
};

}  // namespace app::testing
