/*
 * Stores secrets as one JSON object per account, each in its own file under the root. Nothing is
 * cached: every read, write and remove loads the account's file afresh, and changes rewrite it
 * whole through saveAccount. A missing file counts as an empty account, but one that cannot be
 * opened or parsed throws, so a change never replaces contents that could not be read.
 */
#include "foundation/file_secure_storage.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>

namespace app {

namespace {

constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// `error` is the errno of the failed call, taken right after it, so that a
// refused access (the only failure callers retry) is told apart from the rest.
[[noreturn]] void fail(const QString& what, const QFileDevice& file, int error)
{
    // Both the errno and Qt's own error are checked, since either may be the one that shows the
    // refusal.
    const bool denied = error == EACCES || error == EPERM || file.error() == QFileDevice::PermissionsError;
    throw SecureStorageError(
        QStringLiteral("secure storage %1 %2: %3").arg(what, file.fileName(), file.errorString()).toStdString(),
        denied);
}

}  // namespace

FileSecureStorage::FileSecureStorage(QString root) : root_(std::move(root)) {}

QString FileSecureStorage::defaultRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/keychain");
}

QString FileSecureStorage::accountPath(const QString& account) const
{
    // Encoding turns a separator into plain text: account "a/b" is kept in "a%2Fb.json", directly
    // under the root.
    return root_ + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(account)) + QStringLiteral(".json");
}

// Gives nullopt when the file or the key is absent; a stored value that is not a string reads as
// an empty one.
std::optional<std::string> FileSecureStorage::read(const QString& account, const QString& key)
{
    const QJsonObject values = loadAccount(account);
    const auto found = values.constFind(key);
    if (found == values.constEnd())
        return std::nullopt;
    return found->toString().toStdString();
}

void FileSecureStorage::write(const QString& account, const QString& key, const std::string& value)
{
    QJsonObject values = loadAccount(account);
    values.insert(key, QString::fromStdString(value));
    saveAccount(account, values);
}

void FileSecureStorage::remove(const QString& account, const QString& key)
{
    // Without this check, removing from an unknown account would create a file holding an empty
    // object.
    if (!QFile::exists(accountPath(account)))
        return;
    QJsonObject values = loadAccount(account);
    values.remove(key);
    saveAccount(account, values);
}

QJsonObject FileSecureStorage::loadAccount(const QString& account) const
{
    QFile file(accountPath(account));
    if (!file.exists())
        return {};
    // errno is cleared first, as a successful call need not reset it and a stale EACCES would be
    // reported as a refused access.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("read"), file, errno);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // An empty file also ends here, because empty text is not valid JSON.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw SecureStorageError(QStringLiteral("secure storage read %1: not a JSON object (%2)")
                                     .arg(file.fileName(), parseError.errorString())
                                     .toStdString(),
                                 false);
    return document.object();
}

void FileSecureStorage::saveAccount(const QString& account, const QJsonObject& values)
{
    if (!QDir().mkpath(root_))
        throw SecureStorageError(QStringLiteral("secure storage write: cannot create %1").arg(root_).toStdString(),
                                 false);
    // The owner's execute bit is needed on a folder to reach the files inside it.
    QFile::setPermissions(root_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The temporary file is made private before any secret is written into it,
    // so the value never sits in a file that others could read.
    QSaveFile file(accountPath(account));
    errno = 0;
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly))
        fail(QStringLiteral("write"), file, errno);
    // The result is not checked here because QSaveFile remembers a write error and makes commit()
    // fail.
    file.write(QJsonDocument(values).toJson(QJsonDocument::Compact));
    errno = 0;
    if (!file.commit())
        fail(QStringLiteral("write"), file, errno);
}

}  // namespace app
