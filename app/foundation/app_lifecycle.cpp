/*
 * Tracks the GUI application's state as a word, answers messages from headless runs with it, and
 * carries out the app root's start steps. Qt's state changes pass through one setter that filters
 * repeats and emits a signal; the port responder reads the current word whenever a message
 * arrives. The start hook makes the deep-link router, begins its initialisation without waiting
 * for the end, then starts the lifecycle watch and resets one settings flag.
 */
#include "foundation/app_lifecycle.h"

#include "foundation/app_context.h"
#include "foundation/headless_start.h"
#include "foundation/service_provider.h"
#include "foundation/settings_store.h"

#include <QGuiApplication>

namespace app {

namespace {

QString stateOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return QStringLiteral("resumed");
    case Qt::ApplicationInactive:
        return QStringLiteral("inactive");
    case Qt::ApplicationHidden:
        return QStringLiteral("hidden");
    case Qt::ApplicationSuspended:
        break;
    }
    // Suspended leaves the switch instead of returning, so a value outside the four cases also
    // ends up as "paused".
    return QStringLiteral("paused");
}

}  // namespace

void AppLifecycle::setState(const QString& state)
{
    if (state == state_)
        return;
    // Stored before the signal goes out, so a slot that asks for the state sees the new word, and
    // one that sets the same word again stops at the check above.
    state_ = state;
    Q_EMIT stateChanged(state_);
}

void AppLifecycle::watchApplication()
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // The flag is raised only once a GUI application exists, so a call made too early does nothing
    // and can be repeated. After a successful call, further ones do not connect a second time.
    if (!application || std::exchange(watching_, true))
        return;
    // The signal reports only later changes, so the present state is taken over here.
    setState(stateOf(QGuiApplication::applicationState()));
    connect(application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setState(stateOf(state)); });
}

UiPortResponder::UiPortResponder(const QString& bundleId, std::shared_ptr<const AppLifecycle> lifecycle,
                                 std::function<std::shared_ptr<SettingsStore>()> settings,
                                 std::shared_ptr<const ConfigUpdateInterval> interval,
                                 std::function<void(bool)> loadConfig, QObject* parent)
    : QObject(parent), port_(MessagePort::open(uiPortName(bundleId))), lifecycle_(std::move(lifecycle)),
      settings_(std::move(settings)), interval_(std::move(interval)), loadConfig_(std::move(loadConfig))
{
    connect(port_.get(), &MessagePort::received, this, &UiPortResponder::answer);
}

void UiPortResponder::answer(const QVariantMap& message)
{
    const QString replyName = message.value(QStringLiteral("sendPort")).toString();
    // Only the reply depends on a port name that can be found; the two requests below are handled
    // without one as well.
    if (const auto reply = replyName.isEmpty() ? nullptr : MessagePort::lookUp(replyName))
        reply->send({{QStringLiteral("state"), QStringLiteral("AppLifecycleState.") + lifecycle_->state()},
                     {QStringLiteral("scheduleFrequency"),
                      interval_ ? interval_->minutes() : ConfigUpdateInterval::defaultMinutes}});
    if (message.value(QStringLiteral("reloadSharedPref")).toBool()) {
        if (auto settings = provided(settings_))
            settings->load(false);
    }
    // A message without "forceConfig" counts as not forced, because an invalid variant converts to
    // false.
    if (message.value(QStringLiteral("loadConfig")).toBool() && loadConfig_)
        loadConfig_(message.value(QStringLiteral("forceConfig")).toBool());
}

std::shared_ptr<DeepLinkRouter> runAppRootStartHook(std::shared_ptr<DeepLinkSource> links,
                                                    std::shared_ptr<DelayTimer> timer,
                                                    std::function<ContextPointer()> context, AppLifecycle& lifecycle,
                                                    const std::function<std::shared_ptr<SettingsStore>()>& settings,
                                                    std::shared_ptr<const AppContext> appContext)
{
    // The version is read when the router asks for it, not now; the lambda shares ownership of the
    // context until then.
    auto router = std::make_shared<DeepLinkRouter>(
        std::move(timer), std::move(context), [appContext = std::move(appContext)] { return appContext->version(); });
    if (links) {
        // The running sequence keeps the router until it has asked for the initial link.
        [](std::shared_ptr<DeepLinkRouter> starting, std::shared_ptr<DeepLinkSource> source) -> QCoro::Task<> {
            // Router and source come in as parameters because they are kept in the coroutine's
            // frame, whereas captures would be gone with the temporary lambda after the first
            // suspension.
            auto initialising = starting->init(std::move(source));
            co_await initialising;
        }(router, std::move(links));
    }
    lifecycle.watchApplication();
    if (auto store = provided(settings))
        store->setBool(QStringLiteral("lastInterstitialAdOpened"), false);
    return router;
}

void setResetChannelSource(AppContext& context, SettingsStore* settings, const QString& channel, const QString& source)
{
    // Channel and source are independent: an empty text leaves both the context's value and the
    // stored one as they were.
    if (!channel.isEmpty()) {
        context.setChannel(channel);
        if (settings)
            settings->setString(QStringLiteral("resetChannel"), channel);
    }
    if (!source.isEmpty()) {
        context.setSourceId(source);
        if (settings)
            settings->setString(QStringLiteral("resetSource"), source);
    }
}

}  // namespace app
