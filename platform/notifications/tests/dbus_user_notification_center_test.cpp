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

// The notification service's one method the centre calls, and the signal a
// click on a notification sends.
class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // The three lists grow together: the same index in each belongs to the same call.
  QStringList received;
  QList<QStringList> actions;
  QList<uint> replaced;

 public slots:
  uint Notify(const QString& appName, uint replacesId, const QString&, const QString& summary, const QString& body,
              const QStringList& offered, const QVariantMap& hints, int) {
    // One string per call lets a test compare all the texts at once. The identifier is not a
    // parameter of Notify, so it is read from the hints.
    received << appName + "|" + summary + "|" + body + "|" + hints.value("x-brask-identifier").toString();
    actions << offered;
    replaced << replacesId;
    // The list has already grown here, so the first call returns 41 and the second 42. The click
    // test below relies on these numbers.
    return uint(received.size()) + 40;
  }

 signals:
  void ActionInvoked(uint id, const QString& action);
};

// Each test starts a bus daemon of its own, and the process id in the folder name keeps test
// programs running side by side apart. Services and centres meet on `address_`, never on the
// user's session bus.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brask-notifications-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    address_ = "unix:path=" + (dir_ / "bus").string();
    // Without forking, the daemon stays the direct child of this process, so terminate() in
    // TearDown reaches it.
    daemon_.start("dbus-daemon",
                  {"--session", "--nofork", "--nopidfile", QString::fromStdString("--address=" + address_)});
    if (!daemon_.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon could not be started";
    // A started process is not yet a listening one. The socket is awaited in 500 steps of 10 ms,
    // about 5 s at most.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "bus"); ++i) QThread::msleep(10);
    ASSERT_TRUE(fs::exists(dir_ / "bus"));
  }
  void TearDown() override {
    daemon_.terminate();
    // The daemon has to be gone before its folder is removed.
    daemon_.waitForFinished(5000);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::string address_;
  QProcess daemon_;
};

// Covers the ways a request can end: a bus without the service, a bus with it, and no bus. `lines`
// is shared by all of them, so its size shows which requests fell back to the log.
TEST_F(BusTest, NotificationsReachTheServiceOrBecomeALogLine) {
  std::vector<std::string> lines;
  const notifications::NotificationRequest request{"vpn_helper_unavailable", "Title", "Body", ""};
  auto write = [&](const std::string& line) { lines.push_back(line); };

  // A bus without the service: a log line.
  notifications::DBusUserNotificationCenter("Brask", write, address_).add(request);
  ASSERT_EQ(lines, (std::vector<std::string>{"notification vpn_helper_unavailable: Title: Body"}));

  NotificationService service;
  // Qt keeps connections by name and hands back an existing one for a known name, so each test in
  // this program picks a different name.
  QDBusConnection serviceBus = QDBusConnection::connectToBus(QString::fromStdString(address_), "service");
  ASSERT_TRUE(serviceBus.registerService("org.freedesktop.Notifications"));
  ASSERT_TRUE(serviceBus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
  // The centre is a temporary that is destroyed at the end of this statement; the call it sent
  // must still arrive.
  notifications::DBusUserNotificationCenter("Brask", write, address_).add(request);
  QElapsedTimer waited;
  waited.start();
  // The service lives on this thread, so Notify runs only while events are processed here.
  while (service.received.isEmpty() && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(service.received, QStringList{"Brask|Title|Body|vpn_helper_unavailable"});
  // Still the one line from before: a delivered request is not logged as well.
  EXPECT_EQ(lines.size(), 1u);

  // No bus at all: a log line.
  notifications::DBusUserNotificationCenter("Brask", write, "unix:path=" + (dir_ / "none").string()).add(request);
  EXPECT_EQ(lines.size(), 2u);
}

// Runs the loop until `done` holds, at most 10 s.
template <class Done>
bool spinUntil(Done done) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // Asked once more after the loop, so a condition that came true in the last round counts even
  // past the limit.
  return done();
}

// Follows one centre from before the service exists until it has left. The handler is set while
// nothing owns the service name, and it must still receive the click later.
TEST_F(BusTest, ADefaultActionClickReachesTheHandlerWithThePayload) {
  notifications::DBusUserNotificationCenter centre(
      "Brask", [](const std::string&) {}, address_);
  EXPECT_FALSE(centre.available());
  std::vector<std::string> activated;
  centre.setActivationHandler([&](const std::string& identifier, const std::string& payload) {
    activated.push_back(identifier + " " + payload);
  });

  NotificationService service;
  QDBusConnection serviceBus = QDBusConnection::connectToBus(QString::fromStdString(address_), "clicks");
  ASSERT_TRUE(serviceBus.registerService("org.freedesktop.Notifications"));
  // Exporting the signals as well puts an emitted ActionInvoked on the bus, where the centre can
  // hear it.
  ASSERT_TRUE(serviceBus.registerObject("/org/freedesktop/Notifications", &service,
                                        QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllSlots));
  EXPECT_TRUE(centre.available());
  centre.add({"17", "Sale", "Half price", "https://example.org/sale"});
  centre.add({"18", "Plain", "No link", ""});
  ASSERT_TRUE(spinUntil([&] { return service.received.size() == 2; }));
  // Actions travel as pairs of key and label, so this is a single action, "default", with an empty
  // label.
  EXPECT_EQ(service.actions[0], (QStringList{"default", ""}));
  EXPECT_TRUE(service.actions[1].isEmpty());

  // The service sends its signals to every listener: another id, another
  // action and the plain notification's id change nothing.
  QCoreApplication::processEvents();
  // Request "17" was shown as 41 and the plain "18" as 42. The one click that counts is sent last:
  // signals of one sender arrive in order, so once it is seen the others have already been passed
  // over.
  emit service.ActionInvoked(99, "default");
  emit service.ActionInvoked(41, "other");
  emit service.ActionInvoked(42, "default");
  emit service.ActionInvoked(41, "default");
  ASSERT_TRUE(spinUntil([&] { return !activated.empty(); }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_EQ(activated, (std::vector<std::string>{"17 https://example.org/sale"}));

  // A second request of an identifier replaces the first on the screen.
  centre.add({"17", "Sale", "Now", "https://example.org/sale"});
  ASSERT_TRUE(spinUntil([&] { return service.received.size() == 3; }));
  // The third call names 41, the id the service returned for the first "17", although that
  // notification has been clicked meanwhile.
  EXPECT_EQ(service.replaced[2], 41u);

  // Only the name is given up and the bus keeps running, so the answer must depend on the service
  // and not just on the connection.
  serviceBus.unregisterService("org.freedesktop.Notifications");
  EXPECT_TRUE(spinUntil([&] { return !centre.available(); }));
}

// The same centre object is used before, during and after the loss of its bus, so it has to drop
// the dead connection by itself.
TEST_F(BusTest, ABusThatCameBackIsUsedAgain) {
  std::vector<std::string> lines;
  notifications::DBusUserNotificationCenter centre(
      "Brask", [&](const std::string& line) { lines.push_back(line); }, address_);
  centre.add({"1", "Before", "", ""});
  ASSERT_EQ(lines.size(), 1u);
  // The bus goes away and a new one takes its address.
  daemon_.terminate();
  daemon_.waitForFinished(5000);
  // A socket file left behind would end the wait for the new daemon at once, before that daemon
  // listens.
  fs::remove(dir_ / "bus");
  centre.add({"2", "Gone", "", ""});
  ASSERT_EQ(lines.size(), 2u);
  daemon_.start("dbus-daemon",
                {"--session", "--nofork", "--nopidfile", QString::fromStdString("--address=" + address_)});
  ASSERT_TRUE(daemon_.waitForStarted(5000));
  for (int i = 0; i < 500 && !fs::exists(dir_ / "bus"); ++i) QThread::msleep(10);
  NotificationService service;
  QDBusConnection serviceBus = QDBusConnection::connectToBus(QString::fromStdString(address_), "again");
  ASSERT_TRUE(serviceBus.registerService("org.freedesktop.Notifications"));
  ASSERT_TRUE(serviceBus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
  centre.add({"3", "Back", "", ""});
  EXPECT_TRUE(spinUntil([&] { return service.received.size() == 1; }));
  // The third request reached the new service, so no line was added to the two earlier ones.
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt's D-Bus connections and event processing need an application object, so it is made before
  // any test runs.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "dbus_user_notification_center_test.moc"
