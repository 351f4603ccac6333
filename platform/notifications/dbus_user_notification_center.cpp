#include "notifications/dbus_user_notification_center.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <utility>

namespace notifications {
namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";

}  // namespace

DBusUserNotificationCenter::DBusUserNotificationCenter(std::string appName,
                                                       std::function<void(const std::string&)> writeLine,
                                                       std::string busAddress)
    : appName_(std::move(appName)), writeLine_(std::move(writeLine)), busAddress_(std::move(busAddress)) {
  if (!writeLine_)
    writeLine_ = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
}

bool DBusUserNotificationCenter::sendOverSessionBus(const NotificationRequest& request) {
  QDBusConnection bus = busAddress_.empty()
                            ? QDBusConnection::sessionBus()
                            : QDBusConnection::connectToBus(QString::fromStdString(busAddress_),
                                                            QString::fromStdString("brask " + busAddress_));
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService)) return false;
  QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout): the identifier travels as a hint, and -1 leaves the
  // time on screen to the service.
  QVariantMap hints;
  hints.insert("x-brask-identifier", QString::fromStdString(request.identifier));
  notify << QString::fromStdString(appName_) << 0u << QString() << QString::fromStdString(request.title)
         << QString::fromStdString(request.body) << QStringList() << hints << -1;
  // Sent without waiting: the caller runs on the UI thread and a reply tells
  // nothing it would act on.
  return bus.send(notify);
}

void DBusUserNotificationCenter::add(const NotificationRequest& request) {
  if (sendOverSessionBus(request)) return;
  writeLine_("notification " + request.identifier + ": " + request.title + ": " + request.body);
}

}  // namespace notifications
