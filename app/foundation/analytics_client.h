#pragma once

#include "foundation/json.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace app {

// A refusal of the analytics client (a reserved or malformed name, a client
// that is not initialised, a failed write).
class AnalyticsClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The outside analytics facility as the app sees it. The client attaches its
// default event parameters to every event itself.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual void logEvent(const QString& name, const Json& parameters) = 0;
    // Merges into the default event parameters; a null value clears that default.
    virtual void setDefaultEventParameters(const Json& parameters) = 0;
    virtual void setUserProperty(const QString& name, const std::optional<QString>& value) = 0;
    virtual void setUserId(const QString& uid) = 0;
};

// The options of one build identity, chosen by bundle identifier.
struct AnalyticsClientOptions {
    QString bundleId;
    QString apiKey;
    QString appId;
    QString senderId;
    QString projectId;
    QString storageBucket;

    // The entry of `bundleId` in the provider configuration; the first entry
    // for an unknown identifier.
    static AnalyticsClientOptions forBundle(const QString& bundleId);
};

}  // namespace app
