/*
 * Picks a node of a region by probing its candidates side by side and applying one that answers.
 * `selectWithTest` takes the tunnel down, refreshes the provider keyword and starts the probes;
 * `takeAnswer` then sorts the answers into preference groups, while `tickLoop` polls those groups
 * and tries to apply a node. A run ends in `successFinish`, `noServerFinish` or `cancelRun`, or
 * when a silent run gives way. Its coroutines share one `Run`, whose `timerRunning` tells them
 * whether the search is still on. `selectRegion` and `reprobeSelection` build silent runs on top
 * of this for a choice that already exists.
 */
#include "connection/region_test.h"

#include "connection/node_list_model.h"
#include "connection/public_address.h"
#include "foundation/logging.h"
#include "foundation/navigation_context.h"
#include "foundation/startup.h"
#include "foundation/user_account.h"
#include "foundation/value_helpers.h"

#include <QRandomGenerator>

#include <algorithm>

#include <array>

namespace app {

using namespace std::chrono_literals;

namespace {

// How long an answer that waited out its delay still counts as pending.
constexpr std::chrono::milliseconds settleAfterDelay{500};
// Ticks without a pending answer before `selectWithTest` returns.
constexpr int endCountdown = 6;

// Drops the probe's result: `reprobeSelection` learns the outcome through the callbacks it passes
// along.
QCoro::Task<> awaitProbe(QCoro::Task<bool> probe)
{
    co_await std::move(probe);
}

}  // namespace

// One run of `selectWithTest`. Shared by the coroutines of the run (the
// test itself, its ticks, its answers and its overlay), so that whichever
// ends last frees it.
struct NodeRegionTest::Run {
    // Turns null if the store is destroyed during one of the run's waits, so it is tested again
    // after them.
    QPointer<NodeStore> store;
    QString type;
    QString region;
    QList<NodeRecord> candidates;
    bool silent = false;

    // True while the ticks look for a node. Clearing it ends both `tickLoop` and the countdown of
    // `selectWithTest`.
    bool timerRunning = false;
    bool applying = false;
    // Answers still in their delay or settle time; the run must not be declared without a server
    // while this is above zero.
    int pending = 0;
    bool allAnswered = false;
    // In order of preference: provider match without server delay, no match without delay, match
    // with delay, no match with delay.
    std::array<QList<std::shared_ptr<NodeRecord>>, 4> groups;
    std::vector<std::shared_ptr<NodeRecord>> probed;

    bool wasTunneled = false;
    // The tunnel is off (or was never on) for the test.
    bool tunnelDown = false;
    bool cancelled = false;
    // Null for a silent run or without screens, which is how the finish methods know that there is
    // no overlay to close.
    std::shared_ptr<Completion> overlayClosed;
    ContextPointer context;
    QString startPath;

    QString ispKeyword;
    // Mismatching nodes are held back only when some candidate does match; otherwise the wait
    // would gain nothing.
    bool ispMatchExists = false;
    std::chrono::milliseconds mismatchDelay{0};

    // Guards the page changes at the end of a run: someone who has moved to another page meanwhile
    // is left there.
    bool startingPageShown() const { return isUsable(context) && context->currentPath() == startPath; }
};

// An empty keyword matches no node, so with an unknown provider no candidate counts as a match and
// no penalty arises.
bool nodeMatchesIsp(const QString& keyword, const NodeRecord& node)
{
    return !keyword.isEmpty() && node.isps && node.isps->contains(keyword);
}

NodeRegionTest::NodeRegionTest(RegionTestServices services) : services_(std::move(services))
{
    // `bounded` excludes its upper bound, so the result can index a group of that size directly.
    if (!services_.random)
        services_.random = [](quint32 bound) { return QRandomGenerator::securelySeeded().bounded(bound); };
}

// Suspended coroutines and probe callbacks hold their own reference to this flag and leave on
// false before touching the destroyed object.
NodeRegionTest::~NodeRegionTest()
{
    *alive_ = false;
}

std::optional<Json> NodeRegionTest::configValue(const QString& key) const
{
    return services_.configValue ? services_.configValue(key) : std::nullopt;
}

// A missing, null or non-integer setting gives the default, while a negative number gives zero:
// "-5" means no delay, "abc" means `defaultMismatchDelay`.
std::chrono::milliseconds NodeRegionTest::mismatchDelay() const
{
    const std::optional<Json> value = configValue(QStringLiteral("isp_mismatch_delay"));
    bool ok = false;
    const int delay = value && !value->is_null() ? textOf(*value).toInt(&ok) : 0;
    return ok ? std::chrono::milliseconds(std::max(delay, 0)) : defaultMismatchDelay;
}

bool NodeRegionTest::planAllows(const QString& type, bool silent)
{
    if (type == QLatin1String("free") || type == QLatin1String("free_signup"))
        return true;
    UserAccount* user = services_.user ? services_.user() : nullptr;
    if (user && user->hasRole(QStringLiteral("admin")))
        return true;
    const QString planType = user ? user->planType() : QStringLiteral("free");
    // Empty means allowed; a value means refused and also picks the variant of the message. Type
    // "regular" on a "free" plan gives false, type "vip" on a "regular" plan gives true, and
    // without a user it is false whatever the remaining type.
    std::optional<bool> svip;
    if (!user || (type == QLatin1String("regular") && planType == QLatin1String("free")))
        svip = false;
    else if (type == QLatin1String("vip") && planType != QLatin1String("vip"))
        svip = true;
    if (!svip)
        return true;
    if (!silent && services_.screens)
        runGuarded(services_.screens->showLocationNotAllowed(*svip, planType));
    return false;
}

// Returns once the run has stopped or its countdown has run out, so `selectRegion` can read the
// outcome from the store's selection afterwards. A call during a user test, or for a type the plan
// refuses, does nothing.
QCoro::Task<> NodeRegionTest::selectWithTest(NodeStore& store, QString type, QString region,
                                             QList<NodeRecord> candidates, bool silent)
{
    if (store.testRunning() || !planAllows(type, silent))
        co_return;
    const std::shared_ptr<bool> alive = alive_;
    auto run = std::make_shared<Run>();
    run->store = &store;
    run->type = type;
    run->region = region;
    run->candidates = candidates;
    run->silent = silent;
    if (silent) {
        store.setSilentTestRunning(true);
    } else {
        // A silent run still in progress sees this flag at its next tick and gives way.
        store.setTestRunning(true);
        store.setSilentTestRunning(false);
    }
    run->context = services_.context ? services_.context() : nullptr;
    if (run->context)
        run->startPath = run->context->currentPath();
    appLog(QStringLiteral("region test %1 %2 with %3 nodes%4")
               .arg(type, region)
               .arg(candidates.size())
               .arg(silent ? QStringLiteral(" (silent)") : QString()));

    if (!silent && services_.screens) {
        run->overlayClosed = std::make_shared<Completion>();
        runGuarded(watchProgress(run));
    }

    // The probes must reach the nodes directly, and the public address
    // below is the machine's own only while the tunnel is down.
    run->wasTunneled = tunneled();
    if (run->wasTunneled && services_.turnOff) {
        co_await services_.turnOff();
        if (!*alive)
            co_return;
    }
    run->tunnelDown = true;
    if (run->cancelled && run->wasTunneled && services_.notifyListeners)
        services_.notifyListeners();

    if (services_.refreshIpInfo) {
        co_await services_.refreshIpInfo();
        if (!*alive)
            co_return;
    }
    // Read only after the refresh, which may have changed the provider.
    run->ispKeyword = services_.ispKeyword ? services_.ispKeyword() : QString();
    for (const NodeRecord& node : candidates)
        run->ispMatchExists = run->ispMatchExists || nodeMatchesIsp(run->ispKeyword, node);
    run->mismatchDelay = mismatchDelay();
    if (!run->store) {
        run->allAnswered = true;
        co_return;
    }

    // QCoro tasks start when they are created, so the probes run side by side; the later loop only
    // waits for their ends. An answer that arrives before the first tick simply waits in its
    // group.
    std::vector<QCoro::Task<bool>> probes;
    for (const NodeRecord& candidate : candidates) {
        auto node = std::make_shared<NodeRecord>(candidate);
        run->probed.push_back(node);
        probes.push_back(run->store->probeNode(
            node,
            [this, alive, run](const std::shared_ptr<NodeRecord>& answered) {
                if (*alive)
                    runGuarded(takeAnswer(run, answered));
            },
            nullptr, true));
    }

    // The ticks start before the probes are awaited, so a good early answer can be applied without
    // waiting for the slowest node.
    run->timerRunning = true;
    runGuarded(tickLoop(run));

    for (QCoro::Task<bool>& probe : probes) {
        co_await std::move(probe);
        if (!*alive)
            co_return;
    }
    // Only from here on may a tick conclude that no server is left.
    run->allAnswered = true;

    // Leaves the ticks time to apply a late answer or to report that there is none. The count
    // pauses while answers are pending; with none pending it falls from 6 to -1, which is seven
    // sleeps, unless the run stops earlier.
    int countdown = endCountdown;
    while (run->timerRunning && countdown >= 0) {
        if (run->pending == 0)
            --countdown;
        co_await services_.timer->sleep(tick);
        if (!*alive)
            co_return;
    }
}

// Turns a node's server delay and provider mismatch into waiting time, so better nodes become
// available to the ticks first. With a matching candidate present and a mismatch delay of 300 ms,
// a mismatching node with a server delay of 200 ms joins group 3 after 500 ms; with a server delay
// of 0 it joins group 1 after 300 ms.
QCoro::Task<> NodeRegionTest::takeAnswer(std::shared_ptr<Run> run, std::shared_ptr<NodeRecord> node)
{
    const std::shared_ptr<bool> alive = alive_;
    const bool match = nodeMatchesIsp(run->ispKeyword, *node);
    const int delay = std::max(node->serverDelay, 0);
    // The group depends on the server's own delay alone; the penalty affects only the waiting
    // time.
    const std::size_t group = match ? (delay == 0 ? 0 : 2) : (delay == 0 ? 1 : 3);
    const qint64 penalty = !match && run->ispMatchExists ? qint64(run->mismatchDelay.count()) : 0;
    node->ispPenalty = penalty > 0 ? std::optional<qint64>(penalty) : std::nullopt;
    if (delay + penalty < 1) {
        run->groups[group].append(node);
        co_return;
    }
    // Counted before the sleep, so that `tickOnce` does not end the run while this node is still
    // waiting.
    ++run->pending;
    co_await services_.timer->sleep(std::chrono::milliseconds(delay + penalty));
    if (!*alive)
        co_return;
    run->groups[group].append(node);
    // The node stays pending for a while after it has joined its group, which gives the ticks a
    // chance to pick it before the run can end without a server.
    co_await services_.timer->sleep(settleAfterDelay);
    if (!*alive)
        co_return;
    --run->pending;
}

// Awaits each tick before sleeping again, so a slow `applySelection` never overlaps with another
// one of the same run.
QCoro::Task<> NodeRegionTest::tickLoop(std::shared_ptr<Run> run)
{
    const std::shared_ptr<bool> alive = alive_;
    while (run->timerRunning) {
        co_await services_.timer->sleep(tick);
        if (!*alive || !run->timerRunning)
            co_return;
        co_await tickOnce(run);
        if (!*alive)
            co_return;
    }
}

QCoro::Task<> NodeRegionTest::tickOnce(std::shared_ptr<Run> run)
{
    const std::shared_ptr<bool> alive = alive_;
    NodeStore* store = run->store;
    if (!store) {
        run->timerRunning = false;
        co_return;
    }
    // A silent test gives way to a user test and to a selection made meanwhile.
    if (run->silent && (store->testRunning() || store->selection())) {
        run->timerRunning = false;
        run->applying = false;
        store->setSilentTestRunning(false);
        co_return;
    }
    // Only the first non-empty group is tried in a tick; a lower group gets its turn only while
    // those before it are empty.
    for (const QList<std::shared_ptr<NodeRecord>>& group : run->groups) {
        if (group.isEmpty())
            continue;
        run->applying = true;
        // A random pick spreads the users over equally good nodes. The group is not empty here, so
        // the bound is at least 1.
        const std::shared_ptr<NodeRecord> picked = group[qsizetype(services_.random(quint32(group.size())))];
        const bool applied = co_await store->applySelection(run->type, run->region, *picked);
        if (!*alive)
            co_return;
        // A node that could not be applied stays in its group and may be drawn again at the next
        // tick. A run stopped during the wait skips the success steps.
        if (!applied || !run->timerRunning || !run->store)
            run->applying = false;
        else
            co_await successFinish(run);
        break;
    }
    // After a success `stopRun` has already cleared `timerRunning`, so this is reached only when
    // nothing was applied.
    if (run->timerRunning && run->allAnswered && run->pending == 0)
        noServerFinish(run);
}

void NodeRegionTest::stopRun(Run& run)
{
    run.timerRunning = false;
    run.applying = false;
    if (!run.store)
        return;
    run.store->setSilentTestRunning(false);
    // A silent run never held the user test's flag.
    if (!run.silent)
        run.store->setTestRunning(false);
}

// Called only by `watchProgress`, hence only for a user's test; that is why the silent flag is
// left alone.
void NodeRegionTest::cancelRun(Run& run)
{
    run.cancelled = true;
    run.timerRunning = false;
    run.applying = false;
    if (run.store)
        run.store->setTestRunning(false);
    // The tunnel stays off after a cancel; home and tray must hear of it.
    if (run.wasTunneled && run.tunnelDown && services_.notifyListeners)
        services_.notifyListeners();
}

// `showProgress` returns when the overlay closes, be it by the user or by `hideProgress` from a
// finish method. Completing `overlayClosed` first releases a waiting `successFinish`; a cancel
// that comes after the run has stopped is ignored.
QCoro::Task<> NodeRegionTest::watchProgress(std::shared_ptr<Run> run)
{
    const std::shared_ptr<bool> alive = alive_;
    const std::shared_ptr<RegionTestScreens> screens = services_.screens;
    const bool cancelled =
        co_await screens->showProgress(QStringLiteral("region_select"), QStringLiteral("cancel_node_test"));
    run->overlayClosed->complete();
    if (cancelled && *alive && run->timerRunning)
        cancelRun(*run);
}

// Stops the run first, so that no further tick picks a node during the waits below, then restores
// the tunnel if the test took it down, and last closes the overlay and leaves the page.
QCoro::Task<> NodeRegionTest::successFinish(std::shared_ptr<Run> run)
{
    const std::shared_ptr<bool> alive = alive_;
    stopRun(*run);
    if (!tunneled() && run->wasTunneled) {
        // The node in use as "name|type", for example "A1|vip"; it stays empty when the node has
        // no type.
        std::optional<QString> inUse;
        if (run->store && run->store->selection() && run->store->selection()->selected) {
            const NodeRecord& node = *run->store->selection()->selected;
            if (node.type)
                inUse = node.name.value_or(QString()) + QLatin1Char('|') + *node.type;
        }
        if (services_.refreshUserWithNode)
            services_.refreshUserWithNode(inUse);
        if (services_.turnOn) {
            co_await services_.turnOn();
            if (!*alive)
                co_return;
        }
        if (services_.rebuildTrayMenu)
            services_.rebuildTrayMenu();
    }
    if (run->overlayClosed) {
        services_.screens->hideProgress();
        // The page is popped only once `showProgress` has returned, and only if the starting page
        // is still the current one.
        co_await run->overlayClosed->done();
        if (!*alive)
            co_return;
        // Back to the screen before the page the region was picked on.
        if (run->startingPageShown() && run->context->canPop())
            run->context->pop();
    }
}

// Clears the selection and leaves the tunnel off. A silent run ends here without message or
// report, and so does a user's run whose starting page is no longer shown.
void NodeRegionTest::noServerFinish(const std::shared_ptr<Run>& run)
{
    stopRun(*run);
    if (run->store)
        runGuarded(run->store->clearSelection());
    if (run->wasTunneled && services_.notifyListeners)
        services_.notifyListeners();
    if (!run->overlayClosed)
        return;
    services_.screens->hideProgress();
    if (!run->startingPageShown())
        return;
    const std::optional<Json> report = configValue(QStringLiteral("node_error_region"));
    // A missing or null switch counts as on; otherwise its value decides.
    if (services_.remoteLogEvent && (!report || report->is_null() || parseFlag(report))) {
        Json names = Json::array();
        Json hosts = Json::array();
        for (const NodeRecord& node : run->candidates) {
            // Missing names and hosts go in as null, so both arrays keep the same length and
            // order.
            names.push_back(node.name ? Json(node.name->toStdString()) : Json());
            hosts.push_back(node.host ? Json(node.host->toStdString()) : Json());
        }
        services_.remoteLogEvent(
            Json{{"region", run->region.toStdString()},
                 {"message",
                  (QStringLiteral("No server in the region: ") + run->type + QStringLiteral(" - ") + run->region)
                      .toStdString()},
                 {"node_name", names},
                 {"node_host", hosts}});
    }
    runGuarded(services_.screens->showNoServer());
}

// Runs a silent test for a better node and puts the previous choice back if the test leaves none.
QCoro::Task<> NodeRegionTest::selectRegion(NodeStore& store, QString type, QString region, QList<NodeRecord> candidates)
{
    if (!services_.pageContextExists || !services_.pageContextExists())
        co_return;
    const QPointer<NodeStore> self(&store);
    const std::optional<NodeSelection> previous = store.selection();
    // Must be emptied before the test: a silent run gives way as soon as it finds a selection in
    // the store.
    store.setSelection(std::nullopt);
    co_await selectWithTest(store, type, region, candidates, true);
    // Nothing better found: the previous choice stays.
    if (self && !self->selection()) {
        self->setSelection(previous);
        Q_EMIT self->changed();
    }
}

// Probes a copy of the selected node and leaves the reaction to `reprobeAnswered` or
// `reprobeFailed`. The selection is copied too, as it may change while the probe is under way.
void NodeRegionTest::reprobeSelection(NodeStore& store)
{
    if (!store.selection() || !store.selection()->selected)
        return;
    const NodeSelection probed = *store.selection();
    const QPointer<NodeStore> self(&store);
    const std::shared_ptr<bool> alive = alive_;
    auto node = std::make_shared<NodeRecord>(*probed.selected);
    runGuarded(awaitProbe(store.probeNode(
        node,
        [this, alive, self, probed](const std::shared_ptr<NodeRecord>& answered) {
            if (*alive)
                runGuarded(reprobeAnswered(self, *probed.selected, *answered));
        },
        [this, alive, self, probed](const QString&) {
            if (*alive)
                runGuarded(reprobeFailed(self, probed));
        },
        true)));
}

QCoro::Task<> NodeRegionTest::reprobeAnswered(QPointer<NodeStore> store, NodeRecord remembered, NodeRecord answered)
{
    // An answer for a node that is no longer the selected one is dropped.
    if (!store || !store->selection() || !store->selection()->selected
        || !sameNode(*store->selection()->selected, answered))
        co_return;
    const NodeSelection selection = *store->selection();
    const QList<NodeRecord> enabled = enabledNodesOf(*store, selection.type, selection.region);
    // A node that asks for a delay is worth replacing only if the region has others, no user test
    // is running and the tunnel is down. With a delay of 120 and three enabled nodes the region is
    // tested again; with a single one the node is kept.
    if (answered.serverDelay > 0 && enabled.size() > 1 && !store->testRunning() && !tunneled()) {
        co_await selectRegion(*store, selection.type, selection.region, enabled);
        co_return;
    }
    // Applied again only when the values the engine uses differ from the remembered ones.
    if (!answered.sameEngineValues(remembered))
        co_await store->applySelection(selection.type, selection.region, answered);
}

QCoro::Task<> NodeRegionTest::reprobeFailed(QPointer<NodeStore> store, NodeSelection probed)
{
    if (!store)
        co_return;
    // Cleared before the new test because `selectRegion` restores whatever selection it finds, and
    // the failed node should not come back that way.
    co_await store->clearSelection();
    if (!store)
        co_return;
    const QList<NodeRecord> enabled = enabledNodesOf(*store, probed.type, probed.region);
    if (enabled.size() > 1 && !store->testRunning())
        co_await selectRegion(*store, probed.type, probed.region, enabled);
}

}  // namespace app
