#include "notifications/dbus_user_notification_center.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <cstdio>
#include <utility>

namespace notifications {
namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";

}  // namespace

// The centre's foothold in Qt: the bus connection and the service's signals,
// on the thread that made the centre.
class DBusUserNotificationCenter::Signals final : public QObject {
  Q_OBJECT

 public:
  explicit Signals(DBusUserNotificationCenter& centre) : centre_(centre) {}

  // The bus, connected afresh when a named connection lost its bus (it
  // would stay disconnected for good otherwise), with the service's signals
  // subscribed on it.
  QDBusConnection bus() {
    const std::string& address = centre_.busAddress_;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!address.empty()) {
      const QString name = QString::fromStdString("brask " + address);
      bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
      if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
        subscribed_ = false;
      }
    }
    if (bus.isConnected() && !subscribed_) {
      subscribed_ =
          bus.connect(kService, kPath, kService, "ActionInvoked", this, SLOT(actionInvoked(uint, QString))) &&
          bus.connect(kService, kPath, kService, "NotificationClosed", this, SLOT(notificationClosed(uint, uint)));
    }
    return bus;
  }

 public Q_SLOTS:
  void actionInvoked(uint id, const QString& action) { centre_.onActionInvoked(id, action.toStdString()); }
  void notificationClosed(uint id, uint) { centre_.onClosed(id); }

 private:
  DBusUserNotificationCenter& centre_;
  bool subscribed_ = false;
};

DBusUserNotificationCenter::DBusUserNotificationCenter(std::string appName,
                                                       std::function<void(const std::string&)> writeLine,
                                                       std::string busAddress)
    : appName_(std::move(appName)),
      writeLine_(std::move(writeLine)),
      busAddress_(std::move(busAddress)),
      signals_(std::make_unique<Signals>(*this)) {
  if (!writeLine_)
    writeLine_ = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
}

DBusUserNotificationCenter::~DBusUserNotificationCenter() = default;

bool DBusUserNotificationCenter::available() {
  QDBusConnection bus = signals_->bus();
  return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService);
}

void DBusUserNotificationCenter::setActivationHandler(ActivationHandler handler) {
  std::lock_guard lock(mutex_);
  onActivated_ = std::move(handler);
}

bool DBusUserNotificationCenter::sendOverSessionBus(const NotificationRequest& request) {
  QDBusConnection bus = signals_->bus();
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService)) return false;
  unsigned replaces = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto shown = idOfIdentifier_.find(request.identifier); shown != idOfIdentifier_.end()) replaces = shown->second;
  }
  QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout): the identifier travels as a hint, and -1 leaves the
  // time on screen to the service. A payload offers the "default" action,
  // the one a click on the notification invokes.
  QVariantMap hints;
  hints.insert("x-brask-identifier", QString::fromStdString(request.identifier));
  const QStringList actions = request.payload.empty() ? QStringList() : QStringList{"default", ""};
  notify << QString::fromStdString(appName_) << replaces << QString() << QString::fromStdString(request.title)
         << QString::fromStdString(request.body) << actions << hints << -1;
  // Sent without waiting: the caller runs on the UI thread. The service's id
  // comes back later, when an activation needs it.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify), signals_.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, signals_.get(), [this, request, watcher] {
    const QDBusPendingReply<uint> reply = *watcher;
    watcher->deleteLater();
    if (!reply.isValid()) return;
    std::lock_guard lock(mutex_);
    idOfIdentifier_[request.identifier] = reply.value();
    if (!request.payload.empty()) shown_[reply.value()] = request;
  });
  return true;
}

void DBusUserNotificationCenter::add(const NotificationRequest& request) {
  // The reply and the signals belong to the centre's own thread.
  if (QThread::currentThread() != signals_->thread()) {
    QMetaObject::invokeMethod(
        signals_.get(), [this, request] { add(request); }, Qt::QueuedConnection);
    return;
  }
  if (sendOverSessionBus(request)) return;
  writeLine_("notification " + request.identifier + ": " + request.title + ": " + request.body);
}

void DBusUserNotificationCenter::onActionInvoked(unsigned id, const std::string& action) {
  NotificationRequest request;
  ActivationHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto shown = shown_.find(id);
    if (action != "default" || shown == shown_.end()) return;
    request = shown->second;
    handler = onActivated_;
  }
  if (handler) handler(request.identifier, request.payload);
}

void DBusUserNotificationCenter::onClosed(unsigned id) {
  std::lock_guard lock(mutex_);
  shown_.erase(id);
}

}  // namespace notifications

#include "dbus_user_notification_center.moc"
