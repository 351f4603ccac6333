// Local notifications over a bus of the test's own (a dbus-daemon on a
// socket in a temporary folder) with a notification service made here, and
// the log line when no bus or no service is there.
#include "notifications/dbus_user_notification_center.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The notification service's one method the centre calls.
class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QStringList received;

 public slots:
  uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap& hints, int) {
    received << appName + "|" + summary + "|" + body + "|" + hints.value("x-brask-identifier").toString();
    return 1;
  }
};

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brask-notifications-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    address_ = "unix:path=" + (dir_ / "bus").string();
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile",
                                  QString::fromStdString("--address=" + address_)});
    if (!daemon_.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon could not be started";
    for (int i = 0; i < 500 && !fs::exists(dir_ / "bus"); ++i) QThread::msleep(10);
    ASSERT_TRUE(fs::exists(dir_ / "bus"));
  }
  void TearDown() override {
    daemon_.terminate();
    daemon_.waitForFinished(5000);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::string address_;
  QProcess daemon_;
};

TEST_F(BusTest, NotificationsReachTheServiceOrBecomeALogLine) {
  std::vector<std::string> lines;
  const notifications::NotificationRequest request{"vpn_helper_unavailable", "Title", "Body"};
  auto write = [&](const std::string& line) { lines.push_back(line); };

  // A bus without the service: a log line.
  notifications::DBusUserNotificationCenter("Brask", write, address_).add(request);
  ASSERT_EQ(lines, (std::vector<std::string>{"notification vpn_helper_unavailable: Title: Body"}));

  NotificationService service;
  QDBusConnection serviceBus = QDBusConnection::connectToBus(QString::fromStdString(address_), "service");
  ASSERT_TRUE(serviceBus.registerService("org.freedesktop.Notifications"));
  ASSERT_TRUE(serviceBus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
  notifications::DBusUserNotificationCenter("Brask", write, address_).add(request);
  QElapsedTimer waited;
  waited.start();
  while (service.received.isEmpty() && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(service.received, QStringList{"Brask|Title|Body|vpn_helper_unavailable"});
  EXPECT_EQ(lines.size(), 1u);

  // No bus at all: a log line.
  notifications::DBusUserNotificationCenter("Brask", write, "unix:path=" + (dir_ / "none").string()).add(request);
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "dbus_user_notification_center_test.moc"
