#pragma once

#include "foundation/host_channel.h"
#include "foundation/launch_params.h"
#include "foundation/navigation_context.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace app {

inline constexpr auto deepLinksChannelName = "brask.plugins/deep_links";

// The platform's source of links that open the app: the link it was opened
// with (asked once) and the links handed to it later.
class DeepLinkSource {
public:
    using Listener = std::function<void(const QString& link)>;

    virtual ~DeepLinkSource() = default;
    // Starts delivering later links to `listener`, in the order they came.
    virtual QCoro::Task<> listen(Listener listener) = 0;
    // Stops the delivery; no link reaches the listener afterwards.
    virtual void cancel() = 0;
    virtual QCoro::Task<std::optional<QString>> initialLink() = 0;
};

// The links of the desktop program over "brask.plugins/deep_links": "listen"
// and "getInitialLink" to the program, "handleLink" from it.
class ChannelDeepLinkSource final : public DeepLinkSource {
public:
    explicit ChannelDeepLinkSource(std::shared_ptr<HostChannel> channel) : channel_(std::move(channel)) {}

    QCoro::Task<> listen(Listener listener) override;
    void cancel() override;
    QCoro::Task<std::optional<QString>> initialLink() override;

private:
    std::shared_ptr<HostChannel> channel_;
};

// Turns links into navigation on the context it is given. The
// path names the screen (after an optional "open", "launch" or "launchapp"),
// the query carries the page's arguments, "fallback" with "min_version" and
// "max_version" replace a link this version cannot serve, and the repeated
// "push" names open routes or actions on top, each with its "<name>-<key>"
// arguments. Links come from outside the app: pushed names are opened with
// that origin. Runs on the UI thread.
class DeepLinkRouter final : public QObject, public std::enable_shared_from_this<DeepLinkRouter> {
    Q_OBJECT

public:
    // `context` gives the context a link navigates on (the root's), asked
    // when each link is handled; without a mounted one a link does nothing.
    // A link's version range is checked against the version `appVersion`
    // gives, this app's, asked when the link is handled.
    DeepLinkRouter(std::shared_ptr<DelayTimer> timer, std::function<ContextPointer()> context,
                   std::function<QString()> appVersion);
    ~DeepLinkRouter();

    // Subscribes to later links (each waits for the start-up completion
    // signal before it is handled), then takes the link the app was opened
    // with as the initial link. A source that fails leaves the initial link "/".
    QCoro::Task<> init(std::shared_ptr<DeepLinkSource> source);
    // Resolves once `init` has asked for the initial link (at once when it has).
    QCoro::Task<> whenInitialised();

    // "/" until the platform reports the link the app was opened with.
    const QUrl& initialLink() const { return initialLink_; }

    // The task ends once the screen change has been made (including the
    // 50 ms pause of a re-navigation) and every pushed name has been started.
    QCoro::Task<> handleDeepLink(QUrl link, bool startup = false);

Q_SIGNALS:
    void initialised();

private:
    QCoro::Task<> handleLater(QString link);
    QCoro::Task<> subscribeAndAsk();

    std::shared_ptr<DelayTimer> timer_;
    std::function<ContextPointer()> context_;
    std::function<QString()> appVersion_;
    std::shared_ptr<DeepLinkSource> source_;
    QUrl initialLink_ = QUrl(QStringLiteral("/"));
    bool initialised_ = false;
};

}  // namespace app
