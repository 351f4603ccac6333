/*
 * Judges whether a connected tunnel reaches the internet by fetching configured addresses and
 * turning the outcome into the internet state held behind the hooks. A run first retries the host
 * remembered for the current server, then starts the configured entries one after another until an
 * answer sets the state to 1. The first answer is stored at once, and when the round's probes have
 * ended the quickest one replaces it. Overlapping runs share the state, the stored results and a
 * running counter, and the counter leaves the failure verdict to the run that ends last. Settings
 * have to be applied before a run probes; with the test disabled, a run simply marks the tunnel as
 * verified.
 */
#include "connection/internet_test.h"

#include "backend/config_service.h"
#include "connection/first_of.h"
#include "connection/hive_arguments.h"
#include "foundation/value_helpers.h"

#include <stdexcept>
#include <vector>

namespace app {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds probeSpacing{1000};
constexpr milliseconds reprobeGrace{1000};
constexpr qint64 reprobeDefaultMs = 2000;
constexpr milliseconds failureNoticeDelay{5000};

// Numeric text counts as well: "350" gives 350, while "3.5", null and a missing key give nothing.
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

InternetTest::InternetTest(InternetTestHooks hooks) : hooks_(std::move(hooks)) {}

void InternetTest::applyConfig(const std::optional<Json>& value)
{
    try {
        // An absent value becomes an empty map and so clears the entries and disables the test;
        // only a malformed value keeps the old settings.
        const Json config = !value ? Json::object()
            : value->is_string()   ? Json::parse(value->get<std::string>())
                                   : *value;
        if (!config.is_object())
            throw std::invalid_argument("internet_test_status is not a map");
        QStringList entries;
        if (config.contains("domains") && config["domains"].is_array())
            entries = toStringList(config["domains"]);
        const bool enabled = parseFlag(config.contains("status") ? std::optional<Json>(config["status"]) : std::nullopt)
            && !entries.isEmpty();
        // The members are assigned after parsing and conversion, so an exception there cannot
        // leave new entries beside an old enabled flag.
        entries_ = entries;
        enabled_ = enabled;
        disconnectOnFailure_ = config.contains("on_fail_action") && config["on_fail_action"] == "disconnect";
    } catch (const std::exception&) {
        // A malformed value keeps the previous test settings.
    }
}

QCoro::Task<> InternetTest::run(bool force)
{
    if (!enabled_) {
        if (hooks_.tunneled()) {
            hooks_.setInternetState(1);
            hooks_.notify();
        }
        co_return;
    }
    // A forced run may overlap a running one. The counter is then 2, and the run that finishes
    // first sees 1 left and gives no verdict.
    if (!hooks_.tunneled() || (running_ >= 1 && !force))
        co_return;
    ++running_;
    bool reprobeSucceeded = false;
    // Catching here also ensures the counter goes down again; if it stayed raised, later unforced
    // runs would return at once.
    try {
        co_await round(reprobeSucceeded);
    } catch (const std::exception&) {
        // A failing round counts as a round without an answer.
    }
    --running_;
    // Only the test that brings the count back to zero decides the failure.
    if (hooks_.tunneled() && hooks_.internetState() <= 0 && running_ <= 0) {
        // On the disconnect path the state stays as it is and turnOff() runs detached, so this run
        // does not wait for it.
        if (disconnectOnFailure_) {
            startDetached(hooks_.turnOff(), QStringLiteral("[internet test] off after failure"));
        } else {
            hooks_.setInternetState(-1);
            hooks_.notify();
        }
    }
}

QCoro::Task<> InternetTest::round(bool& reprobeSucceeded)
{
    // The re-probe may outlive this round when its time runs out first, so
    // its success mark lives apart from the round.
    auto reprobed = std::make_shared<bool>(false);
    const std::string key = hooks_.serverKey().toStdString();
    if (probeResults_.contains(key) && probeResults_[key].is_object()) {
        const Json previous = probeResults_[key];
        const QString host = fieldText(previous, "host");
        if (entries_.contains(host)) {
            // A remembered duration of 300 ms allows 300 + 1000 = 1300 ms for the re-probe;
            // without an integer duration it is 2000 + 1000 = 3000 ms.
            const qint64 duration = previous.contains("duration") && previous["duration"].is_number_integer()
                ? previous["duration"].get<qint64>()
                : reprobeDefaultMs;
            QCoro::Task<Json> reprobe = probe(host, [reprobed] { *reprobed = true; });
            QCoro::Task<> deadline = hooks_.sleep(milliseconds(duration) + reprobeGrace);
            co_await firstOf(std::move(reprobe), std::move(deadline));
        }
    }
    reprobeSucceeded = *reprobed;
    // Dropping an earlier verified state to -1 is also what lets the round continue, because a
    // state of 1 returns just below.
    if (!reprobeSucceeded && online()) {
        hooks_.setInternetState(-1);
        notifyLaterWhileRunning();
    }
    if (!hooks_.tunneled() || hooks_.internetState() >= 1)
        co_return;
    std::vector<QCoro::Task<Json>> probes;
    // Tasks start when called, so probes overlap: three entries start at about 0, 1000 and 2000
    // ms. If the first answers after 400 ms, the check after its sleep stops the loop and the
    // others are not requested.
    for (const QString& entry : entries_) {
        if (!hooks_.tunneled() || hooks_.internetState() > 0)
            break;
        probes.push_back(probe(entry));
        co_await hooks_.sleep(probeSpacing);
    }
    QList<Json> results;
    for (QCoro::Task<Json>& pending : probes)
        results.append(co_await std::move(pending));
    keepFastestProbe(results);
}

void InternetTest::notifyLaterWhileRunning()
{
    // The lambda captures nothing and takes parameters, because parameters are kept in the
    // coroutine's frame while captures would vanish with the temporary lambda. The alive flag must
    // be tested before the test object is touched.
    startDetached(
        [](InternetTest* test, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            co_await test->hooks_.sleep(failureNoticeDelay);
            if (*alive && test->running_ > 0)
                test->hooks_.notify();
        }(this, alive_),
        QStringLiteral("[internet test] failure notice"));
}

// The arguments are taken by value because a re-probe can still use them after the round that
// started it has ended. An empty object stands for a failed fetch.
QCoro::Task<Json> InternetTest::probe(QString entry, std::function<void()> onSuccess)
{
    const qint64 start = hooks_.now().toMSecsSinceEpoch();
    try {
        if (!hooks_.fetch)
            throw std::runtime_error("internet test: no request client");
        co_await hooks_.fetch(entry, hooks_.viaLocalProxy());
    } catch (const std::exception&) {
        // Probe failures are silent; only the test's outcome is visible.
        co_return Json::object();
    }
    co_return recordProbeResult(entry, onSuccess, start);
}

Json InternetTest::recordProbeResult(const QString& host, const std::function<void()>& onSuccess, qint64 startMs)
{
    const Json result = Json{{"host", host.toStdString()}, {"duration", hooks_.now().toMSecsSinceEpoch() - startMs}};
    // Only an answer that finds the tunnel not yet verified changes the state and the stored
    // result; later answers just return their result for the comparison at the end of the round.
    if (hooks_.tunneled() && hooks_.internetState() < 1) {
        hooks_.setInternetState(1);
        hooks_.notify();
        probeResults_[hooks_.serverKey().toStdString()] = result;
    }
    if (onSuccess)
        onSuccess();
    return result;
}

void InternetTest::keepFastestProbe(const QList<Json>& results)
{
    const std::string key = hooks_.serverKey().toStdString();
    std::optional<Json> best;
    QString bestHost;
    qint64 bestDuration = 0;
    if (probeResults_.contains(key) && probeResults_[key].is_object()) {
        best = probeResults_[key];
        bestHost = fieldText(*best, "host");
        bestDuration = integerOf(*best, "duration").value_or(0);
    }
    for (const Json& candidate : results) {
        if (!candidate.is_object() || candidate.empty())
            continue;
        const std::optional<qint64> duration = integerOf(candidate, "duration");
        // With 400 stored, candidates of 250 and 600 leave 250, and an equal duration keeps the
        // earlier one. A best without a host, or with a duration of 0 or less, gives way to the
        // next candidate that has an integer duration.
        if (!duration || (!bestHost.isEmpty() && bestDuration > 0 && *duration >= bestDuration))
            continue;
        best = candidate;
        bestHost = fieldText(candidate, "host");
        bestDuration = *duration;
    }
    if (best)
        probeResults_[key] = *best;
}

}  // namespace app
