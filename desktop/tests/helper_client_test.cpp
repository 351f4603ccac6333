// The program's helper client against the real helper, installed and started
// for each test by the installer stand-in: the version check and its
// deadline, re-installing an outdated helper, the invalidation and
// interruption handlers; and installation failures with their texts.
#include "helper_client.h"

#include "installed_helper.h"

#include "dispatch/fake_scheduler.h"
#include "installer/fake_service_management.h"
#include "installer/linux_service_management.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using brask::VersionOrder;

TEST(CompareDottedVersions, OrdersBuildsComponentByComponent) {
  struct Case {
    const char* installed;
    const char* expected;
    // Read from installed to expected: ascending means that the installed build is the older one.
    VersionOrder order;
  };
  // Components compare by value, not as text: 1.2.9 comes before 1.2.10, and 007 equals 7. A
  // trailing .0 changes nothing, but an empty component in the middle sorts before 0, so 1..2
  // comes before 1.0.2. Letters after a number still count, which puts 1.2b after 1.2a.
  const Case cases[] = {
      {"1.2", "1.2.0", VersionOrder::same},
      {"1.2.0", "1.2", VersionOrder::same},
      {"1.2.9", "1.2.10", VersionOrder::ascending},
      {"10", "9", VersionOrder::descending},
      {"", "5", VersionOrder::ascending},
      {"5", "", VersionOrder::descending},
      {"", "", VersionOrder::same},
      {"1..2", "1.0.2", VersionOrder::ascending},
      {"007", "7", VersionOrder::same},
      {"1.2b", "1.2a", VersionOrder::descending},
      {"2.0", "10.0", VersionOrder::ascending},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brask::compareDottedVersions(c.installed, c.expected), c.order) << c.installed << " vs " << c.expected;
}

TEST(XPCError, DescriptionsCarryTheirPayload) {
  EXPECT_EQ(brask::XPCError::helperInstallation("x").description(), "Helper installation error. x");
  EXPECT_EQ(brask::XPCError::helperConnection("y").description(), "Helper connection error. y");
  EXPECT_EQ(brask::XPCError::unknown().description(), "Unknown error");
}

// Whether the process runs (an ended one that nobody reaped yet does not).
bool isRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A reaped process has no /proc entry, so the stream fails to open and this read reports it as
  // not running.
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself hold spaces or a ')', so the search runs
  // from the end of the line. In "42 (a) b) S 1" the last ')' is followed by a space, and the
  // state letter S is at close + 2.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The channel plug-in's part, as the helper client sees it.
class RecordingOwner : public brask::HelperOwner {
 public:
  // One entry per report, in order of arrival: true for an outdated helper, false for a current
  // one, nullopt when the check learned no version.
  std::vector<std::optional<bool>> reports;
  int reconnects = 0;
  // Called after the report is stored, so a test can react to it from within the callback; may be
  // left empty.
  std::function<void(std::optional<bool>)> onReport;

  void reconnectHelper() override { ++reconnects; }
  void helperVersionChecked(std::optional<bool> hasUpdate) override {
    reports.push_back(hasUpdate);
    if (onReport) onReport(hasUpdate);
  }
};

// A bundle whose Info.json gives the helper's version pair.
class InfoBundle {
 public:
  InfoBundle(const std::string& dir, const std::string& infoJson) : root_(dir + "/info-bundle") {
    fs::create_directories(root_ / "Resources");
    // Instances with the same dir share this file, and opening it truncates the old text, so the
    // latest instance decides what it says.
    std::ofstream(root_ / "Resources" / "Info.json") << infoJson;
  }
  // This class has no destructor that deletes the folder, so the result of a call on a temporary
  // InfoBundle still has its files on disk.
  brask::KIVXPC kivxpc() const { return brask::KIVXPC(bundle::Bundle(root_)); }

 private:
  fs::path root_;
};

class HelperClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip during SetUp also skips the test body, which therefore never meets the null helper_
    // and client_.
    if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
    helper_ = std::make_unique<helper_test::InstalledHelper>("client");
    installer::LinuxServiceManagement::Options install;
    install.installation = helper_->installation;
    brask::HelperClient::Options options;
    // The installer and the client get the same installation, so the client looks for the helper
    // where the installer puts it.
    options.paths = helper_->installation.paths;
    options.serviceManagement = std::make_shared<installer::LinuxServiceManagement>(install);
    options.writeLine = [this](const std::string& line) {
      // Guards lines_ against a write from another thread while lines() copies it.
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
    client_ = std::make_unique<brask::HelperClient>(main_, options);
    client_->installHelper();
  }

  // Runs the main queue until `done` holds; the helper answers on the
  // connection's thread, which posts to this queue.
  template <class Done>
  bool runUntil(Done done) {
    // Gives up after 2000 sleeps of 5 ms, about 10 s. The second look at the condition skips the
    // sleep when the work just run has already met it.
    for (int i = 0; i < 2000 && !done(); ++i) {
      main_.runReady();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more because the last pass may have met the condition; false means that the time
    // ran out.
    return done();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Makes a new connection and owner for each call, so reports of earlier checks cannot mix in,
  // and returns the first report.
  std::optional<bool> check(const std::string& infoJson) {
    auto owner = std::make_shared<RecordingOwner>();
    auto connection = client_->connectHelper(owner, nullptr);
    client_->checkHelperVersion(connection, InfoBundle(helper_->dir, infoJson).kivxpc(), owner);
    EXPECT_TRUE(runUntil([&] { return !owner->reports.empty(); }));
    // With no report the expectation above has already failed; the false only avoids reading the
    // front of an empty vector.
    return owner->reports.empty() ? std::optional<bool>(false) : owner->reports.front();
  }

  // Declared before client_, which is built on it, and so destroyed after it.
  dispatch::FakeScheduler main_;
  std::unique_ptr<helper_test::InstalledHelper> helper_;
  std::unique_ptr<brask::HelperClient> client_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(HelperClientTest, VersionCheckComparesTheInstalledBuildWithInfoJson) {
  const std::string build = BRASK_HELPER_BUILD;
  // Needs a build that starts with a number, or stoi throws. With build 12 the table asks for 12
  // and 12.0, which are current, 12.1 and 13, which make the installed helper outdated, and 0.9,
  // which is older than the installed one and so no update.
  const std::string next = std::to_string(std::stoi(build) + 1);
  struct Case {
    std::string info;
    std::optional<bool> hasUpdate;
  };
  const Case cases[] = {
      {R"({"HelperCFBundleVersion": ")" + build + R"("})", false},
      {R"({"HelperCFBundleVersion": ")" + build + R"(.0"})", false},
      {R"({"HelperCFBundleVersion": ")" + build + R"(.1"})", true},
      {R"({"HelperCFBundleVersion": ")" + next + R"("})", true},
      {R"({"HelperCFBundleVersion": "0.9"})", false},
      // No build, or not a text: the empty text, so never outdated.
      {R"({"HelperCFBundleShortVersionString": "9.9.9"})", false},
      {R"({"HelperCFBundleVersion": 99})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.info), c.hasUpdate) << c.info;
}

TEST_F(HelperClientTest, OutdatedHelperIsInstalledAgain) {
  // Taken before the check, since the reinstallation replaces the process this pid belongs to.
  const pid_t before = helper_->pid();
  auto owner = std::make_shared<RecordingOwner>();
  std::optional<bool> reinstalled;
  // What the channel plug-in does with an "outdated" report.
  owner->onReport = [&](std::optional<bool> hasUpdate) {
    // An empty optional and one that holds false both differ from true, so a check without an
    // answer installs nothing.
    if (hasUpdate == true) client_->reinstallHelper([&](bool installed) { reinstalled = installed; });
  };
  auto connection = client_->connectHelper(owner, nullptr);
  client_->checkHelperVersion(connection, InfoBundle(helper_->dir, R"({"HelperCFBundleVersion": "999"})").kivxpc(),
                              owner);
  ASSERT_TRUE(runUntil([&] { return reinstalled.has_value(); }));
  EXPECT_EQ(reinstalled, true);
  EXPECT_NE(helper_->pid(), before);
  EXPECT_FALSE(isRunning(before));  // the old one has ended
  // The new helper answers a new connection.
  EXPECT_EQ(check(R"({"HelperCFBundleVersion": "0"})"), false);
}

TEST_F(HelperClientTest, InvalidationSaysWhetherTheHelperIsInstalled) {
  // With no helper running, the connection is invalidated instead of answered, and the check ends
  // with nullopt in both passes.
  helper_->stop();
  // The installed case has to come first: the second pass deletes the tool, and nothing puts it
  // back.
  for (bool installed : {true, false}) {
    if (!installed) fs::remove(helper_->installation.paths.toolPath);
    int actions = 0;
    auto owner = std::make_shared<RecordingOwner>();
    auto connection = client_->connectHelper(owner, [&] { ++actions; });
    client_->checkHelperVersion(connection, InfoBundle(helper_->dir, "{}").kivxpc(), owner);
    // Waits for both the invalidation action and the report, so the test does not depend on which
    // comes first.
    ASSERT_TRUE(runUntil([&] { return actions == 1 && !owner->reports.empty(); }));
    EXPECT_EQ(owner->reports.front(), std::nullopt);
    EXPECT_EQ(lines().back(),
              installed ? "Unable to connect to Helper although it is installed" : "Helper is not installed");
    EXPECT_EQ(owner->reconnects, 0);
  }
}

TEST_F(HelperClientTest, InterruptionHandsReconnectToTheOwner) {
  auto owner = std::make_shared<RecordingOwner>();
  auto connection = client_->connectHelper(owner, nullptr);
  auto ownerless = client_->connectHelper({}, nullptr);
  const brask::KIVXPC current = InfoBundle(helper_->dir, "{}").kivxpc();
  client_->checkHelperVersion(connection, current, owner);
  // Both checks report to the same owner, so two reports mean that each connection has been
  // answered and is live before the helper is killed. Without that wait the kill could come before
  // a connection was in use.
  client_->checkHelperVersion(ownerless, current, owner);
  ASSERT_TRUE(runUntil([&] { return owner->reports.size() == 2; }));
  ASSERT_EQ(::kill(helper_->pid(), SIGKILL), 0);  // the helper dies under both
  EXPECT_TRUE(runUntil([&] { return owner->reconnects == 1; }));
  // Gives a second reconnect time to show up before the count is checked again.
  main_.advance(dispatch::Duration(100));
  EXPECT_EQ(owner->reconnects, 1);  // the connection without an owner does nothing
}

TEST_F(HelperClientTest, AnswerAfterTheDeadlineIsIgnored) {
  auto owner = std::make_shared<RecordingOwner>();
  auto connection = client_->connectHelper(owner, nullptr);
  const pid_t helper = helper_->pid();
  // A stopped process keeps its connection open but answers nothing, so only the deadline can end
  // the check.
  ASSERT_EQ(::kill(helper, SIGSTOP), 0);
  client_->checkHelperVersion(connection, InfoBundle(helper_->dir, R"({"HelperCFBundleVersion": "999"})").kivxpc(),
                              owner);
  // Moves the fake clock, so the deadline passes without a real wait.
  main_.advance(brask::HelperClient::kVersionCheckDeadline);
  ASSERT_EQ(owner->reports, (std::vector<std::optional<bool>>{std::nullopt}));
  ASSERT_EQ(::kill(helper, SIGCONT), 0);
  // The late answer ("outdated") reaches the main queue and changes nothing.
  for (int i = 0; i < 2000 && main_.pending() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The reply is posted from another thread, so the loop above waits for it in real time. Running
  // the queue before it arrived would let the test pass without a late answer ever being tried.
  ASSERT_EQ(main_.pending(), 1u);
  main_.runReady();
  EXPECT_EQ(owner->reports, (std::vector<std::optional<bool>>{std::nullopt}));
}

TEST_F(HelperClientTest, NoConnectionReportsUnknown) {
  auto owner = std::make_shared<RecordingOwner>();
  // A null connection is accepted: the check still reports to the owner, with nullopt, and writes
  // a line that says why.
  client_->checkHelperVersion(nullptr, InfoBundle(helper_->dir, "{}").kivxpc(), owner);
  main_.runReady();
  EXPECT_EQ(owner->reports, (std::vector<std::optional<bool>>{std::nullopt}));
  EXPECT_EQ(lines().back(), "Helper not initialized");
}

TEST(HelperInstall, FailuresRaiseTheirTexts) {
  struct Case {
    const char* name;
    // Switches on a single failure in a fresh manager, so each row stops the installation at a
    // different step.
    std::function<void(installer::FakeServiceManagement&)> fail;
    std::string description;
  };
  const Case cases[] = {
      {"empty authorization", [](auto& m) { m.failEmptyAuthorization = true; },
       "Helper installation error. Unable to get a valid empty authorization reference to load Helper daemon"},
      {"approval refused", [](auto& m) { m.refuseApproval = true; },
       "Helper installation error. Unable to get a valid loading authorization reference to load Helper daemon"},
      {"bless failed", [](auto& m) { m.blessError = "no helper in the bundle"; },
       "Helper installation error. Error while installing the Helper: no helper in the bundle"},
  };
  dispatch::FakeScheduler main;
  for (const auto& c : cases) {
    auto manager = std::make_shared<installer::FakeServiceManagement>();
    c.fail(*manager);
    brask::HelperClient client(
        main,
        {.paths = {}, .serviceManagement = manager, .makeConnection = nullptr, .writeLine = [](const std::string&) {}});
    try {
      client.installHelper();
      // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
      ADD_FAILURE() << c.name << " did not raise";
    } catch (const brask::XPCError& error) {
      EXPECT_EQ(error.description(), c.description) << c.name;
    }
  }
  auto manager = std::make_shared<installer::FakeServiceManagement>();
  brask::HelperClient(main,
                      {.paths = {}, .serviceManagement = manager, .makeConnection = nullptr, .writeLine = nullptr})
      .installHelper();
  // The calls of a successful installation in order: a reference without rights, one with the
  // bless right, the bless itself, then the release. The three failures above each break one of
  // the first three steps.
  EXPECT_EQ(manager->calls(),
            (std::vector<std::string>{"create [] 16", "create [com.apple.ServiceManagement.blesshelper] 19",
                                      "bless com.tamblor.app.helper", "free 0"}));
}

// Without root the installer tool runs under pkexec; a fake pkexec records
// its argument vector and answers as pkexec does.
TEST(HelperInstall, WithoutRootTheToolRunsThroughPkexec) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("brask-pkexec-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path pkexec = dir / "pkexec";
  const fs::path argv = dir / "argv";
  // pkexec ends with 126 when the user dismisses the dialog, and otherwise passes on the exit code
  // of the program it ran, here 0.
  for (int status : {126, 0}) {
    // Writes one argument per line, so a path with a space stays on one line only if it was passed
    // as a single argument. The redirection truncates the file, so each pass reads its own
    // arguments, and the recording comes before the exit, so a refusal leaves them too.
    std::ofstream(pkexec) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << argv.string() << "\nexit "
                          << status << "\n";
    fs::permissions(pkexec, fs::perms(0755));
    installer::LinuxServiceManagement::Options options;
    options.installation.bundleDir = "/bundle";
    options.installation.allowedUid = 1000;
    options.installation.braskExecutable = "/bundle/Brask with space";
    options.installerTool = "/bundle/Library/LaunchServices/helper-installer";
    options.pkexec = pkexec.string();
    // Forces the way through pkexec even when the test itself runs as root.
    options.isRoot = [] { return false; };
    dispatch::FakeScheduler main;
    brask::HelperClient client(main, {.paths = {},
                                      .serviceManagement = std::make_shared<installer::LinuxServiceManagement>(options),
                                      .makeConnection = nullptr,
                                      .writeLine = [](const std::string&) {}});
    if (status == 126) {
      try {
        client.installHelper();
        ADD_FAILURE() << "a refusal did not raise";
      } catch (const brask::XPCError& error) {
        EXPECT_EQ(error.payload(), "Unable to get a valid loading authorization reference to load Helper daemon");
      }
    } else {
      EXPECT_NO_THROW(client.installHelper());
    }
    std::ifstream recorded(argv);
    std::vector<std::string> words;
    for (std::string word; std::getline(recorded, word);) words.push_back(word);
    // Guards the index and the begin() + 1 below, which need at least the tool's path.
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(words[0], "/bundle/Library/LaunchServices/helper-installer");
    std::string error;
    // The first word is the tool itself; the rest goes through the argument parser of the
    // installation, so the test checks that the values survive the trip and not how they are
    // spelled.
    auto parsed = installer::HelperInstallation::fromArguments({words.begin() + 1, words.end()}, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->braskExecutable, "/bundle/Brask with space");
    EXPECT_EQ(parsed->allowedUid, 1000u);
    EXPECT_EQ(parsed->bundleDir, "/bundle");
  }
  fs::remove_all(dir);
}

}  // namespace
