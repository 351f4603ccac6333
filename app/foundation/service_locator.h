#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <vector>

namespace app {

class ServiceLocatorError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One registered service: its instance once made, and whether it is ready.
// Waiters listen to `settled`, emitted when the service becomes ready or its
// factory fails.
class ServiceEntry final : public QObject {
    Q_OBJECT

public:
    explicit ServiceEntry(const char* typeName, bool signalsReady) : typeName_(typeName), signalsReady_(signalsReady) {}

    bool isReady() const { return instance_ && (!signalsReady_ || readySignalled_); }
    bool hasFailed() const { return bool(failure_); }
    const char* typeName() const { return typeName_; }
    const std::shared_ptr<void>& instance() const { return instance_; }

    void setInstance(std::shared_ptr<void> instance);
    void signalReady();
    void fail(std::exception_ptr failure);

    // Resolves when the service is ready; rethrows the factory's failure.
    QCoro::Task<> waitUntilReady();

Q_SIGNALS:
    void settled();

private:
    void settleIfReady();

    const char* typeName_;
    bool signalsReady_;
    bool readySignalled_ = false;
    std::shared_ptr<void> instance_;
    std::exception_ptr failure_;
};

// The process-wide registry of long-lived services, keyed by type. Factories
// run on the UI event loop; a factory with dependencies starts once every
// listed service is ready.
class ServiceLocator {
public:
    static ServiceLocator& instance();

    // With reassignment allowed, a second registration of a type replaces the first.
    void setAllowReassignment(bool allow) { allowReassignment_ = allow; }

    template <typename T>
    void registerInstance(std::shared_ptr<T> service)
    {
        addEntry<T>(false)->setInstance(std::move(service));
    }

    // An asynchronous factory: the service is ready when the factory completes,
    // or, with `signalsReady`, when the service later calls `signalReady`.
    template <typename T>
    void registerAsync(std::function<QCoro::Task<std::shared_ptr<T>>()> factory,
                       std::vector<std::type_index> dependsOn = {}, bool signalsReady = false)
    {
        auto entry = addEntry<T>(signalsReady);
        start(entry, std::move(dependsOn),
              [factory = std::move(factory)]() -> QCoro::Task<std::shared_ptr<void>> { co_return co_await factory(); });
    }

    // A plain factory, called once every service in `dependsOn` is ready.
    template <typename T>
    void registerWithDependencies(std::function<std::shared_ptr<T>()> factory, std::vector<std::type_index> dependsOn)
    {
        auto entry = addEntry<T>(false);
        start(entry, std::move(dependsOn),
              [factory = std::move(factory)]() -> QCoro::Task<std::shared_ptr<void>> { co_return factory(); });
    }

    template <typename T>
    bool isRegistered() const
    {
        return entries_.count(typeid(T)) != 0;
    }

    template <typename T>
    bool isReadyNow() const
    {
        return isReadyNow(typeid(T));
    }
    bool isReadyNow(std::type_index type) const;

    template <typename T>
    QCoro::Task<> isReady()
    {
        return isReady(typeid(T));
    }
    QCoro::Task<> isReady(std::type_index type);

    // Resolves when every service registered so far is ready.
    QCoro::Task<> allReady();

    // The instance of a ready service (or a ready-signalling service that its
    // factory has made); throws ServiceLocatorError otherwise.
    template <typename T>
    std::shared_ptr<T> get() const
    {
        return std::static_pointer_cast<T>(instanceOf(typeid(T)));
    }

    // The instance when the service is ready now, else nothing; for callers
    // that work without the service while start-up is still under way.
    template <typename T>
    std::shared_ptr<T> readyOrNull() const
    {
        return isReadyNow<T>() ? get<T>() : nullptr;
    }

    template <typename T>
    void signalReady()
    {
        signalReady(typeid(T));
    }
    void signalReady(std::type_index type);

    // Forgets every service; used between tests and by nothing else.
    void reset();

private:
    template <typename T>
    std::shared_ptr<ServiceEntry> addEntry(bool signalsReady)
    {
        return addEntry(typeid(T), signalsReady);
    }
    std::shared_ptr<ServiceEntry> addEntry(std::type_index type, bool signalsReady);
    void start(const std::shared_ptr<ServiceEntry>& entry, std::vector<std::type_index> dependsOn,
               std::function<QCoro::Task<std::shared_ptr<void>>()> factory);
    std::shared_ptr<ServiceEntry> entryOf(std::type_index type) const;
    std::shared_ptr<void> instanceOf(std::type_index type) const;

    bool allowReassignment_ = false;
    std::map<std::type_index, std::shared_ptr<ServiceEntry>> entries_;
};

}  // namespace app
