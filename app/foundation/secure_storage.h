#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace app {

// A failure of the secure-storage facility; `accessDenied` marks the one kind
// of failure (a refused file-system access) that callers retry.
class SecureStorageError : public std::runtime_error {
public:
    SecureStorageError(const std::string& what, bool accessDenied)
        : std::runtime_error(what), accessDenied_(accessDenied)
    {}
    bool accessDenied() const { return accessDenied_; }

private:
    bool accessDenied_;
};

// The keychain: secret values by account (service) name and key. Values are
// already enciphered by the caller; the store keeps them private to the user.
class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    virtual std::optional<std::string> read(const QString& account, const QString& key) = 0;
    virtual void write(const QString& account, const QString& key, const std::string& value) = 0;
    virtual void remove(const QString& account, const QString& key) = 0;
};

}  // namespace app
