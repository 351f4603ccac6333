#pragma once

#include "foundation/preferences_store.h"

namespace app {

class PreferencesStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The preferences store of this platform: one JSON document, rewritten
// atomically on every change so that a crash leaves the old or the new file.
class FilePreferencesStore final : public PreferencesStore {
public:
    // Throws PreferencesStoreError when the folder of `path` cannot be made.
    explicit FilePreferencesStore(QString path);

    Json loadAll() override;
    void set(const QString& key, const Json& value) override;
    void remove(const QString& key) override;

    // "preferences.json" in the application-support directory.
    static QString defaultPath();

private:
    void save();

    QString path_;
    Json values_ = Json::object();
};

}  // namespace app
