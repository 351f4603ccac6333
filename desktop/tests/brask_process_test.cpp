// Brask as a real program: its own bundle with the test App library as
// libApp.so, started on the offscreen platform and on an X server of its own.
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kProcessWaitMs = 20000;

// An X server on a display number no one else uses, for the life of a test.
// Xvfb picks the number itself and writes it once it accepts connections:
// a number chosen here could be taken by a test beside this one between the
// check and the start, and the socket file seen would be the other's.
class Xvfb {
 public:
  bool start() {
    server_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x800x24"});
    QString number;
    const bool told = embedding::testing::spinUntil(
        [&] {
          server_.waitForReadyRead(10);
          number += QString::fromLatin1(server_.readAllStandardOutput());
          return number.endsWith('\n') || server_.state() == QProcess::NotRunning;
        },
        20000);
    if (!told || server_.state() != QProcess::Running || number.trimmed().isEmpty()) {
      stop();
      return false;
    }
    name_ = ":" + number.trimmed();
    return true;
  }

  void stop() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
    server_.waitForFinished(5000);
  }

  ~Xvfb() { stop(); }

  const QString& display() const { return name_; }

 private:
  QProcess server_;
  QString name_;
};

class BraskProcessTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = fs::temp_directory_path() / ("brask-process-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    fs::remove_all(dir_);
    layOutBundle(dir_ / "bundle");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("QT_QPA_PLATFORM", QString::fromStdString(GetParam()));
    environment_.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir_ / "run").string()));
    environment_.insert("BRASK_TEST_EVENTS", QString::fromStdString(events().string()));
    if (GetParam() == "xcb") {
      if (!x_.start()) GTEST_SKIP() << "no X server could be started";
      environment_.insert("DISPLAY", x_.display());
    }
  }

  void TearDown() override {
    if (first_.state() != QProcess::NotRunning) {
      first_.kill();
      first_.waitForFinished(kProcessWaitMs);
    }
    fs::remove_all(dir_);
  }

  // The bundle as the build lays it out, with the test library as `App`.
  void layOutBundle(const fs::path& root) {
    const fs::path built = BRASK_BUNDLE_DIR;
    fs::create_directories(root / "Frameworks");
    fs::create_directories(root / "Resources");
    fs::copy_file(built / "Brask", root / "Brask");
    fs::copy_file(built / "Frameworks" / "libplatform_embedding.so", root / "Frameworks" / "libplatform_embedding.so");
    fs::copy_file(built / "Resources" / "Info.json", root / "Resources" / "Info.json");
    fs::copy_file(TEST_APP_PATH, root / "Frameworks" / "libApp.so");
  }

  fs::path events() const { return dir_ / "events"; }

  void start(QProcess& process, const QStringList& arguments) {
    process.setProcessEnvironment(environment_);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromStdString((dir_ / "bundle" / "Brask").string()), arguments);
    ASSERT_TRUE(process.waitForStarted(kProcessWaitMs));
  }

  // A later launch: it must hand its request over and end with 0.
  void launchAgain(const QStringList& arguments) {
    QProcess later;
    start(later, arguments);
    ASSERT_TRUE(later.waitForFinished(kProcessWaitMs));
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 0);
  }

  int countEvent(const QString& event) const {
    QFile file(QString::fromStdString(events().string()));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(QString::fromUtf8(file.readAll()).split('\n').count(event));
  }

  bool waitForEvent(const QString& event, int times = 1) {
    return embedding::testing::spinUntil([&] { return countEvent(event) >= times; }, kProcessWaitMs);
  }

  void takeScreenshot() {
    const QString file = QString("%1/brask-window-%2.png").arg(SCREENSHOT_DIR, QString::fromStdString(GetParam()));
    QFile::remove(file);
    QProcess import;
    import.start("import", {"-display", x_.display(), "-window", "root", file});
    ASSERT_TRUE(import.waitForFinished(kProcessWaitMs));
    EXPECT_EQ(import.exitCode(), 0);
    EXPECT_GT(QFile(file).size(), 0) << file.toStdString();
  }

  fs::path dir_;
  QProcessEnvironment environment_;
  Xvfb x_;
  QProcess first_;
};

TEST_P(BraskProcessTest, ShowsItsWindowOutlivesItAndServesLaterLaunches) {
  const QString initial = "https://kivrun.test/open/store?type=vip";
  start(first_, {"--lang=en", initial});
  ASSERT_TRUE(waitForEvent("shown"));
  ASSERT_TRUE(waitForEvent("initial " + initial));
  if (GetParam() == "xcb") {
    ASSERT_TRUE(waitForEvent("painted"));
    takeScreenshot();
  }

  // Closing the window leaves the program running.
  ::kill(static_cast<pid_t>(first_.processId()), SIGUSR1);
  ASSERT_TRUE(waitForEvent("hidden"));
  EXPECT_EQ(first_.state(), QProcess::Running);

  // A second launch makes the running program show its window, and ends.
  launchAgain({});
  ASSERT_TRUE(waitForEvent("shown", 2));
  EXPECT_EQ(first_.state(), QProcess::Running);

  // A launch with a link hands the link to `App` through the deep-link plug-in.
  launchAgain({"kivrun://open/faq"});
  ASSERT_TRUE(waitForEvent("link kivrun://open/faq"));
  EXPECT_EQ(countEvent("started"), 1) << "only one App ran";

  first_.terminate();
  ASSERT_TRUE(first_.waitForFinished(kProcessWaitMs));
  EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first_.exitCode(), 0);
}

TEST_P(BraskProcessTest, LaunchAfterAnUncleanEndStartsAfresh) {
  start(first_, {});
  ASSERT_TRUE(waitForEvent("shown"));
  first_.kill();
  ASSERT_TRUE(first_.waitForFinished(kProcessWaitMs));

  // The killed program left its socket behind; the next launch takes over.
  QProcess next;
  start(next, {});
  ASSERT_TRUE(waitForEvent("shown", 2));
  EXPECT_EQ(next.state(), QProcess::Running);
  next.terminate();
  ASSERT_TRUE(next.waitForFinished(kProcessWaitMs));
  EXPECT_EQ(next.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Platforms, BraskProcessTest, ::testing::Values("offscreen", "xcb"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
