/*
 * Registers services by type and lets coroutines wait for them. Each registration makes an entry;
 * a factory then runs in the background, waits for its dependencies and records an instance or a
 * failure in that entry, whose `settled` signal wakes the waiters. A failed dependency is rethrown
 * inside the factories that wait for it, so failure spreads to their entries as well.
 */
#include "foundation/service_locator.h"

#include <qcoro/qcorosignal.h>

namespace app {

namespace {

// Runs the factory of one entry once its dependencies are ready. The task is
// not kept by anyone: it finishes on the event loop and records its outcome
// in the entry, which it holds alive until then.
QCoro::Task<> runFactory(ServiceLocator* locator, std::shared_ptr<ServiceEntry> entry,
                         std::vector<std::type_index> dependsOn,
                         std::function<QCoro::Task<std::shared_ptr<void>>()> factory)
{
    try {
        // Dependencies are looked up one after another as the loop reaches them, and one that is
        // not registered by then fails this entry. QCoro tasks start at once, so the first must be
        // registered before its dependant.
        for (const auto& dependency : dependsOn)
            co_await locator->isReady(dependency);
        // `factory` is a by-value parameter, so it lives in this coroutine's frame and keeps the
        // captures of its lambda alive while that lambda is suspended.
        auto instance = co_await factory();
        if (!instance)
            throw ServiceLocatorError(std::string("service locator: factory of ") + entry->typeName()
                                      + " made nothing");
        entry->setInstance(std::move(instance));
    } catch (...) {
        // Nobody awaits this task, so the entry is the only place from which waiters can learn of
        // the failure.
        entry->fail(std::current_exception());
    }
}

}  // namespace

void ServiceEntry::setInstance(std::shared_ptr<void> instance)
{
    instance_ = std::move(instance);
    settleIfReady();
}

void ServiceEntry::signalReady()
{
    if (readySignalled_)
        return;
    readySignalled_ = true;
    // The signal may come before or after the instance; whichever arrives second settles the
    // entry.
    settleIfReady();
}

void ServiceEntry::fail(std::exception_ptr failure)
{
    failure_ = std::move(failure);
    Q_EMIT settled();
}

void ServiceEntry::settleIfReady()
{
    if (isReady())
        Q_EMIT settled();
}

QCoro::Task<> ServiceEntry::waitUntilReady()
{
    // An entry that has already settled skips the loop, so no signal is missed. Callers must hold
    // the entry while they wait, as `isReady` and `allReady` do with their local pointers.
    while (!isReady() && !failure_)
        co_await qCoro(this, &ServiceEntry::settled);
    if (failure_)
        std::rethrow_exception(failure_);
}

ServiceLocator& ServiceLocator::instance()
{
    static ServiceLocator locator;
    return locator;
}

std::shared_ptr<ServiceEntry> ServiceLocator::addEntry(std::type_index type, bool signalsReady)
{
    if (entries_.count(type) && !allowReassignment_)
        throw ServiceLocatorError(std::string("service locator: ") + type.name() + " is already registered");
    auto entry = std::make_shared<ServiceEntry>(type.name(), signalsReady);
    // Replacing an entry does not move its waiters: they hold the old entry and go on waiting for
    // that one.
    entries_[type] = entry;
    return entry;
}

void ServiceLocator::start(const std::shared_ptr<ServiceEntry>& entry, std::vector<std::type_index> dependsOn,
                           std::function<QCoro::Task<std::shared_ptr<void>>()> factory)
{
    runFactory(this, entry, std::move(dependsOn), std::move(factory));
}

bool ServiceLocator::isReadyNow(std::type_index type) const
{
    const auto entry = entryOf(type);
    return entry && entry->isReady();
}

QCoro::Task<> ServiceLocator::isReady(std::type_index type)
{
    const auto entry = entryOf(type);
    if (!entry)
        throw ServiceLocatorError(std::string("service locator: ") + type.name() + " is not registered");
    co_await entry->waitUntilReady();
}

QCoro::Task<> ServiceLocator::allReady()
{
    // The map may change while this coroutine is suspended, so it waits on a copy. Services
    // registered later are not covered, and the first failure met is rethrown.
    std::vector<std::shared_ptr<ServiceEntry>> snapshot;
    for (const auto& [type, entry] : entries_)
        snapshot.push_back(entry);
    for (const auto& entry : snapshot)
        co_await entry->waitUntilReady();
}

void ServiceLocator::signalReady(std::type_index type)
{
    if (const auto entry = entryOf(type))
        entry->signalReady();
}

void ServiceLocator::reset()
{
    entries_.clear();
}

std::shared_ptr<ServiceEntry> ServiceLocator::entryOf(std::type_index type) const
{
    const auto found = entries_.find(type);
    return found == entries_.end() ? nullptr : found->second;
}

// Asks for an instance, not for readiness, so a service that has yet to signal can already be
// fetched.
std::shared_ptr<void> ServiceLocator::instanceOf(std::type_index type) const
{
    const auto entry = entryOf(type);
    if (!entry || !entry->instance())
        throw ServiceLocatorError(std::string("service locator: ") + type.name() + " is not available");
    return entry->instance();
}

}  // namespace app
