#pragma once

#include "foundation/json.h"

#include <QString>

namespace app {

// The platform's key-value preferences store: values (texts, booleans,
// integers, lists of texts) by key, kept by the platform between runs.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    // Every key and value the platform holds, as one JSON object.
    virtual Json loadAll() = 0;
    virtual void set(const QString& key, const Json& value) = 0;
    virtual void remove(const QString& key) = 0;
};

}  // namespace app
