#pragma once

#include "harness/fake_clock.h"
#include "harness/fake_host_channel.h"
#include "harness/fake_secure_storage.h"

#include "foundation/app_context.h"
#include "foundation/device_info.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <ostream>

// Readable QString values in failure messages of every App test.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace app {
class SecureSettings;
}

namespace app::testing {

// The common ground of App tests: a temporary root for the user's data and
// settings (the XDG folders point into it, the runtime folder of message
// ports too), a fake keychain, a fake clock, a
// fixed device, and every process-wide registry emptied before and after.
class AppTestFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A path inside the temporary root.
    QString rootPath(const QString& name) const { return root_.filePath(name); }
    // The application-support directory the app sees in this test.
    QString supportDirectory() const;
    // Points the user's Downloads folder (XDG "DOWNLOAD") at `path`; each
    // test starts with rootPath("downloads"), so no test writes to the real one.
    void setDownloadsFolder(const QString& path);

    // A settings store over a preferences file in the temporary root,
    // registered in the service locator and ready.
    std::shared_ptr<SettingsStore> readySettings();

    template <typename T>
    void registerReady(std::shared_ptr<T> service)
    {
        ServiceLocator::instance().registerInstance(std::move(service));
    }

    // The device every test runs on unless it installs another.
    static DeviceInfo testDevice();

    // Runs `task` to its end on a nested event loop and gives its result or
    // rethrows its failure (QCoro's own waitFor never returns on a failure).
    template <typename T>
    static T run(QCoro::Task<T>&& task)
    {
        QEventLoop loop;
        bool finished = false;
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
        auto runner = [&](QCoro::Task<T> running) -> QCoro::Task<> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await running;
                } else {
                    result = co_await running;
                }
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
            loop.quit();
        };
        auto runnerTask = runner(std::move(task));
        if (!finished)
            loop.exec();
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<T>)
            return std::move(*result);
    }

    // The test's context, registered as the run's context.
    const std::shared_ptr<AppContext>& appContext() const { return appContext_; }

    QTemporaryDir root_;
    std::shared_ptr<FakeSecureStorage> keychain_ = std::make_shared<FakeSecureStorage>();
    // The test's secure settings over `keychain_`, for the objects it makes.
    std::shared_ptr<SecureSettings> secure_;
    std::unique_ptr<FakeClock> clock_;

private:
    void resetProcessState();

    std::shared_ptr<AppContext> appContext_;
};

}  // namespace app::testing
