/*
 * Keeps texts enciphered in a secure storage. On a write the text is padded, run through
 * AES-256-CTR under a new random IV and handed to the storage as base64; a read goes back the same
 * way and checks the form at each stage. The cipher functions report failure through empty
 * results, while the storage reports it by throwing, which SecureSettings turns into false or
 * nothing for its callers. The account name of the options in force decides where a value is
 * looked up, so the right options must be set before the values kept under them are used.
 */
#include "foundation/secure_settings.h"

#include "app_config.h"
#include "foundation/digest.h"
#include "foundation/secure_storage.h"

#include <QStringDecoder>
#include <openssl/evp.h>

#include <memory>

namespace app {

namespace {

// The AES block size, which is also the IV length in counter mode and the unit that the padding
// fills up.
constexpr int blockSize = 16;
// Base64 turns 16 bytes into 24 characters, the closing "==" included, so a stored form can be
// split at this fixed position without a separator.
constexpr int ivBase64Length = 24;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One pass of AES-256-CTR; counter mode enciphers and deciphers alike.
std::optional<QByteArray> runCtr(const QByteArray& key, const QByteArray& iv, const QByteArray& input)
{
    if (key.size() != 32 || iv.size() != blockSize)
        return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        return std::nullopt;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, keyBytes, ivBytes) != 1)
        return std::nullopt;
    // Counter mode gives as many bytes as it takes. The spare block covers the general output
    // bound of an EVP update, and the resize below cuts the buffer to what was written.
    QByteArray output(input.size() + blockSize, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_EncryptUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                          int(input.size()))
            != 1
        || EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) != 1)
        return std::nullopt;
    output.resize(written + finalWritten);
    return output;
}

// Appends as many bytes as the last block lacks, each holding that count: 5 bytes gain 11 bytes of
// value 11. A length that is already a multiple of 16, zero included, gains a whole block, so
// there is always a last byte for `unpad` to read.
QByteArray pad(QByteArray bytes)
{
    const int padding = blockSize - int(bytes.size() % blockSize);
    bytes.append(padding, char(padding));
    return bytes;
}

// Undoes `pad`: the last byte tells how many bytes to drop, and all of those must hold the same
// number. A tail of 3, 3, 3 loses three bytes, while 2, 3, 3 is refused. Empty input is refused
// too, since `pad` never produces it.
std::optional<QByteArray> unpad(QByteArray bytes)
{
    if (bytes.isEmpty() || bytes.size() % blockSize != 0)
        return std::nullopt;
    const int padding = static_cast<unsigned char>(bytes.back());
    if (padding < 1 || padding > blockSize)
        return std::nullopt;
    for (qsizetype i = bytes.size() - padding; i < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) != padding)
            return std::nullopt;
    bytes.chop(padding);
    return bytes;
}

std::optional<QByteArray> strictBase64(const QString& text)
{
    // Without the abort option Qt skips characters outside the alphabet, and a damaged text would
    // decode to different bytes instead of failing.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QString builtInKeyText()
{
    QString text;
    for (unsigned char code : config::settingsCipherKeyCodes)
        text.append(QChar(code));
    return text;
}

// Runs one storage operation under the retry rule: only a refused access is
// tried again, at most `retries` more times.
template <typename Operation>
auto withRetries(int retries, Operation operation) -> decltype(operation())
{
    // With `retries` at 2 the operation runs at most three times, without a pause between
    // attempts. The last refusal, like any other exception, goes on to the caller.
    for (;;) {
        try {
            return operation();
        } catch (const SecureStorageError& error) {
            if (!error.accessDenied() || retries <= 0)
                throw;
            --retries;
        }
    }
}

}  // namespace

SecureStorageOptions SecureStorageOptions::defaults()
{
    SecureStorageOptions options;
    options.accountName = QStringLiteral("app_secure_storage");
    options.accessibility = QStringLiteral("unlocked");
    return options;
}

SecureStorageOptions SecureStorageOptions::forApp(const QString& appId)
{
    SecureStorageOptions options;
    options.accountName = appId + QStringLiteral("_app_config_service");
    return options;
}

SettingsCipher::SettingsCipher(QByteArray key) : key_(std::move(key)) {}

const SettingsCipher& SettingsCipher::builtIn()
{
    // Built on the first call and shared from then on. The key length is not checked here:
    // `runCtr` refuses anything but 32 bytes, so a bad key shows up as empty results from
    // `encrypt` and `decrypt`.
    static const SettingsCipher cipher(QByteArray::fromBase64(builtInKeyText().toLatin1()));
    return cipher;
}

QString SettingsCipher::encrypt(const QString& text) const
{
    try {
        return encrypt(text, secureRandomBytes(blockSize));
    } catch (const std::exception&) {
        return {};
    }
}

// The IV must be 16 bytes and must not repeat under the same key, because counter mode would then
// produce the same key stream again. Even an empty text gives 24 + 24 = 48 characters, as padding
// makes it one block, so an empty result can only mean failure.
QString SettingsCipher::encrypt(const QString& text, const QByteArray& iv) const
{
    const auto cipherText = runCtr(key_, iv, pad(text.toUtf8()));
    if (!cipherText)
        return {};
    return QString::fromLatin1(iv.toBase64() + cipherText->toBase64());
}

std::optional<QByteArray> decipherStoredForm(const QByteArray& key, const QString& stored, bool pkcs7)
{
    if (stored.size() < ivBase64Length)
        return std::nullopt;
    // Each part was encoded on its own and carries its own "=" padding, so the two must be decoded
    // apart.
    const auto iv = strictBase64(stored.left(ivBase64Length));
    const auto cipherText = strictBase64(stored.mid(ivBase64Length));
    if (!iv || !cipherText)
        return std::nullopt;
    const auto plain = runCtr(key, *iv, *cipherText);
    if (!plain || !pkcs7)
        return plain;
    return unpad(*plain);
}

QString SettingsCipher::decrypt(const QString& stored) const
{
    const auto plain = decipherStoredForm(key_, stored, true);
    if (!plain)
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Qt decodes lazily, when the result is converted to a QString, so the text has to be stored
    // before `hasError` is asked. The stateless flag makes a sequence cut off at the end count as
    // an error.
    QString text = utf8.decode(*plain);
    return utf8.hasError() ? QString() : text;
}

QString encryptSetting(const QString& text)
{
    return SettingsCipher::builtIn().encrypt(text);
}

QString decryptSetting(const QString& stored)
{
    return SettingsCipher::builtIn().decrypt(stored);
}

SecureSettings::SecureSettings(std::shared_ptr<SecureStorage> storage, SecureStorageOptions options, int retries)
    : storage_(std::move(storage)), options_(std::move(options)), retries_(retries)
{}

void SecureSettings::useOptions(SecureStorageOptions options)
{
    // Only later calls are affected: values written under the previous account stay there and are
    // no longer found through this object.
    options_ = std::move(options);
}

SecureSettings SecureSettings::under(SecureStorageOptions options) const
{
    // The copy shares the storage but has its own options, so a later `useOptions` on either
    // object leaves the other alone.
    return SecureSettings(storage_, std::move(options), retries_);
}

bool SecureSettings::write(const QString& key, const std::optional<QString>& value) const
{
    std::optional<std::string> stored;
    if (value) {
        const QString enciphered = encryptSetting(*value);
        if (!enciphered.isEmpty())
            stored = enciphered.toStdString();
    }
    const QString account = options_.accountName;
    try {
        return withRetries(retries_, [&] {
            // A write replaces the stored text in one step. Removing it
            // first would leave a moment in which the key holds nothing: a
            // reader then finds it gone, and a process ended right there
            // loses it for good.
            if (stored)
                storage_->write(account, key, *stored);
            else
                storage_->remove(account, key);
            return true;
        });
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<QString> SecureSettings::read(const QString& key) const
{
    const QString account = options_.accountName;
    std::optional<std::string> raw;
    try {
        raw = withRetries(retries_, [&] { return storage_->read(account, key); });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!raw)
        return std::nullopt;
    return decryptSetting(QString::fromStdString(*raw));
}

std::optional<Json> SecureSettings::readJson(const QString& key) const
{
    const auto text = read(key);
    if (!text)
        return std::nullopt;
    try {
        // A value that could not be deciphered arrives here as empty text, which is not valid
        // JSON, so it also ends as nothing.
        return Json::parse(text->toStdString());
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

bool SecureSettings::remove(const QString& key) const
{
    try {
        storage_->remove(options_.accountName, key);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace app
