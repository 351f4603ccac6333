#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <stdexcept>

namespace app {

// A navigation the router could not carry out (a redirect loop).
class RouterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The process-wide start-up completion signal: not fired at launch, fired
// once by the start-up page when it hands over to the first screen.
bool startupCompleted();
void completeStartup();
// Tests only: back to not fired.
void resetStartupCompletion();

// One page on a stack: the matched route (its name, empty for the unnamed
// "/home"), the location it was reached by and the navigation's extra.
struct RouteEntry {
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

// The one router of the app: the root page stack with the redirects that
// hold the user on the start-up page until start-up has completed and keep
// signed-in users off the sign-in forms. Runs on the UI thread.
class Router final : public QObject {
    Q_OBJECT

public:
    using SignedInTest = std::function<bool()>;

    // Starts at "/init" (or `launchLocation` when the platform reports one other than "/").
    explicit Router(SignedInTest signedIn, const QString& launchLocation = QString(), QObject* parent = nullptr);

    // Replaces the whole stack with the route's branch.
    void go(const QString& name, const QVariant& extra = {});
    void goLocation(const QString& location, const QVariant& extra = {});
    void push(const QString& name, const QVariant& extra = {});
    void replace(const QString& name, const QVariant& extra = {});
    bool canPop() const { return stack_.size() > 1; }
    void pop();

    const QList<RouteEntry>& stack() const { return stack_; }
    const RouteEntry& top() const { return stack_.back(); }
    QString currentLocation() const { return top().location(); }

Q_SIGNALS:
    // The stack changed; `top()` is the page to show.
    void changed();

private:
    // The entry a location and extra lead to after every redirect.
    RouteEntry resolve(const QString& location, const QVariant& extra) const;
    std::optional<QString> redirectOf(const RouteEntry& entry) const;
    QList<RouteEntry> branchOf(const RouteEntry& entry) const;
    QString locationOrThrow(const QString& name) const;

    SignedInTest signedIn_;
    QList<RouteEntry> stack_;
};

// The start-up pass: an extra that lets a navigation through before start-up completes.
QVariantMap startupPass();

}  // namespace app
