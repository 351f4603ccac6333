#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace app {

class AnalyticsService;

// A navigation the router could not carry out (a redirect loop).
class RouterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The process-wide start-up completion signal: not fired at launch, fired
// once by the start-up page when it hands over to the first screen.
bool startupCompleted();
void completeStartup();
// Resolves once the signal has fired (at once when it already has).
QCoro::Task<> startupCompletion();
// Tests only: back to not fired.
void resetStartupCompletion();

// One page on a stack: the matched route (its name, empty for the unnamed
// "/home"), the location it was reached by and the navigation's extra.
struct RouteEntry {
    // Tells pages apart on the stack: unique for the router's lifetime.
    quint64 key = 0;
    QString name;
    QString path;
    QMap<QString, QString> query;
    QVariant extra;
    // True when the location matched no route.
    bool notFound = false;

    QString location() const;
};

// What a page builder makes of an entry: the page to show and the arguments
// it reads. `page` is "notFound" for unknown locations, for "luckySpin" and
// for arguments that could not be read.
struct PageRequest {
    QString page;
    QVariantMap arguments;
};

// The route tree of the app: "/init", and the shell with "/home" and "/"
// ("home") and its 35 named children, each at "/" + its name.
class RouteTable {
public:
    static const QStringList& homeChildren();
    // The location of a named route; nothing for an unknown name.
    static std::optional<QString> locationOf(const QString& name);
    // The route a path matches: its name ("" for "/home"), nothing when none.
    static std::optional<QString> nameAt(const QString& path);
    // The page of an entry with its arguments read; see PageRequest.
    static PageRequest buildPage(const RouteEntry& entry);
};

// Hears the changes of one page stack. `previous` is the page that the
// change covered (push), uncovered (pop) or took the place of (replace);
// null when there was none.
class RouteObserver {
public:
    virtual ~RouteObserver() = default;
    virtual void didPush(const RouteEntry& route, const RouteEntry* previous) = 0;
    virtual void didPop(const RouteEntry& route, const RouteEntry* previous) = 0;
    virtual void didReplace(const RouteEntry& route, const RouteEntry* previous) = 0;
};

// Tells subscribed pages when another page comes over them and when they are
// on top again. A page subscribes with its entry's key and unsubscribes when
// it is disposed.
class RouteVisibilityObserver final : public RouteObserver {
public:
    struct Subscriber {
        std::function<void()> covered;
        std::function<void()> uncovered;
    };

    void subscribe(quint64 key, Subscriber subscriber) { subscribers_.insert(key, std::move(subscriber)); }
    void unsubscribe(quint64 key) { subscribers_.remove(key); }

    void didPush(const RouteEntry& route, const RouteEntry* previous) override;
    void didPop(const RouteEntry& route, const RouteEntry* previous) override;
    void didReplace(const RouteEntry& route, const RouteEntry* previous) override;

private:
    void tell(const RouteEntry* entry, std::function<void()> Subscriber::*which) const;

    QMap<quint64, Subscriber> subscribers_;
};

// Reports the page that comes on top as an analytics screen view (the
// route's name, or its path for the unnamed "/home" and unknown locations)
// to the analytics `analytics` gives; none reports nothing.
class ScreenViewObserver final : public RouteObserver {
public:
    explicit ScreenViewObserver(std::function<std::shared_ptr<AnalyticsService>()> analytics = {})
        : analytics_(std::move(analytics))
    {}
    void didPush(const RouteEntry& route, const RouteEntry*) override { report(route); }
    void didPop(const RouteEntry&, const RouteEntry* previous) override;
    void didReplace(const RouteEntry& route, const RouteEntry*) override { report(route); }

private:
    void report(const RouteEntry& route) const;

    std::function<std::shared_ptr<AnalyticsService>()> analytics_;
};

// The one router of the app: the root page stack with the redirects that
// hold the user on the start-up page until start-up has completed and keep
// signed-in users off the sign-in forms. Runs on the UI thread.
class Router final : public QObject {
    Q_OBJECT

public:
    using SignedInTest = std::function<bool()>;
    using AnalyticsSource = std::function<std::shared_ptr<AnalyticsService>()>;

    // Starts at "/init" (or `launchLocation` when the platform reports one
    // other than "/"); the screen views go to the analytics of `analytics`.
    explicit Router(SignedInTest signedIn, AnalyticsSource analytics = {}, const QString& launchLocation = QString(),
                    QObject* parent = nullptr);

    // Replaces the whole stack with the route's branch.
    void go(const QString& name, const QVariant& extra = {});
    void goLocation(const QString& location, const QVariant& extra = {});
    void push(const QString& name, const QVariant& extra = {});
    void replace(const QString& name, const QVariant& extra = {});
    bool canPop() const { return stack_.size() > 1; }
    // Takes the top page off; `result` is what a `pushForResult` of it resolves with.
    void pop(const QVariant& result = {});
    // Pushes the route and resolves once its entry leaves the stack: with the
    // result its page handed to `pop`, or nothing when it left otherwise (a
    // go, a replace, a pop without one). Pages hand data back this way,
    // never through callbacks in the extras; the caller guards its page
    // before it uses the result (foundation/page_guard.h).
    QCoro::Task<QVariant> pushForResult(const QString& name, const QVariant& extra = {});

    const QList<RouteEntry>& stack() const { return stack_; }
    const RouteEntry& top() const { return stack_.back(); }
    QString currentLocation() const { return top().location(); }

    // The root stack holds the start-up page and the app shell; the shell
    // stack the pages under "/". Each has its route-visibility observer; the
    // screen-view observer is attached to both (first on the root stack,
    // after the visibility observer on the shell stack).
    RouteVisibilityObserver& rootVisibility() { return rootVisibility_; }
    RouteVisibilityObserver& shellVisibility() { return shellVisibility_; }

    // The navigation state as plain data: each page's location and its extra
    // through the route extras codec.
    QVariantList saveState() const;
    // Rebuilds the stack from `saveState`'s form, each page through the
    // redirects again; an empty or unreadable state leaves the stack as it is.
    void restoreState(const QVariantList& state);

Q_SIGNALS:
    // The stack changed; `top()` is the page to show.
    void changed();
    // The entry `key` left the stack (after `changed`), with the result of its pop.
    void entryLeft(quint64 key, const QVariant& result);

private:
    // The entry a location and extra lead to after every redirect.
    RouteEntry resolve(const QString& location, const QVariant& extra) const;
    std::optional<QString> redirectOf(const RouteEntry& entry) const;
    QList<RouteEntry> branchOf(const RouteEntry& entry) const;
    QString locationOrThrow(const QString& name) const;
    // Installs `next` as the stack and tells the observers of the stack the change happened on.
    void change(QList<RouteEntry> next, void (RouteObserver::*event)(const RouteEntry&, const RouteEntry*));
    const QList<RouteObserver*>& observersFor(const RouteEntry& a, const RouteEntry& b) const;

    SignedInTest signedIn_;
    QList<RouteEntry> stack_;
    mutable quint64 nextKey_ = 1;
    RouteVisibilityObserver rootVisibility_;
    RouteVisibilityObserver shellVisibility_;
    ScreenViewObserver screenViews_;
    QList<RouteObserver*> rootObservers_{&screenViews_, &rootVisibility_};
    QList<RouteObserver*> shellObservers_{&shellVisibility_, &screenViews_};
};

// The start-up pass: an extra that lets a navigation through before start-up completes.
QVariantMap startupPass();

}  // namespace app
