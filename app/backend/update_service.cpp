/*
 * Decides whether a newer version is on offer, asks the user, and then either opens a link for a
 * store build or downloads, verifies and installs a package. Control passes from checkForUpdate to
 * handlePrompt, and from there to downloadAndInstall as the work of an UpdateDownload, which
 * carries progress, failure and success back to its listeners. The "isUpdating" flag in the config
 * turns away a second check while set, and is handed from the check to its prompt. Packages stay
 * under ".part" names until their signature has passed. Apart from this, a configured reset can
 * change the channel and source of an installation.
 */
#include "backend/update_service.h"

#include "backend/config_service.h"
#include "backend/legacy_root_certificate.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/app_lifecycle.h"
#include "foundation/app_models.h"
#include "foundation/clock.h"
#include "foundation/host_channel.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/server_time.h"
#include "foundation/settings_store.h"
#include "foundation/value_helpers.h"
#include "foundation/version.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QUrlQuery>
#include <qcoro/qcoronetworkreply.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cmath>
#include <stdexcept>

namespace app {

using namespace std::chrono_literals;

namespace {

// The two words of the setting "update_all_channel" that allow a prompt; with any other word
// checkForUpdate offers nothing.
const QString forceMode = QStringLiteral("force");
const QString checkMode = QStringLiteral("check");
// The name is fixed, so a later download replaces the earlier package in the folder instead of
// piling up beside it.
const QString installerName = QStringLiteral("brask_mac.pkg");
// With the 500 ms sleep of waitForContext this makes 60 x 0.5 s, so 30 seconds at most.
constexpr int contextWaits = 60;
// A download that receives nothing for this long has stalled.
constexpr int stallLimitMs = 60'000;

// A missing key and a JSON null both come back as an empty text, which the callers take as "not
// set" and replace with their own default.
QString settingText(const Json& settings, const char* key)
{
    const auto found = settings.find(key);
    if (found == settings.end() || found->is_null())
        return {};
    return textOf(*found);
}

// A whole number of a JSON value (a number or a text holding one).
std::optional<qint64> wholeNumberOf(const Json& value)
{
    // The fraction is cut off, not rounded: 3.9 becomes 3.
    if (value.is_number())
        return static_cast<qint64>(value.get<double>());
    if (!value.is_string())
        return std::nullopt;
    bool ok = false;
    const double number = textOf(value).trimmed().toDouble(&ok);
    return ok && std::isfinite(number) ? std::optional<qint64>(static_cast<qint64>(number)) : std::nullopt;
}

}  // namespace

// --- UpdateDownload ---------------------------------------------------------

UpdateDownload::UpdateDownload(QString title, QString url, std::shared_ptr<DelayTimer> timer)
    : title_(std::move(title)), url_(std::move(url)), timer_(std::move(timer))
{}

QString UpdateDownload::progressText() const
{
    // No decimals: 42.4 percent shows as "42%".
    return QString::number(std::llround(progress_)) + QLatin1Char('%');
}

// Starts the 30-second wait. A failure or a finished installation clears fallbackRunning_ before
// that, and the wait then ends without a signal.
void UpdateDownload::begin()
{
    failed_ = false;
    fallbackRunning_ = true;
    waitForFallback();
}

QCoro::Task<> UpdateDownload::waitForFallback()
{
    // The dialog may close, and the state go, while the wait runs.
    const std::weak_ptr<UpdateDownload> weak = weak_from_this();
    // The timer is held by its own pointer, because the member goes away with the object while the
    // sleep is still running.
    const std::shared_ptr<DelayTimer> timer = timer_;
    co_await timer->sleep(30s);
    // The object is locked only after the sleep, so the wait itself never keeps a closed dialog's
    // state alive.
    const std::shared_ptr<UpdateDownload> self = weak.lock();
    if (!self || !self->fallbackRunning_)
        co_return;
    self->fallbackRunning_ = false;
    Q_EMIT self->changed();
}

// Runs the work once, however often it is called. The work receives a shared pointer to this
// object, so the state outlives the dialog for as long as the download needs it; the object must
// therefore be owned by a shared_ptr.
void UpdateDownload::afterFirstFrame()
{
    if (workStarted_ || !work_)
        return;
    workStarted_ = true;
    startDetached(work_(shared_from_this()), QStringLiteral("[update] download"));
}

// A total of zero or less means the length is unknown (fetchTo passes -1), and the last percentage
// then stays. Otherwise 50 of 200 bytes give 25.0, and more bytes than announced stop at 100.
void UpdateDownload::setProgress(qint64 received, qint64 total)
{
    if (total <= 0)
        return;
    progress_ = std::min(100.0, double(received) / double(total) * 100.0);
    Q_EMIT changed();
}

// openBrowserOnce_ is unset before the first failure, true for a moment during it and false from
// then on, so a second failure changes the message but opens nothing. The signal comes last, when
// the message and the failed state are both in place.
void UpdateDownload::fail(const QString& key)
{
    fallbackRunning_ = false;
    if (!openBrowserOnce_)
        openBrowserOnce_ = true;
    messageKey_ = key;
    failed_ = true;
    // Only the first error raised the mark; consuming it opens the update
    // URL in the browser, so that happens once per dialog.
    if (std::exchange(*openBrowserOnce_, false))
        openInBrowser();
    Q_EMIT changed();
}

void UpdateDownload::openInBrowser()
{
    if (openBrowser_)
        openBrowser_(url_);
}

void UpdateDownload::markInstalled()
{
    fallbackRunning_ = false;
    installed_ = true;
    messageKey_ = QStringLiteral("update_ota_installed");
    Q_EMIT changed();
}

// --- Free helpers -----------------------------------------------------------

QString updateUrlFor(const QString& url, const QString& language, const QString& version)
{
    // For any language but "en" every "manifest" in the path gets the language appended: with
    // "de", "manifest.json" becomes "manifest_de.json". Paths without that word, and the host and
    // query, are left as they are.
    QUrl parsed(url);
    if (language != QLatin1String("en")) {
        const QString path = parsed.path();
        if (path.contains(QLatin1String("manifest")))
            parsed.setPath(QString(path).replace(QLatin1String("manifest"), QStringLiteral("manifest_") + language));
    }
    QUrlQuery query(parsed);
    // Encoded on its own, so that no character of the version can end the
    // value or add a parameter.
    query.addQueryItem(QStringLiteral("v"), QString::fromLatin1(QUrl::toPercentEncoding(version)));
    parsed.setQuery(query);
    return parsed.toString(QUrl::FullyEncoded);
}

// Both the bundle id and the channel have to match. "com.kivrun.app" on the channel "googleplay"
// is a store build, while the same id on another channel is not and takes the download path in
// handlePrompt.
bool isStoreBuild(const QString& bundleId, const QString& channel)
{
    static const QHash<QString, QString> storeByBundleId = {
        {QStringLiteral("net.pelmo.appstore"), QStringLiteral("appstore")},
        {QStringLiteral("com.kivrun.app"), QStringLiteral("googleplay")},
        {QStringLiteral("com.kivrun.store"), QStringLiteral("googleplay")},
        {QStringLiteral("com.kivrun.macos"), QStringLiteral("macappstore")},
        {QStringLiteral("com.tamblor.appstore"), QStringLiteral("brask_appstore")},
        {QStringLiteral("com.tamblor.app"), QStringLiteral("googleplay")},
    };
    const auto store = storeByBundleId.constFind(bundleId);
    return store != storeByBundleId.constEnd() && *store == channel;
}

// Returns nothing when the signature is valid and otherwise the reason for refusing, so a set
// result means the package must not be used. The signature covers the SHA-256 digest of the file's
// bytes.
std::optional<QString> verifyPackageSignature(const QString& path, const QByteArray& signature,
                                              const QByteArray& publicKeyPem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())),
                                                  BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    // An empty key text ends here too, so a key file that could not be read leads to a refusal and
    // not to a skipped check.
    if (!key)
        return QStringLiteral("no usable update signing key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return QStringLiteral("the signing key cannot verify");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + path;
    // The file is fed in pieces of 64 KiB, so that a large package is never held in memory as a
    // whole. An empty piece with a file error must stop the loop, since the end of the file might
    // never be reached.
    while (!file.atEnd()) {
        const QByteArray piece = file.read(1 << 16);
        if (piece.isEmpty() && file.error() != QFileDevice::NoError)
            return QStringLiteral("cannot read ") + path;
        EVP_DigestVerifyUpdate(context.get(), piece.constData(), size_t(piece.size()));
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(signature.constData());
    // Only 1 means valid; OpenSSL reports a mismatch as 0 and other errors as different values, so
    // a plain test for non-zero would let errors pass.
    if (EVP_DigestVerifyFinal(context.get(), bytes, size_t(signature.size())) != 1)
        return QStringLiteral("the package's signature is not valid");
    return std::nullopt;
}

// --- UpdateService ----------------------------------------------------------

UpdateService::UpdateService(UpdateServiceDependencies dependencies) : dependencies_(std::move(dependencies)) {}

// A flag that is missing or not a boolean counts as "not updating", so odd settings cannot block
// the checks.
bool UpdateService::isUpdating() const
{
    const Json& settings = dependencies_.config->appUpdateSettings();
    const auto flag = settings.find("isUpdating");
    return flag != settings.end() && flag->is_boolean() && flag->get<bool>();
}

void UpdateService::setUpdating(bool updating)
{
    dependencies_.config->setUpdating(updating);
}

// Polls every 500 ms and gives up after the sixtieth sleep. A context that is already mounted is
// found without any sleep.
QCoro::Task<bool> UpdateService::waitForContext()
{
    const std::shared_ptr<UpdateScreens> screens = dependencies_.screens;
    for (int wait = 0; !screens->hasMountedContext(); ++wait) {
        if (wait == contextWaits)
            co_return false;
        co_await dependencies_.timer->sleep(500ms);
    }
    co_return true;
}

// Only one check runs per flag. An automatic check that finds nothing ends silently, whereas a
// manual one shows a loading overlay and closes with the no-update dialog. The flag has to be set
// before the first co_await, or a second call could slip in during the wait.
QCoro::Task<> UpdateService::checkForUpdate(bool useUpdateMode, bool refreshConfigFirst, bool manual)
{
    if (isUpdating()) {
        // A press of the user while another check is still deciding gets its
        // answer: the prompt that check shows, or a check of its own after it.
        if (manual && decidingAutomaticChecks_ > 0)
            pendingManualCheck_ = PendingCheck{useUpdateMode, refreshConfigFirst};
        co_return;
    }
    setUpdating(true);
    // This is a count and not a boolean because recheckAfterAccountDeletion can start another
    // automatic check while an older one is still suspended.
    if (!manual)
        ++decidingAutomaticChecks_;
    // Cleared however the check ends, unless the prompt takes it over: one
    // failure must not block every later check.
    bool promptOwnsFlag = false;
    const auto clearFlag = qScopeGuard([this, &promptOwnsFlag, manual] {
        if (!promptOwnsFlag)
            setUpdating(false);
        // The order of the tests matters: a manual check stops at the first one and so never
        // lowers a count it did not raise. With two automatic checks under way, the first to end
        // leaves the pending press to the second.
        if (manual || --decidingAutomaticChecks_ > 0 || !pendingManualCheck_)
            return;
        // Taken out before the new check starts, so one press is answered once. By now the flag
        // has been cleared, otherwise that check would be turned away by isUpdating.
        const PendingCheck pending = *std::exchange(pendingManualCheck_, std::nullopt);
        // A prompt now showing answers the press as well.
        if (!promptOwnsFlag)
            startDetached(checkForUpdate(pending.useUpdateMode, pending.refreshConfigFirst, true),
                          QStringLiteral("[update] check"));
    });
    const std::shared_ptr<UpdateScreens> screens = dependencies_.screens;
    bool overlayShown = false;
    // Covers the exits that do not hide the overlay themselves, such as an exception from the
    // config refresh. It is declared after clearFlag and therefore runs first, so the overlay is
    // gone before a pending check may show its own.
    const auto hideOverlay = qScopeGuard([&screens, &overlayShown] {
        if (overlayShown)
            screens->hideLoading();
    });

    // Without a context the check still goes on to refresh the config; the second test further
    // down decides whether it ends there.
    bool mounted = co_await waitForContext();
    if (manual && mounted) {
        screens->showLoading();
        overlayShown = true;
    }
    if (refreshConfigFirst) {
        RefreshConfigOptions options;
        // Passes a minimum interval of one minute, which matters because a declined forced update
        // comes back here through checkAgain.
        options.minInterval = 60s;
        co_await dependencies_.config->refreshConfig(std::move(options));
    }

    const QString channel = dependencies_.appContext->channel();
    // Outside update mode, and on the built-in channel, the configured word is ignored and the
    // mode is always "force". That alone does not make a prompt compulsory; "force_version"
    // decides that below.
    const QString mode = (!useUpdateMode || channel == QLatin1String(builtInAppId))
        ? forceMode
        : dependencies_.config->config().text(QStringLiteral("update_all_channel"));
    // Read after the refresh, and used for the last time before the 300 ms sleep, so the reference
    // is not carried across that suspension.
    const Json& settings = dependencies_.config->appUpdateSettings();
    // A manual check prefers "manual_check_version", so a version can be offered to those who ask
    // before "version" offers it to everyone. "0" stands in when neither is set.
    QString offered = manual ? settingText(settings, "manual_check_version") : QString();
    if (offered.isEmpty())
        offered = settingText(settings, "version");
    if (offered.isEmpty())
        offered = QStringLiteral("0");

    // Asked again because the view may have gone, or finally appeared, during the refresh.
    mounted = screens->hasMountedContext();
    if (!mounted)
        co_return;

    const QString appVersion = dependencies_.appContext->version();
    // A version this service has already installed is not offered again. This is also what ends
    // the round of forced checks: after a successful installation checkAgain finds the same
    // version and shows no further prompt.
    const bool newer = isOlderVersion(toJson(offered), toJson(appVersion)) && offered != installedVersion_;
    if (newer && (mode == checkMode || mode == forceMode)) {
        const LocaleModel& locale = AppModels::instance().locale();
        const QString text = translateKey(
            locale, QStringLiteral("has_update"), std::nullopt, nullptr,
            Json{{"new_version", offered.toStdString()}, {"message", settingText(settings, "message").toStdString()}});
        QString forceVersion = settingText(settings, "force_version");
        if (forceVersion.isEmpty())
            forceVersion = QStringLiteral("0");
        // Uses the same comparison and argument order as above, with "force_version" in place of
        // the offer. Without that setting "0" is compared. In "check" mode the prompt is never
        // forced.
        const bool forced = mode == forceMode && isOlderVersion(toJson(forceVersion), toJson(appVersion));
        const QString language = dependencies_.language ? dependencies_.language() : QStringLiteral("en");
        const QString url = updateUrlFor(settingText(settings, "url"), language, offered);
        if (!manual)
            co_await dependencies_.timer->sleep(300ms);
        // The exchange also clears the mark for the scope guard, so the overlay is hidden exactly
        // once, and before the prompt appears.
        if (std::exchange(overlayShown, false))
            screens->hideLoading();
        if (!screens->hasMountedContext())
            co_return;
        // Set only after the last early return: any sooner, and a lost context would leave the
        // flag standing with no prompt to clear it.
        promptOwnsFlag = true;
        startDetached(handlePrompt(useUpdateMode, manual, forced, url, text, offered),
                      QStringLiteral("[update] prompt"));
        co_return;
    }
    if (manual) {
        if (std::exchange(overlayShown, false))
            screens->hideLoading();
        co_await screens->showNoUpdateDialog();
    }
}

// Shows the prompt and acts on the answer. The texts are taken by value because the coroutine runs
// detached and outlives the check that made them.
QCoro::Task<> UpdateService::handlePrompt(bool useUpdateMode, bool manual, bool forced, QString url, QString text,
                                          QString version)
{
    // The flag is the prompt's until it closes, however it closes; a check
    // started after that has a flag of its own.
    auto clearFlag = qScopeGuard([this] { setUpdating(false); });
    const std::shared_ptr<UpdateScreens> screens = dependencies_.screens;
    const std::optional<bool> answer = co_await screens->showUpdatePrompt(text, forced);
    // The guard is needed only for an exception from the prompt. Left active, it would run at the
    // end of the download dialog and could clear the flag of a check started in the meantime.
    clearFlag.dismiss();
    setUpdating(false);
    // A prompt closed without an answer counts as a refusal. A forced update then starts a new
    // check, which asks again.
    if (answer != true) {
        if (forced)
            checkAgain(useUpdateMode, manual);
        co_return;
    }
    if (const auto analytics = dependencies_.analytics ? dependencies_.analytics() : nullptr)
        analytics->logEvent(QStringLiteral("in_app_update"));
    // Store builds are only sent to the link; no package is downloaded for them.
    if (isStoreBuild(dependencies_.appContext->bundleId(), dependencies_.appContext->channel())) {
        if (dependencies_.openLink)
            dependencies_.openLink(url, QStringLiteral("launch_url_update"));
    } else {
        // Remembered for downloadAndInstall, which copies it to installedVersion_ once the
        // installation has succeeded.
        offeredVersion_ = version;
        const QString title = translateKey(AppModels::instance().locale(), QStringLiteral("update_title"));
        auto download = std::make_shared<UpdateDownload>(title, url, dependencies_.timer);
        download->setWork([this](std::shared_ptr<UpdateDownload> running) { return downloadAndInstall(running); });
        // Captures the link function itself and not the service, so opening the browser does not
        // depend on this object.
        const std::function<void(const QString&)> opener = [open = dependencies_.openLink](const QString& link) {
            if (open)
                open(link, QStringLiteral("launch_url_update"));
        };
        download->setBrowserOpener(opener);
        co_await screens->showDownloadDialog(download);
    }
    if (forced)
        checkAgain(useUpdateMode, manual);
}

// Always refreshes the config first, so that a withdrawn or lowered forced version can end the
// repetition.
void UpdateService::checkAgain(bool useUpdateMode, bool manual)
{
    startDetached(checkForUpdate(useUpdateMode, true, manual), QStringLiteral("[update] check"));
}

// Acts only while the flag is set: it drops the flag, since the new check would otherwise return
// at once, and starts an automatic check in update mode without a refresh.
void UpdateService::recheckAfterAccountDeletion()
{
    if (!isUpdating())
        return;
    setUpdating(false);
    startDetached(checkForUpdate(true, false, false), QStringLiteral("[update] check"));
}

// Applies the reset described by a JSON text in the config, once the installation is old enough.
// An empty object, unreadable JSON or a missing install time ends it without any change.
QCoro::Task<> UpdateService::applyChannelReset()
{
    const QString text =
        dependencies_.config->config().text(QStringLiteral("app_reset_channel_and_source"), QStringLiteral("{}"));
    // Parsing without exceptions yields a discarded value for bad JSON, which is not an object and
    // so fails the next test.
    const Json reset = Json::parse(text.toStdString(), nullptr, false);
    if (!reset.is_object() || reset.empty())
        co_return;
    const std::optional<QDateTime> installed =
        tryParseDateTime(dependencies_.settings->getString(QStringLiteral("appInstallTime")).value_or(QString()));
    if (!installed)
        co_return;
    // Whole days, rounded down: 6 days and 23 hours count as 6 and do not yet reach the default of
    // 7.
    const qint64 age = installed->secsTo(dependencies_.clock->now()) / (24 * 3600);
    const qint64 days = wholeNumberOf(reset.value("days", Json(7))).value_or(7);
    const bool force = parseFlag(reset.contains("force") ? std::optional<Json>(reset["force"]) : std::nullopt);
    const bool silent = parseFlag(reset.contains("silent") ? std::optional<Json>(reset["silent"]) : std::nullopt);
    const QString channel =
        reset.contains("channel") && !reset["channel"].is_null() ? textOf(reset["channel"]) : QString();
    const QString source = reset.contains("source") && !reset["source"].is_null() ? textOf(reset["source"]) : QString();
    const bool sourceChanges = !source.isEmpty() && source != dependencies_.appContext->sourceId();
    if (age < days)
        co_return;
    if (!co_await waitForContext())
        co_return;
    // The user is asked only when the source would really change and the reset is not silent. In
    // the other cases the channel is applied directly, with an empty source when that stays the
    // same.
    if (!sourceChanges || silent) {
        setResetChannelSource(*dependencies_.appContext, dependencies_.settings.get(), channel,
                              sourceChanges ? source : QString());
        co_return;
    }
    // Anything but a clear yes, including a dialog closed without an answer, changes nothing.
    if (co_await dependencies_.screens->showResetDialog(force) == true)
        setResetChannelSource(*dependencies_.appContext, dependencies_.settings.get(), channel, source);
}

// Runs the stages in a fixed order: folder, download, signature, renaming, installation. Each
// failure is logged, reported to the dialog under the key of its stage and ends the work, so
// nothing is installed after a failed stage.
QCoro::Task<> UpdateService::downloadAndInstall(std::shared_ptr<UpdateDownload> download)
{
    const QString folder = dependencies_.downloadsFolder ? dependencies_.downloadsFolder() : QString();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        appLog(QStringLiteral("[update] no downloads folder"));
        download->fail(QStringLiteral("update_ota_error"));
        co_return;
    }
    const QString path = folder + QLatin1Char('/') + installerName;
    try {
        co_await downloadInstaller(download, path);
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("[update] ") + QString::fromUtf8(failure.what()));
        download->fail(QStringLiteral("update_ota_download_error"));
        co_return;
    }

    // The package must carry the provider's signature before it is handed over.
    QFile keyFile(dependencies_.publicKeyFile);
    // An unreadable key or signature file becomes an empty array, which the verification refuses.
    const QByteArray key = keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : QByteArray();
    QFile signatureFile(path + QStringLiteral(".sig.part"));
    const QByteArray signature = signatureFile.open(QIODevice::ReadOnly) ? signatureFile.readAll() : QByteArray();
    // Closed before the files are removed or renamed, which some systems do not allow for an open
    // file.
    signatureFile.close();
    if (const auto refused = verifyPackageSignature(path + QStringLiteral(".part"), signature, key)) {
        appLog(QStringLiteral("[update] package refused: ") + *refused);
        QFile::remove(path + QStringLiteral(".part"));
        QFile::remove(path + QStringLiteral(".sig.part"));
        download->fail(QStringLiteral("update_ota_install_error"));
        co_return;
    }
    for (const QString& name : {path, path + QStringLiteral(".sig")}) {
        // The older file has to go first, because QFile::rename does not overwrite an existing
        // one.
        QFile::remove(name);
        if (!QFile::rename(name + QStringLiteral(".part"), name)) {
            appLog(QStringLiteral("[update] cannot move the download to ") + name);
            download->fail(QStringLiteral("update_ota_error"));
            co_return;
        }
    }

    try {
        co_await installApplication(path);
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("[update] ") + QString::fromUtf8(failure.what()));
        download->fail(QStringLiteral("update_ota_install_error"));
        co_return;
    }
    installedVersion_ = offeredVersion_;
    download->markInstalled();
}

// Fetches the package and its signature to their ".part" names. After any failure both are
// deleted, so no half download is left, and the error is passed on with a common prefix.
QCoro::Task<> UpdateService::downloadInstaller(std::shared_ptr<UpdateDownload> download, QString path)
{
    const QUrl url(download->url());
    try {
        if (url.scheme() != QLatin1String("https"))
            throw std::runtime_error("only https downloads are taken: " + url.toDisplayString().toStdString());
        QUrl signatureUrl = url;
        // Only the path changes and the query stays: "app.pkg?v=2" leads to "app.pkg.sig?v=2".
        signatureUrl.setPath(url.path() + QStringLiteral(".sig"));
        const std::weak_ptr<UpdateDownload> weak = download;
        const std::function<void(qint64, qint64)> progress = [weak](qint64 received, qint64 total) {
            if (const auto running = weak.lock())
                running->setProgress(received, total);
        };
        co_await fetchTo(url, path + QStringLiteral(".part"), progress);
        // The signature reports no progress; otherwise the percentage would start over after the
        // package had reached 100.
        const std::function<void(qint64, qint64)> none;
        co_await fetchTo(signatureUrl, path + QStringLiteral(".sig.part"), none);
    } catch (const std::exception& failure) {
        QFile::remove(path + QStringLiteral(".part"));
        QFile::remove(path + QStringLiteral(".sig.part"));
        throw std::runtime_error(std::string("Failed to download installer: ") + failure.what());
    }
}

// Streams one URL into a file and throws unless the whole body arrived with status 200 and was
// written. Arguments are taken by value, since the coroutine uses them after its suspension.
QCoro::Task<> UpdateService::fetchTo(QUrl url, QString path, std::function<void(qint64, qint64)> progress)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());

    // A fresh manager for each download: nothing of it outlives the file.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    addTrustedRoots(tls, dependencies_.trustedRoots ? dependencies_.trustedRoots() : QList<QSslCertificate>());
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    // Redirects from https to http are not followed, so the https rule of downloadInstaller holds
    // for the whole chain.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(stallLimitMs);
    // Declared after the manager and so deleted before it, which keeps the manager from deleting
    // its child a second time.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));

    // The length the server announced for the bytes as they arrive; a
    // compressed body arrives decompressed, so its length tells nothing.
    qint64 announced = -1;
    qint64 received = 0;
    std::string problem;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const bool encoded = !reply->rawHeader("Content-Encoding").isEmpty();
        announced = (length.isValid() && !encoded) ? length.toLongLong() : -1;
        // Refuses an oversized file before its body is taken. The count in readyRead is still
        // needed for servers that announce no length or a wrong one.
        if (length.isValid() && length.toLongLong() > maxDownloadBytes) {
            problem = "the server announces " + std::to_string(length.toLongLong()) + " bytes";
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        const QByteArray bytes = reply->readAll();
        received += bytes.size();
        if (received > maxDownloadBytes) {
            problem = "the download is longer than " + std::to_string(maxDownloadBytes) + " bytes";
            reply->abort();
            return;
        }
        if (file.write(bytes) != bytes.size()) {
            problem = "cannot write " + path.toStdString();
            reply->abort();
            return;
        }
        if (progress)
            progress(received, announced);
    });
    // A reply that is already finished will not signal again, so it is not waited for.
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    // Comes before the network error, because abort() sets a general "cancelled" error that would
    // hide the real reason.
    if (!problem.empty())
        throw std::runtime_error(problem);
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error(reply->errorString().toStdString());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        throw std::runtime_error("HTTP status " + std::to_string(status) + " for " + url.toString().toStdString());
    // Bytes still buffered when the reply finished are written and counted here, or a complete
    // file would look too short.
    const QByteArray rest = reply->readAll();
    received += rest.size();
    if (!rest.isEmpty() && file.write(rest) != rest.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    // Catches a connection that closed early without an error: 900 bytes of an announced 1000 are
    // refused. With no usable length this test is skipped.
    if (announced >= 0 && received != announced)
        throw std::runtime_error("the download ended after " + std::to_string(received) + " of "
                                 + std::to_string(announced) + " bytes");
    // Writes are buffered, so a full disk may show up only here.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Hands the path to the desktop program and gathers every kind of failure in one text, which is
// thrown at the end. Any reply that is neither an error nor "not implemented" counts as success,
// whatever value it carries.
QCoro::Task<> UpdateService::installApplication(QString path)
{
    QString text;
    try {
        const std::shared_ptr<HostChannel> channel = dependencies_.channel;
        if (!channel)
            throw HostChannelError("no update channel to the desktop program");
        // Named first: GCC 12 cannot keep a literal's array inside a co_await expression.
        const QString method = QStringLiteral("inAppUpdate");
        Json arguments{{"installerPath", path.toStdString()}};
        const HostReply reply = co_await channel->invokeMethod(method, std::move(arguments));
        if (reply.isError())
            text =
                QStringLiteral("Error: ") + reply.error().code + QStringLiteral(", Message: ") + reply.error().message;
        else if (reply.isNotImplemented())
            text = QStringLiteral("Failed to install application the desktop program has no \"inAppUpdate\"");
    } catch (const std::exception& failure) {
        text = QStringLiteral("Failed to install application ") + QString::fromUtf8(failure.what());
    }
    if (!text.isEmpty())
        throw std::runtime_error("Failed to install application: " + text.toStdString());
}

}  // namespace app
