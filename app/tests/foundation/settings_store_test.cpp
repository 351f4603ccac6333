/*
 * Checks a typed key/value settings store over two backings: a preferences file, or one map kept
 * enciphered in the keychain when no platform store is passed. The parameterised suite runs
 * against both, and shows persistence by opening a second store on the same backing and reading
 * there what the first one wrote. The remaining tests pin what belongs to a single backing, such
 * as list conversion, the name of the keychain entry and what the flag of load changes.
 */
#include "foundation/settings_store.h"

#include "foundation/file_preferences_store.h"
#include "foundation/secure_settings.h"

#include "harness/app_test_fixture.h"

namespace app::testing {
namespace {

// Every behaviour holds for both kinds of store: over the platform
// preferences file, and in memory with the map persisted to the keychain.
class SettingsStoreTest : public AppTestFixture, public ::testing::WithParamInterface<bool> {
protected:
    bool withPlatformStore() const { return GetParam(); }

    // Builds a new store on each call over the same file path or the same secure_, so a second
    // call sees only what an earlier store persisted, not what it held in memory. With the
    // parameter false, platform stays null and selects the keychain map.
    std::shared_ptr<SettingsStore> openStore()
    {
        std::shared_ptr<PreferencesStore> platform;
        if (withPlatformStore())
            platform = std::make_shared<FilePreferencesStore>(rootPath(QStringLiteral("preferences.json")));
        auto store = std::make_shared<SettingsStore>(platform, secure_);
        store->load(true);
        return store;
    }
};

TEST_P(SettingsStoreTest, StartUpSweepKeepsExactlyTheFortyOneKeys)
{
    auto store = openStore();
    for (const char* key : SettingsStore::keptKeys())
        store->setString(QString::fromLatin1(key), QStringLiteral("kept"));
    // Keys have to match exactly: langcode differs only in case from the langCode key used further
    // down, and the sweep must still drop it.
    const QStringList unlisted = {QStringLiteral("hideRouteModeTip"), QStringLiteral("legacyToken"),
                                  QStringLiteral("Version"), QStringLiteral("langcode"), QString()};
    for (const QString& key : unlisted)
        store->setBool(key, true);

    store->removeUnlistedSettings();

    QSet<QString> expected;
    for (const char* key : SettingsStore::keptKeys())
        expected.insert(QString::fromLatin1(key));
    // The set drops duplicates, so this counts distinct keys: a list of 41 entries with one
    // repeated would give 40.
    EXPECT_EQ(expected.size(), 41);
    EXPECT_EQ(store->keys(), expected);
    EXPECT_EQ(openStore()->keys(), expected) << "the sweep must reach the persisted store";
}

TEST_P(SettingsStoreTest, TypedValuesSurviveAReopen)
{
    auto store = openStore();
    store->setString(QStringLiteral("langCode"), QStringLiteral("zh_hans"));
    // A stored false must stay distinct from an absent key, which is why containsKey is checked
    // for it after the reopen.
    store->setBool(QStringLiteral("privacyPolicyAgreed"), false);
    store->setInt(QStringLiteral("homeNoticePopupCount"), 3);
    // No key is passed: the list lands under bookmarks, where it is read back below.
    store->setStringList({QStringLiteral("https://a.example"), QStringLiteral("b")});
    store->setString(QStringLiteral("host"), QString());

    auto reopened = openStore();
    EXPECT_EQ(reopened->getString(QStringLiteral("langCode")), QStringLiteral("zh_hans"));
    EXPECT_EQ(reopened->getBool(QStringLiteral("privacyPolicyAgreed")), false);
    EXPECT_EQ(reopened->getInt(QStringLiteral("homeNoticePopupCount")), 3);
    EXPECT_EQ(reopened->getStringList(QStringLiteral("bookmarks")),
              (QStringList{QStringLiteral("https://a.example"), QStringLiteral("b")}));
    EXPECT_TRUE(reopened->containsKey(QStringLiteral("privacyPolicyAgreed")));
    EXPECT_TRUE(reopened->containsKey(QStringLiteral("host")));
    EXPECT_FALSE(reopened->containsKey(QStringLiteral("app")));
    // An absent key reads as nullopt; it neither throws nor yields a default.
    EXPECT_EQ(reopened->getString(QStringLiteral("app")), std::nullopt);

    reopened->remove(QStringLiteral("langCode"));
    EXPECT_FALSE(openStore()->containsKey(QStringLiteral("langCode")));
}

// A value of another type throws, where an absent key would give nullopt, so a caller can tell a
// wrong type from a missing setting.
TEST_P(SettingsStoreTest, ReadingAnotherTypeIsATypeError)
{
    auto store = openStore();
    store->setBool(QStringLiteral("guest"), true);
    EXPECT_THROW(store->getString(QStringLiteral("guest")), SettingsTypeError);
    EXPECT_THROW(store->getInt(QStringLiteral("guest")), SettingsTypeError);
    EXPECT_THROW(store->getStringList(QStringLiteral("guest")), SettingsTypeError);
}

INSTANTIATE_TEST_SUITE_P(StoreKinds, SettingsStoreTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PlatformStore" : "KeychainFallback"; });

class SettingsStoreDetailsTest : public AppTestFixture {};

TEST_F(SettingsStoreDetailsTest, ListElementsThatAreNotTextsAreConvertedAndKeptConverted)
{
    const QString path = rootPath(QStringLiteral("preferences.json"));
    FilePreferencesStore(path).set(QStringLiteral("bookmarks"), Json::array({"a", 1, true}));
    // Built after the write above, because the store fills its cache from the file on construction
    // and load is not called here.
    SettingsStore store(std::make_shared<FilePreferencesStore>(path));
    EXPECT_EQ(store.getStringList(QStringLiteral("bookmarks")),
              (QStringList{QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("true")}));
    // Has to follow getStringList: that call turns 1 into "1" and true into "true" and puts the
    // converted array back in place of the mixed one.
    EXPECT_EQ(store.getValue(QStringLiteral("bookmarks")), Json::array({"a", "1", "true"}));
}

TEST_F(SettingsStoreDetailsTest, FallbackPersistsTheWholeMapEncipheredUnderSharedPreferences)
{
    SettingsStore store(nullptr, secure_);
    store.setString(QStringLiteral("countryCode"), QStringLiteral("_jp"));
    store.setBool(QStringLiteral("guest"), true);

    const auto raw =
        keychain_->stored(SecureStorageOptions::defaults().accountName, QStringLiteral("SharedPreferences"));
    ASSERT_TRUE(raw);
    // The key names are enciphered too, not just the values.
    EXPECT_FALSE(QString::fromStdString(*raw).contains(QStringLiteral("countryCode")));
    EXPECT_EQ(secure_->under(SecureStorageOptions::defaults()).readJson(QStringLiteral("SharedPreferences")),
              (Json{{"countryCode", "_jp"}, {"guest", true}}));
}

TEST_F(SettingsStoreDetailsTest, FallbackMapIsFoundAgainOnceTheAppsOptionsAreRegistered)
{
    // The map is written before the options change and read after it, so this fails if the
    // fallback looks only under the options currently registered.
    SettingsStore(nullptr, secure_).setString(QStringLiteral("app"), QStringLiteral("brask"));
    secure_->useOptions(SecureStorageOptions::forApp(QStringLiteral("brask")));
    SettingsStore reloaded(nullptr, secure_);
    reloaded.load(false);
    EXPECT_EQ(reloaded.getString(QStringLiteral("app")), QStringLiteral("brask"));
}

TEST_F(SettingsStoreDetailsTest, AnUnreadablePersistedMapLeavesTheStoreEmpty)
{
    keychain_->store(SecureStorageOptions::defaults().accountName, QStringLiteral("SharedPreferences"), "garbage");
    SettingsStore store(nullptr, secure_);
    // A map that cannot be read counts as no settings at all: load must not throw here.
    store.load(true);
    EXPECT_TRUE(store.keys().isEmpty());
}

TEST_F(SettingsStoreDetailsTest, LoadSignalsReadinessOfTheRegisteredStore)
{
    auto& locator = ServiceLocator::instance();
    locator.registerAsync<SettingsStore>([this] { return SettingsStore::create(secure_); }, {}, true);
    run(locator.isReady<SettingsStore>());
    EXPECT_TRUE(locator.isReadyNow<SettingsStore>());
}

TEST_F(SettingsStoreDetailsTest, ReloadPicksUpChangesMadeOutsideTheStore)
{
    const QString path = rootPath(QStringLiteral("preferences.json"));
    SettingsStore store(std::make_shared<FilePreferencesStore>(path));
    // A second store object writes the file behind the first one's back, after the first has
    // already filled its cache.
    FilePreferencesStore(path).set(QStringLiteral("dnsMode"), "tunnel");
    store.load(true);
    EXPECT_FALSE(store.containsKey(QStringLiteral("dnsMode"))) << "a first load keeps the cache it started with";
    // With false the cache is replaced by what the file holds now.
    store.load(false);
    EXPECT_EQ(store.getString(QStringLiteral("dnsMode")), QStringLiteral("tunnel"));
}

}  // namespace
}  // namespace app::testing
