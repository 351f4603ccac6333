#pragma once

#include "foundation/secure_storage.h"

#include <QJsonObject>

namespace app {

// The keychain stand-in: one JSON file per account under `root`, the folder
// mode 0700 and every file mode 0600, replaced atomically on each change.
class FileSecureStorage final : public SecureStorage {
public:
    explicit FileSecureStorage(QString root);

    std::optional<std::string> read(const QString& account, const QString& key) override;
    void write(const QString& account, const QString& key, const std::string& value) override;
    void remove(const QString& account, const QString& key) override;

    // The file that holds `account`; the name is percent-encoded so that no
    // account name can reach outside the root.
    QString accountPath(const QString& account) const;

    // Where the app's store lives: "keychain" in the user's data directory.
    static QString defaultRoot();

private:
    QJsonObject loadAccount(const QString& account) const;
    void saveAccount(const QString& account, const QJsonObject& values);

    QString root_;
};

}  // namespace app
