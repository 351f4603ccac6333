/*
 * Turns route names and locations into a stack of page entries, and each entry into a page with
 * its arguments. A navigation is first resolved: matched against the route table and sent through
 * redirects that depend on the start-up flag, the extra and the signed-in test. Only then is the
 * stack exchanged; the observers hear of it first, then `changed` goes out, then `entryLeft` for
 * what went away. RouteTable::buildPage reads arguments separately and does not touch the stack.
 * Visibility subscriptions and coroutines waiting for a result both find their page by the entry's
 * key.
 */
#include "foundation/router.h"

#include "foundation/analytics_service.h"
#include "foundation/route_extras.h"
#include "foundation/route_records.h"
#include "foundation/service_provider.h"

#include <QUrl>
#include <QUrlQuery>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <utility>

namespace app {

namespace {

bool& completionFlag()
{
    static bool fired = false;
    return fired;
}

// Tells those waiting for the completion signal; lives for the process.
class CompletionNotifier final : public QObject {
    Q_OBJECT

public:
    static CompletionNotifier& instance()
    {
        // Built on first use. Emitter and waiters must share this one object, or a waiter would
        // miss the signal.
        static CompletionNotifier notifier;
        return notifier;
    }

Q_SIGNALS:
    void completed();
};

// resolve counts from 0 and throws when a target still turns up at this count: five redirects are
// followed, a sixth is an error.
constexpr int maxRedirects = 5;

const QString notFoundPage = QStringLiteral("notFound");

// A failed argument conversion; the page builder then shows the not-found page.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Both type checks are exact: the extra must be a QVariantMap and "initialized" a real bool, so
// the text "true" does not pass. A query of "?initialized=true" has no effect, since only the
// extra is looked at.
bool carriesStartupPass(const QVariant& extra)
{
    if (extra.metaType() != QMetaType::fromType<QVariantMap>())
        return false;
    const QVariant initialized = extra.toMap().value(QStringLiteral("initialized"));
    return initialized.metaType() == QMetaType::fromType<bool>() && initialized.toBool();
}

// The arguments of a navigation: its extra when that is a map, else the
// location's query.
class Arguments {
public:
    // The two sources are not merged: with a map extra, even an empty one, the query is ignored.
    // Values from a query are all texts, so the later type checks for PhoneNumber, Access,
    // StoreCredit or a list fail on them.
    explicit Arguments(const RouteEntry& entry) : fromMap_(entry.extra.metaType() == QMetaType::fromType<QVariantMap>())
    {
        if (fromMap_) {
            values_ = entry.extra.toMap();
        } else {
            for (auto item = entry.query.cbegin(); item != entry.query.cend(); ++item)
                values_.insert(item.key(), item.value());
        }
    }

    bool fromMap() const { return fromMap_; }
    const QVariantMap& all() const { return values_; }
    bool has(const QString& key) const { return values_.contains(key) && !values_.value(key).isNull(); }
    QVariant raw(const QString& key) const { return values_.value(key); }

    // Gives a null QVariant for an absent or null value. A value that cannot become a text, such
    // as a nested map, throws; buildPage catches that and shows the not-found page.
    QVariant text(const QString& key) const
    {
        if (!has(key))
            return QVariant();
        const QVariant value = values_.value(key);
        if (!value.canConvert<QString>())
            throw ArgumentError("argument " + key.toStdString() + " has no text form");
        return value.toString();
    }
    QString textOr(const QString& key, const QString& fallback) const
    {
        const QVariant value = text(key);
        return value.isNull() ? fallback : value.toString();
    }
    // Works on the text form, so a bool true, the number 1 and "ON" from a link all count.
    // Anything else, an absent key included, is false.
    bool flag(const QString& key) const
    {
        const QString lowered = textOr(key, QString()).toLower();
        return lowered == QLatin1String("true") || lowered == QLatin1String("1") || lowered == QLatin1String("on");
    }
    // Null when absent or not a decimal int: "3" gives 3, "3x" and "" give null.
    QVariant integer(const QString& key) const
    {
        bool ok = false;
        const int value = textOr(key, QString()).toInt(&ok, 10);
        return ok ? QVariant(value) : QVariant();
    }

private:
    bool fromMap_;
    QVariantMap values_;
};

QString accountKindOf(const QString& type)
{
    return type == QLatin1String("pass_set") ? type : QStringLiteral("register");
}

// A typed PhoneNumber is taken as it is. Otherwise the parts that are present are collected as
// texts for PhoneNumber::fromJson, which gives nothing without "phone".
QVariant phoneOf(const Arguments& arguments)
{
    const QVariant phone = arguments.raw(QStringLiteral("phone"));
    if (phone.metaType() == QMetaType::fromType<PhoneNumber>())
        return phone;
    Json json = Json::object();
    for (const char* key : {"phone", "isoCode", "dialCode"}) {
        if (arguments.has(QString::fromLatin1(key)))
            json[key] = arguments.text(QString::fromLatin1(key)).toString().toStdString();
    }
    const std::optional<PhoneNumber> number = PhoneNumber::fromJson(json);
    return number ? QVariant::fromValue(*number) : QVariant();
}

QString digitsOf(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits.append(c);
    }
    return digits;
}

// "prev" is read only from a map extra; a link's query gets the fallback, whatever it says.
QVariant previous(const Arguments& arguments, const char* fallback)
{
    return arguments.fromMap() ? arguments.textOr(QStringLiteral("prev"), QString::fromLatin1(fallback))
                               : QString::fromLatin1(fallback);
}

QVariantMap registerArguments(const Arguments& a)
{
    QVariantMap read{{"type", accountKindOf(a.textOr("type", QString()))},
                     {"name", a.textOr("name", QString())},
                     {"username", a.textOr("username", QString())},
                     {"prev", previous(a, "register")},
                     {"phone", phoneOf(a)},
                     {"code", digitsOf(a.textOr("code", QString()))},
                     {"referral", a.text("referral")}};
    const QString accountKind = a.textOr("accType", QString());
    const bool known = accountKind == "email" || accountKind == "phone" || accountKind == "username";
    read.insert("accType", known ? QVariant(accountKind) : QVariant());
    // Put in only when given, so that absent can be told from false.
    if (a.has("sub"))
        read.insert("sub", a.flag("sub"));
    return read;
}

QVariantMap paymentPendingArguments(const Arguments& a)
{
    QVariantMap step1;
    for (const char* key : {"oid", "method", "amount", "expire", "payurl", "mode"})
        step1.insert(key, a.text(key));
    if (step1.value("payurl").isNull())
        step1.insert("payurl", a.text("url"));
    QVariantMap payment = step1;
    const QVariant given = a.raw("payment");
    if (given.metaType() == QMetaType::fromType<QVariantMap>()) {
        payment = given.toMap();
        // Top-level values win, but only for keys the given map already has. With payment {oid:
        // "A", amount: "5"}, top-level oid "B" and mode "qrcode", the result is {oid: "B", amount:
        // "5"}; mode is not added, though it still sets `qrcode` below.
        for (auto entry = payment.begin(); entry != payment.end(); ++entry) {
            if (!step1.value(entry.key()).isNull())
                entry.value() = step1.value(entry.key());
        }
    }
    const bool qrcode = a.flag("qrcode") || step1.value("mode").toString().toLower() == QLatin1String("qrcode");
    auto accessOrNone = [&](const char* key) {
        const QVariant value = a.raw(key);
        return value.metaType() == QMetaType::fromType<Access>() ? value : QVariant();
    };
    return {{"currentOrder", accessOrNone("currentOrder")},
            {"fromOid", a.text("fromOid")},
            {"payment", payment},
            {"qrcode", qrcode},
            {"upgradeOrder", accessOrNone("upgradeOrder")}};
}

QVariantMap giftCodeArguments(const Arguments& a)
{
    QVariant card = a.raw("card");
    // A typed card wins. Without one, "custom" has a card built from the loose arguments;
    // otherwise the card is null.
    if (card.metaType() != QMetaType::fromType<StoreCredit>()) {
        card = QVariant();
        if (a.flag("custom")) {
            Json json = Json::object();
            // Every argument goes in, "custom" too, since StoreCredit::fromJson ignores unknown
            // keys. A value without a text form becomes an empty text here, where text() would
            // throw.
            for (auto entry = a.all().cbegin(); entry != a.all().cend(); ++entry)
                json[entry.key().toStdString()] = entry.value().toString().toStdString();
            card = QVariant::fromValue(StoreCredit::fromJson(json));
        }
    }
    return {{"card", card}, {"card_no", a.text("card_no")}, {"gift_link", a.text("gift_link")}};
}

QVariantMap argumentsOf(const QString& name, const Arguments& a)
{
    if (name == "login")
        return {{"name", a.text("name")}, {"password", a.text("password")}, {"prev", previous(a, "login")}};
    if (name == "code")
        return {{"type", accountKindOf(a.textOr("type", QString()))},
                {"name", a.textOr("name", QString())},
                {"prev", previous(a, "code")},
                {"phone", phoneOf(a)}};
    if (name == "register")
        return registerArguments(a);
    if (name == "nodes") {
        const QString type = a.textOr("type", QString());
        return {{"type", a.text("type")}, {"filter", type == "regular" ? 1 : type == "vip" ? 2 : 0}};
    }
    if (name == "planUpgrade") {
        const QVariant devices = a.raw("devices");
        return {{"pid", a.text("pid")},
                {"devices", devices.metaType() == QMetaType::fromType<int>() ? devices : a.integer("devices")}};
    }
    if (name == "store")
        return {{"type", a.text("type")},
                {"coupon", a.text("coupon")},
                {"id", a.text("id")},
                {"pid", a.text("pid")},
                {"devices", a.integer("devices")}};
    // The payment pages mark arguments that came from a link's query
    // ("fromLink"): outside input, which may not show a payment of its own.
    if (name == "paymentPending") {
        QVariantMap read = paymentPendingArguments(a);
        read.insert("fromLink", !a.fromMap());
        return read;
    }
    if (name == "paymentStatus") {
        QVariantMap read{{"status", a.text("status")},
                         {"link", a.has("link") ? a.text("link") : a.text("url")},
                         {"fromLink", !a.fromMap()}};
        if (a.has("success"))
            read.insert("success", a.flag("success"));
        return read;
    }
    if (name == "couponCenter")
        return {{"tab", a.integer("tab").isNull() ? QVariant(0) : a.integer("tab")}, {"code", a.text("code")}};
    if (name == "redeem")
        return {{"tab", 1}, {"code", a.text("code")}};
    if (name == "share")
        return {{"scrollTo", a.text("scrollTo")}};
    if (name == "sharePoster")
        return {{"uid", a.text("uid")}, {"referral_link", a.text("referral_link")}};
    // "onBack" true: the page that pushed the agent page waits for the name
    // of the section to show when it closes (Router::pushForResult). Only a
    // navigation from inside the app can say so, never a link's query.
    if (name == "agentPage") {
        const QVariant onBack = a.raw("onBack");
        const bool waits = a.fromMap() && onBack.metaType() == QMetaType::fromType<bool>() && onBack.toBool();
        return {{"onBack", waits ? QVariant(true) : QVariant()}};
    }
    if (name == "giftCode")
        return giftCodeArguments(a);
    if (name == "faq")
        return {{"title", a.text("title")}, {"contain", a.flag("contain")}};
    if (name == "webPage")
        return {{"initUrl", a.textOr("initUrl", QString())}};
    if (name == "unbind") {
        const QVariant tokens = a.raw("tokens");
        // "login" names the sign-in waiting on the chosen session (see DeviceSignIns).
        return {{"tokens", tokens.metaType() == QMetaType::fromType<QVariantList>() ? tokens : QVariant()},
                {"login", a.text("login")}};
    }
    return {};
}

// buildPage asks this list before homeChildren, which is how "init" and "home", not children
// themselves, get their pages. Any other name here must be in homeChildren too, or no location
// leads to it.
const QStringList& pagesWithoutArguments()
{
    static const QStringList names{"init",         "home",      "menu",         "account",        "accountManage",
                                   "shareHistory", "refer",     "contact",      "topSites",       "setting",
                                   "routingMode",  "languages", "country",      "about",          "myPlans",
                                   "accountMenu",  "helpMenu",  "inAppMessage", "recoverUsername"};
    return names;
}

}  // namespace

bool startupCompleted()
{
    return completionFlag();
}
void completeStartup()
{
    // The flag is set before the signal goes out, so a resumed waiter already sees start-up as
    // completed. A second call finds it set and sends nothing.
    if (std::exchange(completionFlag(), true))
        return;
    Q_EMIT CompletionNotifier::instance().completed();
}

QCoro::Task<> startupCompletion()
{
    // Tested first because the signal is not repeated: a caller arriving after it would otherwise
    // go on waiting.
    if (!startupCompleted())
        co_await qCoro(&CompletionNotifier::instance(), &CompletionNotifier::completed);
}
void resetStartupCompletion()
{
    completionFlag() = false;
}

QVariantMap startupPass()
{
    return {{QStringLiteral("initialized"), true}};
}

QString RouteEntry::location() const
{
    if (query.isEmpty())
        return path;
    // Items come out in key order, since `query` is a sorted map.
    QUrlQuery items;
    for (auto item = query.cbegin(); item != query.cend(); ++item)
        items.addQueryItem(item.key(), item.value());
    return path + QLatin1Char('?') + items.toString(QUrl::FullyEncoded);
}

// nameAt, locationOf and buildPage all go by this list, so a new child page must be added here.
// Without a branch in argumentsOf it opens with no arguments.
const QStringList& RouteTable::homeChildren()
{
    static const QStringList children{
        "login",         "code",          "register",    "nodes",           "menu",
        "account",       "accountManage", "planUpgrade", "store",           "paymentPending",
        "paymentStatus", "couponCenter",  "redeem",      "share",           "shareHistory",
        "sharePoster",   "giftCode",      "agentPage",   "luckySpin",       "refer",
        "contact",       "faq",           "topSites",    "setting",         "routingMode",
        "languages",     "country",       "unbind",      "about",           "webPage",
        "myPlans",       "accountMenu",   "helpMenu",    "recoverUsername", "inAppMessage"};
    return children;
}

std::optional<QString> RouteTable::locationOf(const QString& name)
{
    if (name == QLatin1String("init"))
        return QStringLiteral("/init");
    if (name == QLatin1String("home"))
        return QStringLiteral("/");
    if (homeChildren().contains(name))
        return QLatin1Char('/') + name;
    return std::nullopt;
}

std::optional<QString> RouteTable::nameAt(const QString& path)
{
    if (path == QLatin1String("/init"))
        return QStringLiteral("init");
    if (path == QLatin1String("/"))
        return QStringLiteral("home");
    if (path == QLatin1String("/home"))
        return QString();
    // The match is exact: "/login" gives "login", while "/login/" matches nothing. The slash test
    // is needed because mid(1) drops any first character, so "xlogin" would otherwise match too.
    const QString child = path.mid(1);
    if (path.startsWith(QLatin1Char('/')) && homeChildren().contains(child))
        return child;
    return std::nullopt;
}

PageRequest RouteTable::buildPage(const RouteEntry& entry)
{
    // Must come first: an unknown location also has an empty name, which the next step would turn
    // into the home page.
    if (entry.notFound)
        return {notFoundPage, {}};
    // The unnamed "/home" shows the home screen too.
    const QString name = entry.name.isEmpty() ? QStringLiteral("home") : entry.name;
    if (name == QLatin1String("luckySpin"))
        return {notFoundPage, {}};
    try {
        const Arguments arguments(entry);
        if (pagesWithoutArguments().contains(name))
            return {name, {}};
        if (!homeChildren().contains(name))
            return {notFoundPage, {}};
        return {name, argumentsOf(name, arguments)};
    } catch (const std::exception&) {
        return {notFoundPage, {}};
    }
}

Router::Router(SignedInTest signedIn, AnalyticsSource analytics, const QString& launchLocation, QObject* parent)
    : QObject(parent), signedIn_(std::move(signedIn)), screenViews_(std::move(analytics))
{
    const bool useLaunch = !launchLocation.isEmpty() && launchLocation != QLatin1String("/");
    const RouteEntry entry = resolve(useLaunch ? launchLocation : QStringLiteral("/init"), QVariant());
    // Set directly, not through `change`, which reads the old top and so needs a stack that is not
    // empty. No observer or signal fires for this first page. From here on the stack keeps at
    // least one entry.
    stack_ = branchOf(entry);
}

// The order of the tests matters. Until start-up has completed or the extra carries a pass, the
// answer is "/init", even for "/init" itself, which resolve takes as no redirect. After that
// "/init" leads home. Last, signed-in users are sent from the sign-in forms to the account page;
// an empty `signedIn_` counts as signed out.
std::optional<QString> Router::redirectOf(const RouteEntry& entry) const
{
    const bool passed = startupCompleted() || carriesStartupPass(entry.extra);
    if (!passed)
        return QStringLiteral("/init");
    if (entry.name == QLatin1String("init"))
        return QStringLiteral("/");
    const bool signInForm = entry.name == QLatin1String("login") || entry.name == QLatin1String("code")
        || entry.name == QLatin1String("register");
    if (signInForm && signedIn_ && signedIn_())
        return QStringLiteral("/account");
    return std::nullopt;
}

// Follows redirects until a location stays put. For a signed-in user after start-up, "/login"
// gives "/account" in the first round and no target in the second, so the account entry is
// returned. The extra goes along through each round, so a start-up pass still holds after a
// redirect; the first location's query is lost.
RouteEntry Router::resolve(const QString& location, const QVariant& extra) const
{
    QString current = location;
    for (int redirects = 0;; ++redirects) {
        const QUrl url(current);
        RouteEntry entry;
        entry.path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
        for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            entry.query.insert(item.first, item.second);
        entry.extra = extra;
        entry.key = nextKey_++;
        const std::optional<QString> name = RouteTable::nameAt(entry.path);
        entry.notFound = !name;
        entry.name = name.value_or(QString());
        // An unknown location is not redirected, so it gives a not-found entry even before
        // start-up has completed.
        const std::optional<QString> target = entry.notFound ? std::nullopt : redirectOf(entry);
        // A redirect to where the navigation already is counts as none.
        if (!target || *target == entry.path)
            return entry;
        if (redirects == maxRedirects)
            throw RouterError("router: more than 5 redirects from " + location.toStdString());
        current = *target;
    }
}

// Puts the home page under a child, so that closing a page opened by `go` lands there: "/store"
// gives home and store, "/" only home. The home entry is made without running the redirects and
// shares the child's extra.
QList<RouteEntry> Router::branchOf(const RouteEntry& entry) const
{
    if (entry.notFound || entry.name == QLatin1String("init") || entry.name.isEmpty()
        || entry.name == QLatin1String("home"))
        return {entry};
    RouteEntry home;
    home.key = nextKey_++;
    home.name = QStringLiteral("home");
    home.path = QStringLiteral("/");
    home.extra = entry.extra;
    return {home, entry};
}

QString Router::locationOrThrow(const QString& name) const
{
    const std::optional<QString> location = RouteTable::locationOf(name);
    if (!location)
        throw RouterError("router: no route named " + name.toStdString());
    return *location;
}

void Router::go(const QString& name, const QVariant& extra)
{
    goLocation(locationOrThrow(name), extra);
}

void Router::goLocation(const QString& location, const QVariant& extra)
{
    change(branchOf(resolve(location, extra)), &RouteObserver::didReplace);
}

void Router::push(const QString& name, const QVariant& extra)
{
    // Works on a copy, so an unknown name or a redirect loop throws with the stack untouched. Only
    // the one entry is added, with no home page under it.
    QList<RouteEntry> next = stack_;
    next.append(resolve(locationOrThrow(name), extra));
    change(std::move(next), &RouteObserver::didPush);
}

void Router::replace(const QString& name, const QVariant& extra)
{
    QList<RouteEntry> next = stack_;
    // back() relies on the stack not being empty. The new entry has its own key, so a coroutine
    // waiting for the old page resumes with a null result.
    next.back() = resolve(locationOrThrow(name), extra);
    change(std::move(next), &RouteObserver::didReplace);
}

void Router::pop(const QVariant& result)
{
    if (!canPop())
        return;
    // Taken off first, so that top() is the uncovered page when the observers are told. The copy
    // keeps the entry available for them and for entryLeft.
    const RouteEntry removed = stack_.takeLast();
    for (RouteObserver* observer : observersFor(removed, top()))
        observer->didPop(removed, &top());
    Q_EMIT changed();
    Q_EMIT entryLeft(removed.key, result);
}

namespace {

// Waits for one entry to leave the stack and tells it once, with its result.
// Other entries leaving on the same turn never reach the waiting step.
class EntryWaiter final : public QObject {
    Q_OBJECT

public:
    EntryWaiter(Router& router, quint64 key)
    {
        // Passing `this` as context ends the connection when the waiter is destroyed, which the
        // router outliving it relies on.
        connect(&router, &Router::entryLeft, this, [this, key](quint64 leaving, const QVariant& result) {
            if (leaving != key || std::exchange(done_, true))
                return;
            result_ = result;
            Q_EMIT gone();
        });
    }

    const QVariant& result() const { return result_; }

Q_SIGNALS:
    void gone();

private:
    QVariant result_;
    bool done_ = false;
};

}  // namespace

QCoro::Task<QVariant> Router::pushForResult(const QString& name, const QVariant& extra)
{
    push(name, extra);
    // The key exists only after the push, and top() is the entry after redirects, so the wait is
    // for the page really shown. `name` and `extra` are references and are not used after the
    // co_await, when the caller's objects may be gone.
    EntryWaiter waiter(*this, top().key);
    co_await qCoro(&waiter, &EntryWaiter::gone);
    co_return waiter.result();
}

void Router::change(QList<RouteEntry> next, void (RouteObserver::*event)(const RouteEntry&, const RouteEntry*))
{
    // A copy, because the reference from top() points into the list that is exchanged next.
    const RouteEntry previous = top();
    const QList<RouteEntry> before = std::exchange(stack_, std::move(next));
    for (RouteObserver* observer : observersFor(previous, top()))
        (observer->*event)(top(), &previous);
    Q_EMIT changed();
    // Entries are matched by key. From keys 1 and 2, a push gives 1, 2, 3 and nothing has left; a
    // replace gives 1, 4 and entry 2 is announced; a go makes new keys throughout, so both old
    // ones are. The null result tells pushForResult that the page handed nothing back.
    for (const RouteEntry& entry : before) {
        const bool kept = std::any_of(stack_.cbegin(), stack_.cend(),
                                      [&entry](const RouteEntry& now) { return now.key == entry.key; });
        if (!kept)
            Q_EMIT entryLeft(entry.key, QVariant());
    }
}

// A change that involves the start-up page or the not-found page happens on
// the root stack; every other one among the pages of the shell.
const QList<RouteObserver*>& Router::observersFor(const RouteEntry& a, const RouteEntry& b) const
{
    // Either side is enough: leaving "/init" for home is a root change although home belongs to
    // the shell.
    auto onRoot = [](const RouteEntry& entry) { return entry.notFound || entry.name == QLatin1String("init"); };
    return onRoot(a) || onRoot(b) ? rootObservers_ : shellObservers_;
}

QVariantList Router::saveState() const
{
    QVariantList state;
    for (const RouteEntry& entry : stack_)
        state.append(QVariantMap{{QStringLiteral("location"), entry.location()},
                                 {QStringLiteral("extra"), encodeRouteExtra(entry.extra)}});
    return state;
}

void Router::restoreState(const QVariantList& state)
{
    // Collected in full first, so a page without a location, or a RouterError, leaves the present
    // stack as it is. branchOf is not applied, since the saved list already holds the pages
    // underneath.
    QList<RouteEntry> restored;
    for (const QVariant& saved : state) {
        const QVariantMap page = saved.toMap();
        const QString location = page.value(QStringLiteral("location")).toString();
        if (location.isEmpty())
            return;
        restored.append(resolve(location, decodeRouteExtra(page.value(QStringLiteral("extra")))));
    }
    if (restored.isEmpty())
        return;
    change(std::move(restored), &RouteObserver::didReplace);
}

// `which` picks the callback, `covered` or `uncovered`. Nothing happens without an entry, for a
// page that is not subscribed, or when that callback is empty.
void RouteVisibilityObserver::tell(const RouteEntry* entry, std::function<void()> Subscriber::*which) const
{
    if (!entry)
        return;
    const auto found = subscribers_.constFind(entry->key);
    if (found != subscribers_.constEnd() && (*found).*which)
        ((*found).*which)();
}

void RouteVisibilityObserver::didPush(const RouteEntry&, const RouteEntry* previous)
{
    tell(previous, &Subscriber::covered);
}

void RouteVisibilityObserver::didPop(const RouteEntry& route, const RouteEntry* previous)
{
    // The page that left is forgotten before the one below is told, so later events cannot reach
    // its callbacks.
    subscribers_.remove(route.key);
    tell(previous, &Subscriber::uncovered);
}

// Calls nobody, as the replaced page is gone rather than covered. Only the former top is dropped;
// pages below it that left with a go stay listed until they unsubscribe.
void RouteVisibilityObserver::didReplace(const RouteEntry&, const RouteEntry* previous)
{
    if (previous)
        subscribers_.remove(previous->key);
}

void ScreenViewObserver::didPop(const RouteEntry&, const RouteEntry* previous)
{
    if (previous)
        report(*previous);
}

void ScreenViewObserver::report(const RouteEntry& route) const
{
    // The path comes without its query, so argument values from a link are not reported with it.
    if (auto analytics = provided(analytics_))
        analytics->logScreenView(route.name.isEmpty() ? route.path : route.name);
}

}  // namespace app

#include "router.moc"
