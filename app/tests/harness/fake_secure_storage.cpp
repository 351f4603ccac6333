/*
 * A map held in memory backs read, write and remove, which pass through maybeFail first, so a
 * scripted failure throws before the map is touched; stored looks into the map without counting or
 * failing.
 */
#include "harness/fake_secure_storage.h"

namespace app::testing {

void FakeSecureStorage::maybeFail()
{
    // Counted ahead of the failure check, so failed attempts count too: one scripted failure and a
    // successful retry make 2.
    ++operations_;
    if (failures_.empty())
        return;
    const Failure failure = failures_.front();
    failures_.pop_front();
    throw SecureStorageError(failure == Failure::AccessDenied ? "fake keychain: access denied"
                                                              : "fake keychain: broken",
                             failure == Failure::AccessDenied);
}

std::optional<std::string> FakeSecureStorage::read(const QString& account, const QString& key)
{
    maybeFail();
    return stored(account, key);
}

void FakeSecureStorage::write(const QString& account, const QString& key, const std::string& value)
{
    maybeFail();
    values_[{account, key}] = value;
}

void FakeSecureStorage::remove(const QString& account, const QString& key)
{
    maybeFail();
    values_.remove({account, key});
}

std::optional<std::string> FakeSecureStorage::stored(const QString& account, const QString& key) const
{
    const auto found = values_.constFind({account, key});
    if (found == values_.constEnd())
        return std::nullopt;
    return *found;
}

}  // namespace app::testing
