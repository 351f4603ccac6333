#pragma once

#include "foundation/json.h"
#include "foundation/preferences_store.h"

#include <QSet>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

namespace app {

class SecureSettings;

// A read of a key that holds a value of another type.
class SettingsTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The app's one store of plain (not secret) settings. With the platform
// preferences store it caches every value and writes each change through;
// without one it keeps the values in memory and persists the whole map,
// enciphered, under the secure key "SharedPreferences" of the secure settings
// it was made with (none: the map lasts as long as the store).
class SettingsStore {
public:
    // The keys that survive the start-up sweep; every other key is deleted.
    static const std::array<const char*, 41>& keptKeys();

    explicit SettingsStore(std::shared_ptr<PreferencesStore> platform,
                           const std::shared_ptr<SecureSettings>& secure = nullptr);

    // The service factory: obtains the platform store (none when that fails),
    // makes the store over `secure` and loads it as the first load.
    static QCoro::Task<std::shared_ptr<SettingsStore>> create(std::shared_ptr<SecureSettings> secure);

    // The platform store of this process, obtained once; a failed attempt is
    // forgotten so that the next caller tries again.
    static std::shared_ptr<PreferencesStore> obtainPlatformStore();

    bool hasPlatformStore() const { return bool(platform_); }

    bool containsKey(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key);
    // The raw value (any JSON type), for callers that store maps as JSON values.
    std::optional<Json> getValue(const QString& key) const;
    QSet<QString> keys() const;

    // Each write reports false (and logs) when the platform store refused it.
    bool setString(const QString& key, const QString& value);
    bool setBool(const QString& key, bool value);
    bool setInt(const QString& key, qint64 value);
    // Lists of texts are kept only under "bookmarks"; the list goes there.
    bool setStringList(const QStringList& list);
    bool remove(const QString& key);

    // Without a platform store: reads the persisted map with the options in
    // force now. With one: reloads the cache unless this is the first load.
    // Then signals the store's readiness to the service locator once.
    void load(bool firstLoad);

    // The start-up sweep: removes every key outside the kept keys.
    void removeUnlistedSettings();

private:
    const Json& values() const { return platform_ ? cache_ : memory_; }
    Json& values() { return platform_ ? cache_ : memory_; }
    // The value of `key` when it has the type `isType` tests; throws
    // SettingsTypeError for a value of another type.
    std::optional<Json> typedValue(const QString& key, bool (Json::*isType)() const noexcept, const char* wanted) const;
    bool setValue(const QString& key, Json value);
    void setValueInMemory(const QString& key, Json value);
    void persistMemory() const;

    std::shared_ptr<PreferencesStore> platform_;
    std::shared_ptr<const SecureSettings> persisted_;
    Json cache_ = Json::object();
    Json memory_ = Json::object();
};

}  // namespace app
