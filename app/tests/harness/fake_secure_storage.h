#pragma once

#include "foundation/secure_storage.h"

#include <QHash>
#include <QPair>

#include <deque>

namespace app::testing {

// An in-memory keychain whose next operations can be made to fail, for the
// retry rule and for callers' failure paths.
class FakeSecureStorage final : public SecureStorage {
public:
    enum class Failure { AccessDenied, Other };

    std::optional<std::string> read(const QString& account, const QString& key) override;
    void write(const QString& account, const QString& key, const std::string& value) override;
    void remove(const QString& account, const QString& key) override;

    // The next operations fail, one failure each, in this order.
    void failNext(std::initializer_list<Failure> failures) { failures_.insert(failures_.end(), failures); }

    int operations() const { return operations_; }
    std::optional<std::string> stored(const QString& account, const QString& key) const;
    void store(const QString& account, const QString& key, std::string value) { values_[{account, key}] = value; }

private:
    void maybeFail();

    QHash<QPair<QString, QString>, std::string> values_;
    std::deque<Failure> failures_;
    int operations_ = 0;
};

}  // namespace app::testing
