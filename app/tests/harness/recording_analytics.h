/*
 * Stands in for an analytics client in tests: logged events go to the end of one public list, and
 * both queries walk that list afresh on each call, so their results follow logging order and keep
 * duplicates. Default parameters, user properties and the user id are dropped, so tests can't
 * check those here.
 */
#pragma once

#include "foundation/analytics_client.h"

#include <QStringList>

#include <utility>
#include <vector>

namespace app::testing {

// An analytics client that keeps every event.
class RecordingAnalytics final : public AnalyticsClient {
public:
    void logEvent(const QString& name, const Json& parameters) override { events.push_back({name, parameters}); }
    void setDefaultEventParameters(const Json&) override {}
    void setUserProperty(const QString&, const std::optional<QString>&) override {}
    void setUserId(const QString&) override {}

    QStringList names() const
    {
        QStringList list;
        for (const auto& event : events)
            list.append(event.first);
        return list;
    }
    // The parameters of every event of that name, oldest first.
    std::vector<Json> named(const QString& name) const
    {
        std::vector<Json> found;
        // A name that was not logged gives an empty list, so check the size before indexing.
        for (const auto& [event, parameters] : events)
            if (event == name)
                found.push_back(parameters);
        return found;
    }
    std::vector<std::pair<QString, Json>> events;
};

}  // namespace app::testing
