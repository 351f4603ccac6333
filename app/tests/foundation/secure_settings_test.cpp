/*
 * Checks that settings are encrypted on their way into the keychain and decrypted on their way
 * out, and how damaged values and keychain failures appear to callers. Most tests write through
 * secure_ and look at the raw entry through keychain_, which sits beneath it. A missing value
 * reads as nullopt, while a stored value that cannot be deciphered reads as empty text, and the
 * tests keep the two apart. Others cover retries, replacement without a gap, and the account name
 * that separates one app's values from another's.
 */
#include "foundation/secure_settings.h"

#include "harness/app_test_fixture.h"

#include <QHash>

namespace app::testing {
namespace {

using Failure = FakeSecureStorage::Failure;

class SecureSettingsTest : public AppTestFixture {
protected:
    // Reads beneath the encryption, under whichever account secure_ uses at the time of the call;
    // nullopt means the key is not in the keychain.
    std::optional<std::string> storedRaw(const QString& key) const
    {
        return keychain_->stored(secure_->options().accountName, key);
    }
};

TEST_F(SecureSettingsTest, ValuesRoundTripThroughTheKeychain)
{
    // Covers empty text, text outside ASCII, JSON, a value of many blocks, and 16 characters that
    // exactly fill one cipher block and so leave no room in it for padding.
    const QStringList values = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("布拉斯克 加速器 ✓"),
        QStringLiteral("{\"user\":{\"uid\":7}}"),
        QString(1000, QLatin1Char('x')),
        QString(16, QLatin1Char('y')),
    };
    for (const QString& value : values) {
        SCOPED_TRACE(value.left(40).toStdString());
        ASSERT_TRUE(secure_->write(QStringLiteral("user"), value));
        // The same key is reused, so each pass also shows that a write overwrites the earlier
        // value. For empty text the result must hold a value, as nullopt would not compare equal.
        EXPECT_EQ(secure_->read(QStringLiteral("user")), value);
    }
}

TEST_F(SecureSettingsTest, StoredFormIsBase64IvThenCipherTextAndNeverRepeats)
{
    ASSERT_TRUE(secure_->write(QStringLiteral("hostList"), QStringLiteral("a.example")));
    const QString first = QString::fromStdString(*storedRaw(QStringLiteral("hostList")));
    ASSERT_TRUE(secure_->write(QStringLiteral("hostList"), QStringLiteral("a.example")));
    const QString second = QString::fromStdString(*storedRaw(QStringLiteral("hostList")));

    // The 16 bytes of the IV take 24 base64 characters: five groups of three bytes, then one byte
    // left over, which gives the "==" ending. The cipher text therefore starts at position 24.
    EXPECT_TRUE(first.left(24).endsWith(QStringLiteral("==")));
    EXPECT_EQ(QByteArray::fromBase64(first.left(24).toLatin1()).size(), 16);
    // One padded block of cipher text, in base64.
    EXPECT_EQ(QByteArray::fromBase64(first.mid(24).toLatin1()).size(), 16);
    // The same text was written twice under the same key, so the difference comes from a fresh IV
    // for each write.
    EXPECT_NE(first, second);
    EXPECT_FALSE(first.contains(QStringLiteral("a.example")));
}

TEST_F(SecureSettingsTest, EmptyTextIsOnePaddingBlock)
{
    const QString stored = encryptSetting(QString());
    // Skips the 24 characters of the IV. Even with nothing to encrypt, a full 16-byte block of
    // padding is stored.
    EXPECT_EQ(QByteArray::fromBase64(stored.mid(24).toLatin1()).size(), 16);
    EXPECT_EQ(decryptSetting(stored), QString());
}

TEST_F(SecureSettingsTest, StoredTextsThatCannotBeDecipheredReadAsEmpty)
{
    const QByteArray key(32, 'k');
    // A fixed key and IV make the result of each case the same on every run; with random ones, a
    // wrong key could now and then yield padding that looks valid.
    const QByteArray iv(16, 'i');
    const SettingsCipher cipher(key);
    const QString good = cipher.encrypt(QStringLiteral("secret value"), iv);
    // Shows that the unaltered text deciphers, so the empty results below come from the change
    // made in each case.
    ASSERT_EQ(cipher.decrypt(good), QStringLiteral("secret value"));

    QString otherIv = good;
    // Swaps just the first 24 characters, leaving the cipher text as it was.
    otherIv.replace(0, 24, QString::fromLatin1(QByteArray(16, 'j').toBase64()));
    // Each case alters one thing, either the stored text or the key. In the block-size case the
    // four characters after the IV decode to three bytes, which cannot be a 16-byte block. The
    // last case passes 16 key bytes where the working key has 32.
    const struct {
        const char* name;
        QString stored;
        QByteArray key;
    } cases[] = {
        {"shorter than the IV", QStringLiteral("c2hvcnQ="), key},
        {"invalid base64", QStringLiteral("!!!!!!!!!!!!!!!!!!!!!!==AAAA"), key},
        {"cipher text not whole blocks", good.left(24) + QStringLiteral("AAAA"), key},
        {"wrong key", good, QByteArray(32, 'w')},
        {"wrong IV", otherIv, key},
        {"bad key length", good, QByteArray(16, 'k')},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(SettingsCipher(testCase.key).decrypt(testCase.stored), QString());
    }
}

TEST_F(SecureSettingsTest, AnUndecipherableStoredValueReadsAsEmptyTextAndJsonAsNothing)
{
    // Stored directly, past the encryption, so the entry exists but is not in the expected form.
    // It reads as empty text, not as a missing key.
    keychain_->store(secure_->options().accountName, QStringLiteral("serverConfig"), "broken");
    EXPECT_EQ(secure_->read(QStringLiteral("serverConfig")), QString());
    EXPECT_EQ(secure_->readJson(QStringLiteral("serverConfig")), std::nullopt);
}

TEST_F(SecureSettingsTest, WritingNothingDeletesTheKey)
{
    ASSERT_TRUE(secure_->write(QStringLiteral("password"), QStringLiteral("pw")));
    // nullopt removes the entry, unlike empty text, which is kept as an encrypted value.
    ASSERT_TRUE(secure_->write(QStringLiteral("password"), std::nullopt));
    EXPECT_EQ(storedRaw(QStringLiteral("password")), std::nullopt);
    EXPECT_EQ(secure_->read(QStringLiteral("password")), std::nullopt);
}

// A keychain that notes, after each of its operations, whether the watched
// key holds a value: what any other reader would find at that moment.
class WatchedKeychain final : public SecureStorage {
public:
    explicit WatchedKeychain(QString key) : key_(std::move(key)) {}
    std::optional<std::string> read(const QString& account, const QString& key) override
    {
        // Account and key are joined as "account/key", so equal keys under different accounts stay
        // apart.
        const auto found = values_.constFind(account + QLatin1Char('/') + key);
        return found == values_.constEnd() ? std::nullopt : std::optional<std::string>(*found);
    }
    void write(const QString& account, const QString& key, const std::string& value) override
    {
        values_.insert(account + QLatin1Char('/') + key, value);
        note(account);
    }
    void remove(const QString& account, const QString& key) override
    {
        values_.remove(account + QLatin1Char('/') + key);
        note(account);
    }
    // Grows by one entry for each write or remove. Reads add nothing, and must not, since note
    // itself calls read.
    QList<bool> held;

private:
    // Looks up the watched key in the account just changed, whichever key the operation touched.
    void note(const QString& account) { held.append(read(account, key_).has_value()); }
    QString key_;
    QHash<QString, std::string> values_;
};

TEST_F(SecureSettingsTest, AnotherValueReplacesTheStoredOneInOneStep)
{
    auto watched = std::make_shared<WatchedKeychain>(QStringLiteral("user"));
    const SecureSettings secure(watched);
    ASSERT_TRUE(secure.write(QStringLiteral("user"), QStringLiteral("{\"token\":\"a\"}")));
    // Replacing by a remove followed by a write would record false between the two; a single
    // overwrite records true alone.
    ASSERT_TRUE(secure.write(QStringLiteral("user"), QStringLiteral("{\"token\":\"b\"}")));
    EXPECT_EQ(secure.read(QStringLiteral("user")), QStringLiteral("{\"token\":\"b\"}"));
    EXPECT_FALSE(watched->held.contains(false)) << "the stored session was missing between two steps";
}

TEST_F(SecureSettingsTest, ReadJsonDecodesTheValue)
{
    ASSERT_TRUE(secure_->write(QStringLiteral("node"), QStringLiteral("{\"region\":\"jp\",\"n\":[1,2]}")));
    EXPECT_EQ(secure_->readJson(QStringLiteral("node")), (Json{{"region", "jp"}, {"n", {1, 2}}}));
}

TEST_F(SecureSettingsTest, OnlyAccessDeniedFailuresAreRetriedAtMostFiveTimes)
{
    // One first attempt plus at most five retries makes six. After five refusals the sixth attempt
    // succeeds; a sixth refusal ends the read. Any other failure stops at once, even when it
    // follows a refusal, hence one and two attempts in the last cases.
    const struct {
        const char* name;
        std::vector<Failure> failures;
        bool succeeds;
        int readAttempts;
    } cases[] = {
        {"no failure", {}, true, 1},
        {"one refusal", {Failure::AccessDenied}, true, 2},
        {"five refusals", std::vector<Failure>(5, Failure::AccessDenied), true, 6},
        {"six refusals", std::vector<Failure>(6, Failure::AccessDenied), false, 6},
        {"another failure", {Failure::Other}, false, 1},
        {"a refusal, then another failure", {Failure::AccessDenied, Failure::Other}, false, 2},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        keychain_->store(secure_->options().accountName, QStringLiteral("lastOid"),
                         encryptSetting(QStringLiteral("42")).toStdString());
        // Taken after the value is stored, so the difference below counts just the attempts of the
        // read.
        const int before = keychain_->operations();
        for (Failure failure : testCase.failures)
            keychain_->failNext({failure});
        const auto read = secure_->read(QStringLiteral("lastOid"));
        EXPECT_EQ(read.has_value(), testCase.succeeds);
        EXPECT_EQ(keychain_->operations() - before, testCase.readAttempts);

        // The read has used up the queued failures, so they are queued again to put the write
        // through the same sequence.
        for (Failure failure : testCase.failures)
            keychain_->failNext({failure});
        EXPECT_EQ(secure_->write(QStringLiteral("lastOid"), QStringLiteral("43")), testCase.succeeds);
    }
}

TEST_F(SecureSettingsTest, OptionsNameTheAppsKeychainAccount)
{
    EXPECT_EQ(SecureStorageOptions::forApp(QStringLiteral("brask")).accountName,
              QStringLiteral("brask_app_config_service"));
    EXPECT_EQ(secure_->options().accountName, SecureStorageOptions::defaults().accountName);
    ASSERT_TRUE(secure_->write(QStringLiteral("lastOid"), QStringLiteral("42")));
    // Switches the account for later calls without moving what is stored: "42" stays under the
    // default account.
    secure_->useOptions(SecureStorageOptions::forApp(QStringLiteral("kiv")));
    EXPECT_EQ(secure_->options().accountName, QStringLiteral("kiv_app_config_service"));
    EXPECT_FALSE(secure_->options().synchronizable);
    EXPECT_EQ(secure_->read(QStringLiteral("lastOid")), std::nullopt) << "each account keeps its own values";
    // under gives access with other options while secure_ keeps its own, which is how the value
    // left in the default account is still found.
    EXPECT_EQ(secure_->under(SecureStorageOptions::defaults()).read(QStringLiteral("lastOid")), QStringLiteral("42"));
}

}  // namespace
}  // namespace app::testing
