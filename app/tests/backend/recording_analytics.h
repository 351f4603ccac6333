#pragma once

#include "foundation/analytics_service.h"

#include <utility>
#include <vector>

namespace app::testing {

// An analytics client that keeps every event it is given, in order.
class RecordingAnalyticsClient final : public AnalyticsClient {
public:
    void logEvent(const QString& name, const Json& parameters) override { events.push_back({name, parameters}); }
    void setDefaultEventParameters(const Json&) override {}
    void setUserProperty(const QString&, const std::optional<QString>&) override {}
    void setUserId(const QString&) override {}

    std::vector<std::pair<QString, Json>> events;
};

}  // namespace app::testing
