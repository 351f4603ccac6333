#pragma once

// Self-update: whether the remote configuration offers a newer version and
// whether it must be taken (`checkForUpdate`), the remotely configured reset
// of the channel and source (`applyChannelReset`), and the download of the
// installer with its detached signature, checked here before the desktop
// program hands the package to the privileged helper ("inAppUpdate" on the
// update channel). The helper checks the signature again with its own
// root-only key, which stays the authority; the check here spares the user
// a helper round trip for a package that cannot pass.
//
// Dialogs go through `UpdateScreens`, so the service runs without widgets
// in tests. Everything runs on the UI thread.

#include "foundation/app_context.h"
#include "foundation/clock.h"
#include "foundation/json.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class AnalyticsService;
class ConfigService;
class DelayTimer;
class HostChannel;
class SettingsStore;

inline constexpr auto inAppUpdateChannelName = "com.kivrun.app/inAppUpdate";

// The state of one download dialog, which the dialog shows and the service
// moves on. Created when the dialog opens; the work starts once the dialog
// has drawn its first frame.
class UpdateDownload final : public QObject, public std::enable_shared_from_this<UpdateDownload> {
    Q_OBJECT

public:
    UpdateDownload(QString title, QString url, std::shared_ptr<DelayTimer> timer);

    const QString& title() const { return title_; }
    const QString& url() const { return url_; }
    // Percent of the announced length received; 0 while the length is unknown.
    double progress() const { return progress_; }
    // The progress as the ring shows it: a whole number followed by "%".
    QString progressText() const;
    // "update_ota_error", "update_ota_download_error",
    // "update_ota_install_error", or "update_ota_installed" once the desktop
    // program took the package; nothing before.
    const std::optional<QString>& messageKey() const { return messageKey_; }
    bool failed() const { return failed_; }
    bool installed() const { return installed_; }
    // The dialog offers "popup_dismiss" after an error or the installation,
    // and "web_download" once the 30-second wait ended or an error cut it
    // short, unless the package has been installed.
    bool canDismiss() const { return failed_ || installed_; }
    bool offersWebDownload() const { return !fallbackRunning_ && !installed_; }

    // The dialog's start: the 30-second wait for "web_download".
    void begin();
    // After the dialog's first frame: runs the work that was set, once.
    void afterFirstFrame();

    // The service's side.
    void setWork(std::function<QCoro::Task<>(std::shared_ptr<UpdateDownload>)> work) { work_ = std::move(work); }
    // Opens the update URL in the browser; the first error calls it once.
    void setBrowserOpener(std::function<void(const QString& url)> opener) { openBrowser_ = std::move(opener); }
    void setProgress(qint64 received, qint64 total);
    void fail(const QString& key);
    void markInstalled();
    // The "web_download" button.
    void openInBrowser();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> waitForFallback();

    QString title_;
    QString url_;
    std::shared_ptr<DelayTimer> timer_;
    double progress_ = 0;
    std::optional<QString> messageKey_;
    bool failed_ = false;
    bool installed_ = false;
    bool fallbackRunning_ = false;
    // Raised by the first error only.
    std::optional<bool> openBrowserOnce_;
    bool workStarted_ = false;
    std::function<QCoro::Task<>(std::shared_ptr<UpdateDownload>)> work_;
    std::function<void(const QString&)> openBrowser_;
};

// The dialogs of self-update. The widget side shows them over the app root;
// tests answer them.
class UpdateScreens {
public:
    virtual ~UpdateScreens() = default;

    virtual bool hasMountedContext() const = 0;
    virtual void showLoading() = 0;
    virtual void hideLoading() = 0;
    // The update prompt: true from its button; nothing when closed
    // otherwise, which a forced prompt does not allow.
    virtual QCoro::Task<std::optional<bool>> showUpdatePrompt(QString text, bool forced) = 0;
    virtual QCoro::Task<> showNoUpdateDialog() = 0;
    // The channel and source reset dialog; dismissible unless forced.
    virtual QCoro::Task<std::optional<bool>> showResetDialog(bool forced) = 0;
    // Shows the download dialog and resolves once its own button closed it.
    // The dialog calls `begin` when it opens and `afterFirstFrame` after its
    // first frame.
    virtual QCoro::Task<> showDownloadDialog(std::shared_ptr<UpdateDownload> download) = 0;
};

struct UpdateServiceDependencies {
    // The run's context: the channel, version, bundle id and source id of this
    // build; a channel reset replaces its channel and source id.
    std::shared_ptr<AppContext> appContext = std::make_shared<AppContext>();
    std::shared_ptr<ConfigService> config;
    std::shared_ptr<SettingsStore> settings;
    // The desktop program's update channel.
    std::shared_ptr<HostChannel> channel;
    std::shared_ptr<UpdateScreens> screens;
    std::shared_ptr<DelayTimer> timer;
    // Roots trusted for the download besides the system's (the API client's).
    std::function<QList<QSslCertificate>()> trustedRoots;
    // The PEM public key file that signs update packages.
    QString publicKeyFile;
    // The user's downloads folder; empty when the system has none.
    std::function<QString()> downloadsFolder;
    // The current language code.
    std::function<QString()> language;
    // Opens a link with the system, logging the analytics event named.
    std::function<void(const QString& link, const QString& eventName)> openLink;
    // The analytics service once it is ready; nothing before, or when left empty.
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
    // The time the installation's age is measured to.
    const Clock* clock = &systemClock();
};

class UpdateService final {
public:
    // Neither the package nor its signature may be longer.
    static constexpr qint64 maxDownloadBytes = 512LL << 20;

    explicit UpdateService(UpdateServiceDependencies dependencies);

    // useUpdateMode false always takes the mode "force"; refreshConfigFirst
    // refreshes the configuration (unless fetched within 60 s); manual shows
    // the loading overlay and the no-update answer and offers
    // "manual_check_version". Completes when the prompt is shown or the
    // check ended; the prompt's answer is handled after that. A check asked
    // for while another runs returns at once; a manual one is answered by the
    // prompt the running check shows, or runs once that check ends without.
    QCoro::Task<> checkForUpdate(bool useUpdateMode = true, bool refreshConfigFirst = true, bool manual = true);
    QCoro::Task<> applyChannelReset();
    // The account deletion's return home: a check that was under way when
    // the account went is started afresh.
    void recheckAfterAccountDeletion();

    // The dialog's work: downloads, checks and hands over the package.
    QCoro::Task<> downloadAndInstall(std::shared_ptr<UpdateDownload> download);
    // Downloads `download`'s URL and its signature (the path followed by
    // ".sig", query kept) into `path` + ".part" and `path` + ".sig.part".
    // Raises "Failed to download installer: " followed by the cause.
    QCoro::Task<> downloadInstaller(std::shared_ptr<UpdateDownload> download, QString path);
    // Calls "inAppUpdate" with {"installerPath": path}; raises "Failed to
    // install application: " followed by the cause.
    QCoro::Task<> installApplication(QString path);

    bool isUpdating() const;

private:
    void setUpdating(bool updating);
    QCoro::Task<bool> waitForContext();
    QCoro::Task<> handlePrompt(bool useUpdateMode, bool manual, bool forced, QString url, QString text,
                               QString version);
    void checkAgain(bool useUpdateMode, bool manual);
    QCoro::Task<> fetchTo(QUrl url, QString path, std::function<void(qint64, qint64)> progress);

    struct PendingCheck {
        bool useUpdateMode = true;
        bool refreshConfigFirst = true;
    };

    UpdateServiceDependencies dependencies_;
    // Automatic checks between their start and their prompt or end.
    int decidingAutomaticChecks_ = 0;
    // A manual check asked for while an automatic one was deciding; it runs
    // once that one ends without a prompt.
    std::optional<PendingCheck> pendingManualCheck_;
    // The version the desktop program installed in this run; a forced check
    // does not offer it again.
    std::optional<QString> installedVersion_;
    QString offeredVersion_;
};

// The update URL of a prompt: in a language other than "en" every
// "manifest" of the path becomes "manifest_" followed by the language, and
// "v" with the offered version joins the query; host and fragment stay.
QString updateUrlFor(const QString& url, const QString& language, const QString& version);

// Whether the app's bundle id belongs to the store that is the app's channel.
bool isStoreBuild(const QString& bundleId, const QString& channel);

// Whether `signature` (DER, SHA-256) over the file at `path` verifies with
// the PEM public key; why not, or nothing.
std::optional<QString> verifyPackageSignature(const QString& path, const QByteArray& signature,
                                              const QByteArray& publicKeyPem);

}  // namespace app
