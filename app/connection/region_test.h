#pragma once

// The region test: the user picks a region, not a node. Every candidate node
// of the region is probed at once; answers land in four groups (ISP match
// and no delay first, then no delay, then ISP match with a delay, then the
// rest), a node meant for another provider waiting out the mismatch delay
// when some candidate matches the user's provider, and a node that asks for
// a delay waiting that long. A tick once a second takes a random node of the
// best non-empty group and applies it; when every probe has ended and no
// answer is waiting, the region has no server. The tunnel goes off for the
// test and back on after a success.
//
// It also re-probes the selection after a list load and replaces it within
// its region when it fails or asks for a delay (`reprobeSelection`), and
// runs the silent test that puts the previous selection back when it finds
// nothing (`selectRegion`).
//
// Everything runs on the UI thread; every wait is on the given `DelayTimer`
// (the fake clock in tests). The screens (progress overlay, dialogs) are
// reached through `RegionTestScreens`, so the test runs without widgets.

#include "connection/node_probe.h"
#include "connection/node_store.h"
#include "foundation/json.h"
#include "foundation/launch_params.h"
#include "foundation/navigation_context.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class UserAccount;

// What a user-started test shows.
class RegionTestScreens {
public:
    virtual ~RegionTestScreens() = default;
    // The progress overlay with the translations of `messageKey` (no
    // message when it translates to nothing) and of `cancelKey` on its
    // cancel button; resolves when it closes: true when the user cancelled.
    virtual QCoro::Task<bool> showProgress(QString messageKey, QString cancelKey) = 0;
    // Closes the overlay; nothing when none shows.
    virtual void hideProgress() = 0;
    // The VIP (or SVIP) location dialog for the user's plan type; its
    // answer leads to the store or the share page.
    virtual QCoro::Task<> showLocationNotAllowed(bool svip, QString userType) = 0;
    virtual QCoro::Task<> showNoServer() = 0;
};

struct RegionTestServices {
    std::shared_ptr<DelayTimer> timer;
    std::shared_ptr<RegionTestScreens> screens;
    std::function<bool()> tunneled;
    // Turns the tunnel off without notifying the controller's listeners.
    std::function<QCoro::Task<>()> turnOff;
    std::function<QCoro::Task<>()> turnOn;
    std::function<void()> notifyListeners;
    std::function<QCoro::Task<>()> refreshIpInfo;
    std::function<QString()> ispKeyword;
    std::function<std::optional<Json>(const QString&)> configValue;
    std::function<UserAccount*()> user;
    // Refreshes the user with the node in use ("<name>|<type>"), not awaited.
    std::function<void(std::optional<QString> node)> refreshUserWithNode;
    std::function<void()> rebuildTrayMenu;
    std::function<void(const Json&)> remoteLogEvent;
    // Whether the app's root exists; without it `selectRegion` does nothing.
    std::function<bool()> pageContextExists;
    // The navigation context a test runs over: the page it started on is
    // noted there. None while no view is there.
    std::function<ContextPointer()> context;
    // A random index below `bound` (a fresh generator's by default).
    std::function<quint32(quint32 bound)> random;
};

class NodeRegionTest final : public RegionTest {
public:
    static constexpr std::chrono::milliseconds tick{1000};
    static constexpr std::chrono::milliseconds defaultMismatchDelay{2000};

    explicit NodeRegionTest(RegionTestServices services);
    ~NodeRegionTest() override;

    QCoro::Task<> selectWithTest(NodeStore& store, QString type, QString region, QList<NodeRecord> candidates,
                                 bool silent) override;
    QCoro::Task<> selectRegion(NodeStore& store, QString type, QString region, QList<NodeRecord> candidates) override;
    void reprobeSelection(NodeStore& store) override;

private:
    struct Run;

    QCoro::Task<> tickLoop(std::shared_ptr<Run> run);
    QCoro::Task<> tickOnce(std::shared_ptr<Run> run);
    QCoro::Task<> takeAnswer(std::shared_ptr<Run> run, std::shared_ptr<NodeRecord> node);
    QCoro::Task<> watchProgress(std::shared_ptr<Run> run);
    QCoro::Task<> successFinish(std::shared_ptr<Run> run);
    void noServerFinish(const std::shared_ptr<Run>& run);
    void stopRun(Run& run);
    void cancelRun(Run& run);
    QCoro::Task<> reprobeAnswered(QPointer<NodeStore> store, NodeRecord remembered, NodeRecord answered);
    QCoro::Task<> reprobeFailed(QPointer<NodeStore> store, NodeSelection probed);
    bool planAllows(const QString& type, bool silent);
    std::chrono::milliseconds mismatchDelay() const;
    bool tunneled() const { return services_.tunneled && services_.tunneled(); }
    std::optional<Json> configValue(const QString& key) const;

    RegionTestServices services_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The nodes whose ISP list holds `keyword` exactly; none without a keyword.
bool nodeMatchesIsp(const QString& keyword, const NodeRecord& node);

}  // namespace app
