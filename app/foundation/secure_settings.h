#pragma once

#include "foundation/json.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace app {

class SecureStorage;

// How the app's values sit in the keychain: under the account (service) name
// of the app id, readable after the first unlock on this device only, never
// synchronised to other devices.
struct SecureStorageOptions {
    QString accountName;
    QString accessibility = QStringLiteral("first_unlock_this_device");
    bool synchronizable = false;

    // The facility's own defaults, in force before the app's options are.
    static SecureStorageOptions defaults();
    // The app's options for `appId`: the account "<appId>_app_config_service".
    static SecureStorageOptions forApp(const QString& appId);
};

// AES-256 in counter mode over PKCS7-padded UTF-8, with a fresh 16-byte IV per
// value; the stored form is base64(IV) followed by base64(cipher text).
class SettingsCipher {
public:
    explicit SettingsCipher(QByteArray key);

    // The cipher under the key of the provider configuration.
    static const SettingsCipher& builtIn();

    // The stored form, or the empty text when enciphering fails.
    QString encrypt(const QString& text) const;
    QString encrypt(const QString& text, const QByteArray& iv) const;
    // The plain text, or the empty text when the stored form cannot be
    // deciphered (too short, bad base64, bad padding, not UTF-8).
    QString decrypt(const QString& stored) const;

private:
    QByteArray key_;
};

// The bytes of a stored form under `key` (PKCS7 padding removed when
// `pkcs7`, else deciphered as a stream); nothing when the form is shorter
// than the IV's 24 characters, not base64, or badly padded.
std::optional<QByteArray> decipherStoredForm(const QByteArray& key, const QString& stored, bool pkcs7);

QString encryptSetting(const QString& text);
QString decryptSetting(const QString& stored);

inline constexpr int secureRetries = 5;

// The app's values in the keychain: each value enciphered with the built-in
// cipher and kept in `storage` under the account of the options in force, a
// refused file-system access retried up to `retries` more times. The
// program's entry makes one for its run and hands it to what keeps values
// there; tests make their own over their keychain.
class SecureSettings {
public:
    explicit SecureSettings(std::shared_ptr<SecureStorage> storage,
                            SecureStorageOptions options = SecureStorageOptions::defaults(),
                            int retries = secureRetries);

    // Stores `value` enciphered under `key`, nothing deleting the key; any
    // failure but a refused access gives false at once.
    bool write(const QString& key, const std::optional<QString>& value) const;
    // The deciphered value under `key`: nothing when none is stored or the
    // storage failed, the empty text when the stored value cannot be
    // deciphered.
    std::optional<QString> read(const QString& key) const;
    // `read` decoded as JSON; nothing on any failure.
    std::optional<Json> readJson(const QString& key) const;
    // Deletes `key`, without retries; false when the storage failed.
    bool remove(const QString& key) const;

    // The options the values are kept under.
    const SecureStorageOptions& options() const { return options_; }
    // Keeps the values under `options` from now on: the app's once its id is
    // known, another app's while a source switch tries it.
    void useOptions(SecureStorageOptions options);
    // The same storage and retries under `options`, these left as they are.
    SecureSettings under(SecureStorageOptions options) const;

private:
    std::shared_ptr<SecureStorage> storage_;
    SecureStorageOptions options_;
    int retries_;
};

}  // namespace app
