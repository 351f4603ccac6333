// The internet test and network repair of the VPN controller. A tunnel that
// is up is verified by fetching the configured test addresses through it;
// the repair turns the tunnel off, checks the API host and reconnects.
#include "connection/vpn_controller.h"

#include "connection/first_of.h"
#include "foundation/clock.h"
#include "foundation/value_helpers.h"

#include <vector>

namespace app {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds probeSpacing{1000};
constexpr milliseconds reprobeGrace{1000};
// Stands in when the remembered result has no integer duration; with the grace added, the re-probe
// then gets 3000 ms.
constexpr qint64 reprobeDefaultMs = 2000;
constexpr milliseconds failureNoticeDelay{5000};
constexpr int repairTries = 10;
constexpr milliseconds repairSpacing{1000};
constexpr int networkChecks = 10;
constexpr milliseconds networkCheckSpacing{2000};

qint64 nowMs() { return appClock().now().toMSecsSinceEpoch(); }

// Whether a host check failed because no connection could be made (the
// HTTP client's client and socket exceptions), so that trying again helps.
bool failedToConnect(const Json& answer)
{
    // Only an error whose raw text starts with one of the two prefixes counts: "SocketException:
    // refused" gives true, while "TimeoutException" or an answer with "data" gives false, and
    // `repairStep` goes on as if the host had been reached.
    if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_object())
        return false;
    const QString raw = fieldText(answer["error"], "raw");
    return raw.startsWith(QLatin1String("ClientException")) || raw.startsWith(QLatin1String("SocketException"));
}

// A JSON integer is taken as it is; other values must parse whole as a number, so the text "250"
// gives 250 and "250 ms" gives nothing.
std::optional<qint64> integerOf(const Json& record, const char* key)
{
    if (!record.contains(key))
        return std::nullopt;
    if (record[key].is_number_integer())
        return record[key].get<qint64>();
    bool ok = false;
    const qint64 value = fieldText(record, key).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

void VpnController::applyInternetTestConfig()
{
    // Whatever can throw runs before the first member is assigned, so a malformed value cannot
    // leave the settings half replaced.
    try {
        const std::optional<Json> value = configValue(QStringLiteral("internet_test_status"));
        // A missing value becomes an empty map, which is valid: it switches the test off instead
        // of keeping the previous settings.
        const Json config = !value ? Json::object() : value->is_string() ? Json::parse(value->get<std::string>()) : *value;
        if (!config.is_object())
            throw std::invalid_argument("internet_test_status is not a map");
        QStringList entries;
        if (config.contains("domains") && config["domains"].is_array())
            entries = toStringList(config["domains"]);
        const bool enabled = parseFlag(config.contains("status") ? std::optional<Json>(config["status"]) : std::nullopt)
                             && !entries.isEmpty();
        internetTestEntries_ = entries;
        internetTestEnabled_ = enabled;
        disconnectOnTestFailure_ = config.contains("on_fail_action") && config["on_fail_action"] == "disconnect";
    } catch (const std::exception&) {
        // A malformed value keeps the previous test settings.
    }
    // Stands outside the try block, so the rules are sent even after a malformed value was
    // rejected. The send is not awaited.
    if (!isGlobalMode() && !tunneled_)
        pushRoutingRules();
}

// `force` lets a test run beside one already under way. With two overlapping, the first to end
// leaves the count at 1 and gives no verdict; the second brings it to 0 and does.
QCoro::Task<> VpnController::internetTest(bool force)
{
    // With no test configured nothing can disprove the connection, so a tunnel that is up counts
    // as verified at once.
    if (!internetTestEnabled_) {
        if (tunneled_) {
            setInternetState(1);
            notifyListeners();
        }
        co_return;
    }
    if (!tunneled_ || (runningTests_ >= 1 && !force))
        co_return;
    ++runningTests_;
    bool reprobeSucceeded = false;
    try {
        co_await internetTestRound(reprobeSucceeded);
    } catch (const std::exception&) {
        // A failing round counts as a round without an answer.
    }
    --runningTests_;
    // Only the test that brings the count back to zero decides the failure.
    if (tunneled_ && internetState_ <= 0 && runningTests_ <= 0) {
        if (disconnectOnTestFailure_) {
            turnOff();
        } else {
            setInternetState(-1);
            notifyListeners();
        }
    }
}

// First asks the address remembered for the current server, within a time limit, and probes the
// whole list only if the connection is still unverified after that.
QCoro::Task<> VpnController::internetTestRound(bool& reprobeSucceeded)
{
    // The re-probe may outlive this round when its time runs out first, so
    // its success mark lives apart from the round.
    auto reprobed = std::make_shared<bool>(false);
    const std::string key = currentServerKey().toStdString();
    if (probeResults_.contains(key) && probeResults_[key].is_object()) {
        const Json previous = probeResults_[key];
        const QString host = fieldText(previous, "host");
        // A remembered address that has since left the configuration is not asked again.
        if (internetTestEntries_.contains(host)) {
            const qint64 duration = previous.contains("duration") && previous["duration"].is_number_integer()
                                        ? previous["duration"].get<qint64>()
                                        : reprobeDefaultMs;
            QCoro::Task<Json> reprobe = probeTestEntry(host, [reprobed] { *reprobed = true; });
            // The limit follows the last measured time: a result of 800 ms gives the re-probe 1800
            // ms.
            QCoro::Task<> deadline = sleep(milliseconds(duration) + reprobeGrace);
            co_await firstOf(std::move(reprobe), std::move(deadline));
        }
    }
    reprobeSucceeded = *reprobed;
    if (!reprobeSucceeded && isOnline()) {
        // Lowering the state lets the round continue past the check below and lets
        // `recordProbeResult`, which acts only below 1, raise it again. This also happens when no
        // address was remembered, since the mark is then still false.
        setInternetState(-1);
        notifyLaterWhileTesting();
    }
    if (!tunneled_ || internetState_ >= 1)
        co_return;
    std::vector<QCoro::Task<Json>> probes;
    // Starts are staggered and the state is read again after each pause. If the first of three
    // addresses answers after 1.4 s, probes start at 0 s and 1 s, and the loop ends at 2 s without
    // the third.
    for (const QString& entry : internetTestEntries_) {
        if (!tunneled_ || internetState_ > 0)
            break;
        probes.push_back(probeTestEntry(entry));
        co_await sleep(probeSpacing);
    }
    // Probes already started are all awaited, slow ones included, so that the comparison sees each
    // answer.
    QList<Json> results;
    for (QCoro::Task<Json>& probe : probes)
        results.append(co_await std::move(probe));
    keepFastestProbe(results);
}

void VpnController::notifyLaterWhileTesting()
{
    // The controller is passed as a parameter because the coroutine keeps its parameters, whereas
    // a capture would die with the temporary lambda at the end of this statement.
    [](VpnController* controller) -> QCoro::Task<> {
        co_await controller->sleep(failureNoticeDelay);
        // If no test runs any more after the delay, this notice is dropped, so a quick recovery
        // passes without it.
        if (controller->runningTests_ > 0)
            controller->notifyListeners();
    }(this);
}

// Gives an empty map on failure, which `keepFastestProbe` skips. The entry is taken by value
// because the probe can outlive the caller's string.
QCoro::Task<Json> VpnController::probeTestEntry(QString entry, std::function<void()> onSuccess)
{
    const qint64 start = nowMs();
    try {
        if (!services_.fetch)
            throw std::runtime_error("internet test: no request client");
        // The reply's content is not looked at: any answer proves a way out, and only an exception
        // counts as failure.
        co_await services_.fetch(entry, usesProxyMode());
    } catch (const std::exception&) {
        // Probe failures are silent; only the test's outcome is visible.
        co_return Json::object();
    }
    co_return recordProbeResult(entry, onSuccess, start);
}

Json VpnController::recordProbeResult(const QString& host, const std::function<void()>& onSuccess, qint64 startMs)
{
    const Json result = Json{{"host", host.toStdString()}, {"duration", nowMs() - startMs}};
    // Only the first answer verifies the tunnel and is remembered here; later ones are just
    // returned for the comparison.
    if (tunneled_ && internetState_ < 1) {
        setInternetState(1);
        notifyListeners();
        probeResults_[currentServerKey().toStdString()] = result;
    }
    // Runs even when the tunnel has gone down meanwhile, as it marks the answer, not the state.
    if (onSuccess)
        onSuccess();
    return result;
}

// Starts from the remembered result and replaces it only with a strictly faster one: with 300 ms
// remembered, 450 is skipped and 250 is kept. A tie keeps the earlier result.
void VpnController::keepFastestProbe(const QList<Json>& results)
{
    const std::string key = currentServerKey().toStdString();
    std::optional<Json> best;
    QString bestHost;
    qint64 bestDuration = 0;
    if (probeResults_.contains(key) && probeResults_[key].is_object()) {
        best = probeResults_[key];
        bestHost = fieldText(*best, "host");
        // A result without a usable duration counts as 0, which the check below treats as no time
        // to beat, so the next measured candidate replaces it.
        bestDuration = integerOf(*best, "duration").value_or(0);
    }
    for (const Json& candidate : results) {
        if (!candidate.is_object() || candidate.empty())
            continue;
        const std::optional<qint64> duration = integerOf(candidate, "duration");
        if (!duration || (!bestHost.isEmpty() && bestDuration > 0 && *duration >= bestDuration))
            continue;
        best = candidate;
        bestHost = fieldText(candidate, "host");
        bestDuration = *duration;
    }
    if (best)
        probeResults_[key] = *best;
}

QCoro::Task<> VpnController::repairNetwork(std::shared_ptr<RepairView> view)
{
    view->showLoading();
    // Must be read before the tunnel is turned off, or the repair would never reconnect.
    const bool wasTunneled = tunneled_;
    co_await turnOff(false);
    int result = 0;
    for (int attempt = 0; attempt < repairTries; ++attempt) {
        if (attempt > 0)
            co_await sleep(repairSpacing);
        result = co_await repairStep(view, wasTunneled);
        // Only 0, no connection to the host, is worth another try; 1 means repaired and -1 that
        // the page is gone.
        if (result != 0)
            break;
    }
    const auto hosts = services_.repairHosts;
    // Discovery follows when all ten tries failed to connect, or when the host is marked
    // unavailable whatever the result; one last step then works with what it found.
    if (hosts && (result == 0 || !hosts->hostAvailable())) {
        co_await hosts->discover();
        co_await repairStep(view, wasTunneled);
    }
    // After a successful step this is the second call, so the view has to bear a repeated
    // `hideLoading`.
    view->hideLoading();
}

QCoro::Task<int> VpnController::repairStep(std::shared_ptr<RepairView> view, bool wasTunneled)
{
    // Awaited in a statement of its own: GCC 12 mishandles an await inside
    // a conditional expression.
    Json answer = Json::object();
    // Without host checks the answer stays an empty map, which counts as reachable.
    if (services_.repairHosts)
        answer = co_await services_.repairHosts->checkHost();
    if (!view->isShown())
        co_return -1;
    if (failedToConnect(answer))
        co_return 0;
    // The state is read again so that a tunnel already back up, such as from an earlier step, is
    // not reconnected.
    if (wasTunneled && !tunneled_) {
        // The three are under way together; their channel calls queue on
        // the locks in this order.
        QCoro::Task<> token = pushToken();
        QCoro::Task<> hive = setHive();
        QCoro::Task<> routing = applyGlobalModeLocked();
        co_await std::move(token);
        co_await std::move(hive);
        co_await std::move(routing);
        // Comes after all three have finished, so the tunnel starts with the token, server and
        // routing already sent.
        co_await turnOn(true);
    }
    view->hideLoading();
    // Asked again because the page may have closed during the reconnect.
    if (view->isShown())
        view->showRepairSuccess();
    co_return 1;
}

QCoro::Task<bool> VpnController::waitForNetwork()
{
    // The first check runs at once, so ten checks include nine pauses and give up after about 18
    // s.
    for (int check = 0; check < networkChecks; ++check) {
        if (check > 0)
            co_await sleep(networkCheckSpacing);
        if (services_.networkAvailable())
            co_return true;
    }
    co_return false;
}

}  // namespace app
