/*
 * Keeps settings as JSON values in one of two maps, picked by whether a platform store was
 * obtained. With one, `cache_` mirrors it and a change reaches the platform before the cache.
 * Without one, `memory_` is the store itself and goes whole to the secure settings, if there are
 * any, after each change. The typed reads all go through getValue and the setters through
 * setValue. A store without a platform is empty until load has run, so load has to come before the
 * first read; it also signals readiness to the service locator.
 */
#include "foundation/settings_store.h"

#include "foundation/file_preferences_store.h"
#include "foundation/logging.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"

namespace app {

namespace {

constexpr auto persistedKey = "SharedPreferences";
constexpr auto listKey = "bookmarks";

}  // namespace

const std::array<const char*, 41>& SettingsStore::keptKeys()
{
    // A new setting that has to outlive removeUnlistedSettings must be added here, with the
    // array's size raised in both declarations. "bookmarks" is `listKey`: without its entry the
    // sweep would delete the saved list.
    static const std::array<const char*, 41> keys = {
        "version",
        "privacyPolicyAgreed",
        "batteryOptimisationShown",
        "tours",
        "appLaunchTime",
        "nextConfig",
        "storedNotifications",
        "foregroundLastRun",
        "backgroundLastRun",
        "fcmLastRun",
        "langCode",
        "countryCode",
        "ip_meta_cache",
        "globalMode",
        "proxyPreferred",
        "dnsMode",
        "guest",
        "isNewUser",
        "userNeverPurchased",
        "showSitesOnConnect",
        "sitesStayOpen",
        "host",
        "app",
        "homeNoticePopupCount",
        "planDiffPopupCount",
        "nodeDiffPopupCount",
        "tunUnavailablePopupCount",
        "dnsModePopupCount",
        "routeModePopupCount",
        "autoStartEnabled",
        "lastInterstitialAdOpened",
        "appInstallTime",
        "bookmarks",
        "splitModeFilter",
        "splitRouteRules",
        "resetChannel",
        "resetSource",
        "readInAppMsgMetaByUid",
        "share_poster_msg",
        "store_credit_poster_msg",
        "poster_sender_name",
    };
    return keys;
}

SettingsStore::SettingsStore(std::shared_ptr<PreferencesStore> platform, const std::shared_ptr<SecureSettings>& secure)
    : platform_(std::move(platform))
{
    if (secure)
        persisted_ = std::make_shared<const SecureSettings>(secure->under(SecureStorageOptions::defaults()));
    // The cache is filled here already, which is why load(true) does not read the platform store a
    // second time.
    if (platform_)
        cache_ = platform_->loadAll();
}

std::shared_ptr<PreferencesStore> SettingsStore::obtainPlatformStore()
{
    // Kept per path: the path is fixed for a process, except in tests, which
    // point the user's data folder somewhere new for each case.
    static std::shared_ptr<PreferencesStore> shared;
    static QString sharedPath;
    const QString path = FilePreferencesStore::defaultPath();
    // `sharedPath` changes only after a store was made. A failure leaves `shared` null, so the
    // next call tries again even for the same path.
    if (!shared || sharedPath != path) {
        try {
            shared = std::make_shared<FilePreferencesStore>(path);
            sharedPath = path;
        } catch (const std::exception& failure) {
            shared = nullptr;
            appLog(QStringLiteral("settings: no platform store: ") + QString::fromUtf8(failure.what()));
        }
    }
    return shared;
}

QCoro::Task<std::shared_ptr<SettingsStore>> SettingsStore::create(std::shared_ptr<SecureSettings> secure)
{
    auto store = std::make_shared<SettingsStore>(obtainPlatformStore(), secure);
    store->load(true);
    co_return store;
}

bool SettingsStore::containsKey(const QString& key) const
{
    return values().contains(key.toStdString());
}

// An absent key gives nothing, while a stored JSON null comes back as a value. The typed getters
// therefore throw for a null instead of treating it as absent.
std::optional<Json> SettingsStore::getValue(const QString& key) const
{
    const auto found = values().find(key.toStdString());
    if (found == values().end())
        return std::nullopt;
    return *found;
}

std::optional<QString> SettingsStore::getString(const QString& key) const
{
    const auto value = typedValue(key, &Json::is_string, "a text");
    return value ? std::optional<QString>(toQString(value->get<std::string>())) : std::nullopt;
}

std::optional<bool> SettingsStore::getBool(const QString& key) const
{
    const auto value = typedValue(key, &Json::is_boolean, "a boolean");
    return value ? std::optional<bool>(value->get<bool>()) : std::nullopt;
}

std::optional<qint64> SettingsStore::getInt(const QString& key) const
{
    // Accepts signed and unsigned integers; a number stored as floating point, such as 3.0, counts
    // as another type and throws.
    const auto value = typedValue(key, &Json::is_number_integer, "an integer");
    return value ? std::optional<qint64>(value->get<qint64>()) : std::nullopt;
}

// Absence is not an error and passes through as nothing; only a present value of the wrong type
// throws. If "guest" holds the text "yes", getBool throws "settings: guest holds string, not a
// boolean".
std::optional<Json> SettingsStore::typedValue(const QString& key, bool (Json::*isType)() const noexcept,
                                              const char* wanted) const
{
    auto value = getValue(key);
    if (value && !((*value).*isType)())
        throw SettingsTypeError("settings: " + key.toStdString() + " holds " + value->type_name() + ", not " + wanted);
    return value;
}

std::optional<QStringList> SettingsStore::getStringList(const QString& key)
{
    const auto value = getValue(key);
    if (!value)
        return std::nullopt;
    // Called only for its exception: the value is known not to be a list, so this line does not
    // return.
    if (!value->is_array())
        typedValue(key, &Json::is_array, "a list");
    // Elements that are not texts are converted once and kept converted.
    const QStringList texts = toStringList(*value);
    // Changes just the map in use, which is why this getter is not const. Nothing is written out
    // here; without a platform store the converted list is saved with the next change of any key.
    values()[key.toStdString()] = toJson(texts);
    return texts;
}

QSet<QString> SettingsStore::keys() const
{
    // A separate copy of the keys, so removeUnlistedSettings can remove entries while it walks the
    // set.
    QSet<QString> present;
    for (const auto& [key, value] : values().items())
        present.insert(toQString(key));
    return present;
}

bool SettingsStore::setString(const QString& key, const QString& value)
{
    return setValue(key, toJson(value));
}

bool SettingsStore::setBool(const QString& key, bool value)
{
    return setValue(key, value);
}

bool SettingsStore::setInt(const QString& key, qint64 value)
{
    return setValue(key, value);
}

bool SettingsStore::setStringList(const QStringList& list)
{
    return setValue(QString::fromLatin1(listKey), toJson(list));
}

bool SettingsStore::setValue(const QString& key, Json value)
{
    if (!platform_) {
        setValueInMemory(key, std::move(value));
        return true;
    }
    try {
        // The platform store goes first: if it throws, the cache keeps the old value and still
        // agrees with what was stored. The value is moved only afterwards, because this call still
        // needs it.
        platform_->set(key, value);
        cache_[key.toStdString()] = std::move(value);
        return true;
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("settings: cannot write ") + key + QStringLiteral(": ")
               + QString::fromUtf8(failure.what()));
        return false;
    }
}

bool SettingsStore::remove(const QString& key)
{
    if (!platform_) {
        memory_.erase(key.toStdString());
        persistMemory();
        return true;
    }
    try {
        // Same order as in setValue: a refused removal leaves the key readable from the cache.
        platform_->remove(key);
        cache_.erase(key.toStdString());
        return true;
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("settings: cannot remove ") + key + QStringLiteral(": ")
               + QString::fromUtf8(failure.what()));
        return false;
    }
}

void SettingsStore::setValueInMemory(const QString& key, Json value)
{
    memory_[key.toStdString()] = std::move(value);
    persistMemory();
}

// The persisted map is always read and written under the facility's default
// options: the app's own options name the app id, which is itself a setting
// inside this map, so a map written under them could not be found at the
// next start.
void SettingsStore::persistMemory() const
{
    if (persisted_)
        persisted_->write(QString::fromLatin1(persistedKey), toQString(memory_.dump()));
}

void SettingsStore::load(bool firstLoad)
{
    try {
        if (!platform_) {
            const auto persisted =
                persisted_ ? persisted_->readJson(QString::fromLatin1(persistedKey)) : std::optional<Json>();
            // Reached only when the read did not throw, so a failed read keeps the values held so
            // far. An absent map, or one that is not a JSON object, leaves an empty object, since
            // lookups by key need `memory_` to be an object.
            memory_ = Json::object();
            if (persisted && persisted->is_object())
                memory_ = *persisted;
        } else if (!firstLoad) {
            cache_ = platform_->loadAll();
        }
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("settings: load failed: ") + QString::fromUtf8(failure.what()));
    }
    // Runs after a failed load too, so that whoever waits for the store is not held up by it. The
    // two checks skip a store that is not registered yet and prevent a second signal on a reload.
    auto& locator = ServiceLocator::instance();
    if (locator.isRegistered<SettingsStore>() && !locator.isReadyNow<SettingsStore>())
        locator.signalReady<SettingsStore>();
}

void SettingsStore::removeUnlistedSettings()
{
    QSet<QString> kept;
    for (const char* key : keptKeys())
        kept.insert(QString::fromLatin1(key));
    // A key that cannot be removed is logged by remove and the sweep goes on with the next one.
    for (const QString& key : keys())
        if (!kept.contains(key))
            remove(key);
}

}  // namespace app
