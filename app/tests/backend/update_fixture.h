#pragma once

// Self-update on fake screens: the configuration applied from a response
// the test writes, a fake clock and timer, and a fake update channel.

#include "backend_fixture.h"

#include "backend/config_service.h"
#include "backend/host_lists.h"
#include "backend/update_service.h"
#include "harness/fake_platform.h"

#include <QStringList>

#include <deque>
#include <memory>

namespace app::testing {

// The dialogs, answered from a script and recorded in order.
class FakeUpdateScreens final : public UpdateScreens {
public:
    bool hasMountedContext() const override { return mounted; }
    void showLoading() override { record(QStringLiteral("loading")); }
    void hideLoading() override { record(QStringLiteral("hide loading")); }
    QCoro::Task<std::optional<bool>> showUpdatePrompt(QString text, bool forced) override;
    QCoro::Task<> showNoUpdateDialog() override
    {
        record(QStringLiteral("no update"));
        co_return;
    }
    QCoro::Task<std::optional<bool>> showResetDialog(bool forced) override
    {
        record(forced ? QStringLiteral("reset forced") : QStringLiteral("reset"));
        co_return resetAnswer;
    }
    // Opens the dialog as the widget does, and closes it with its own
    // button once it may be closed.
    QCoro::Task<> showDownloadDialog(std::shared_ptr<UpdateDownload> download) override;

    void record(const QString& step) { steps.append(step); }

    bool mounted = true;
    QStringList steps;
    QStringList promptTexts;
    std::deque<std::optional<bool>> promptAnswers;
    bool promptThrows = false;
    // Forced prompts stay open, so that no check comes back by itself.
    bool holdPrompts = false;
    std::optional<bool> resetAnswer = true;
    std::shared_ptr<UpdateDownload> lastDownload;
    // Progress values the ring showed, in order.
    QList<double> progressSeen;
};

class UpdateFixture : public BackendFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Applies a configuration response with these update settings and entries.
    void applyConfig(const Json& appUpdate, const Json& entries = Json::object());
    void setAppVersion(const QString& version);
    // Lets queued work run.
    void settle();

    std::shared_ptr<StaticHostLists> hostLists = std::make_shared<StaticHostLists>(hosts);
    std::shared_ptr<ConfigService> config;
    std::shared_ptr<FakeUpdateScreens> screens = std::make_shared<FakeUpdateScreens>();
    std::shared_ptr<FakeDelayTimer> timer;
    std::shared_ptr<FakeHostChannel> channel =
        std::make_shared<FakeHostChannel>(QString::fromLatin1(inAppUpdateChannelName));
    QStringList openedLinks;
    UpdateServiceDependencies dependencies;
    std::unique_ptr<UpdateService> updates;
};

}  // namespace app::testing
