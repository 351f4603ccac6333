// The `backend` program as out-of-process tests and the demo run it: ports
// picked at start and published in a file, HTTPS checked by curl against
// the test CA, scenario control over the control port, clean stop on SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "test_backend.h"

namespace backend::test {
namespace {

// Starts the real program as a child process for each fixture test and talks to it from outside:
// curl for requests, files for the ports and the log, signals to end it. SetUp forks, waits for
// the ports file and parses it; https and control then build quoted URLs from those ports, so they
// work only after SetUp has finished. A test may call stop to examine the exit status, and
// otherwise TearDown kills the child. The last test uses no fixture and checks what the program
// refuses at start.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portsFile = dir.path() / "ports.json";
    logFile = dir.path() / "requests.jsonl";
    // Everything the child needs is made before the fork: the certificates
    // are made once per process, and the child must use the parent's.
    const std::string cert = testCerts().cert(), key = testCerts().key();
    // These strings own the text that the child's execl points into. The local named ports hides
    // the member of that name, which is why the parsed file is stored through this->ports below.
    const std::string ports = portsFile, log = logFile;
    const auto started = std::chrono::steady_clock::now();
    pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child replaces itself with the program and comes back only if that fails. It then leaves
    // through _exit, because returning would run the rest of the test in a second process. Port 0
    // lets the system choose a free port, so runs side by side do not collide.
    if (pid == 0) {
      ::execl(BACKEND_PROGRAM, BACKEND_PROGRAM, "--cert", cert.c_str(), "--key", key.c_str(), "--https-port", "0",
              "--message-port", "0", "--control-port", "0", "--request-log", log.c_str(), "--ports-file", ports.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Bounded wait for the ports file, which appears once every listener
    // accepts: a guard against a hang, far above a start on a loaded machine.
    while (!std::filesystem::exists(portsFile) && std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(portsFile)) << "backend did not start";
    const auto startup =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Shown, not asserted: how long the program takes until every listener
    // accepts (well under a second on an idle machine).
    RecordProperty("startup_ms", static_cast<int>(startup.count()));
    std::cout << "backend accepted connections " << startup.count() << " ms after the fork\n";
    std::ifstream in(portsFile);
    this->ports = ordered_json::parse(in);
  }

  void TearDown() override {
    // TearDown runs even when an assertion ended SetUp early. The pid check matters then: after a
    // failed fork pid is -1, and kill with -1 would signal every process this user may signal. The
    // wait reaps the child so that no zombie stays behind.
    if (pid > 0 && !stopped) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Asks the child to end, blocks until it has, and gives the raw wait status, which the caller
  // takes apart with WIFEXITED and WEXITSTATUS. Setting stopped keeps TearDown from signalling a
  // pid that the system may have given to another process by then.
  int stop() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    stopped = true;
    return status;
  }

  // The arguments go into the command line as they are, so callers quote URLs and JSON themselves.
  // One transfer may take ten seconds at most, and -s keeps progress output out of the result.
  std::string curl(const std::string& arguments) const {
    return run("curl -s --max-time 10 --cacert " + testCerts().ca().string() + " " + arguments);
  }
  std::string https(const std::string& target) const {
    return "'https://127.0.0.1:" + std::to_string(ports["https"][0].get<int>()) + target + "'";
  }
  // The control port speaks plain HTTP, and its entry in the ports file is a single number where
  // "https" holds an array.
  std::string control(const std::string& path) const {
    return "'http://127.0.0.1:" + std::to_string(ports["control"].get<int>()) + path + "'";
  }

  TempDir dir;
  std::filesystem::path portsFile, logFile;
  ordered_json ports;
  pid_t pid = -1;
  bool stopped = false;
};

TEST_F(ProgramTest, ServesCurlOverTlsAndTakesControlOverItsPort) {
  const std::string target = signedTarget("/light/link", ordered_json::object());
  EXPECT_EQ(ordered_json::parse(curl(https(target)))["data"]["mark"], "brask-test-hub");

  curl("-X POST --data '{\"status\": 503, \"body\": \"busy\"}' " + control("/overrides?path=/light/link"));
  // With the body thrown away, -w leaves the status code as the only output. The same signed
  // target that was answered normally above now takes the queued override.
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + https(target)), "503");

  const std::string lines = curl(control("/log"));
  // One line for each of the two HTTPS requests: the calls to the control port are not logged.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  EXPECT_NE(lines.find("\"overridden\":true"), std::string::npos);
  curl("-X DELETE " + control("/log"));
  EXPECT_EQ(curl(control("/log")), "");

  // The same lines also went to the request-log file.
  std::ifstream in(logFile);
  const std::string fileLines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The DELETE emptied the log that the control port serves, but the file still holds both lines.
  EXPECT_EQ(fileLines, lines);

  const int status = stop();
  // False if the signal itself had killed the child, so this shows that the program handles
  // SIGTERM and exits by its own path.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Both checks happen when the override is posted: first an error that is not an object, then a
// missing path.
TEST_F(ProgramTest, ControlPortRejectsMalformedOverrides) {
  EXPECT_EQ(
      curl("-o /dev/null -w '%{http_code}' -X POST --data '{\"error\": 3}' " + control("/overrides?path=/api/v3/ping")),
      "400");
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -X POST --data '{}' " + control("/overrides")), "400");
}

TEST_F(ProgramTest, ControlPortPatchesTheConfiguration) {
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -X PUT --data '{\"config\": {\"faq_link\": \"x\"}}' " +
                 control("/configuration")),
            "204");
  // An array is no patch and is refused; the read below shows that the first patch is still in
  // force.
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -X PUT --data '[1]' " + control("/configuration")), "400");
  const ordered_json params = withCommonFields({{"active", true}, {"token", ""}});
  const ordered_json answer = ordered_json::parse(curl(https(signedTarget("/light/dispatch/v2?cmd=const", params))));
  EXPECT_EQ(answer["data"]["const"]["kv"]["faq_link"], "x");

  // A stored variant by name, with or without a patch of its own.
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -X PUT --data '' " + control("/configuration?variant=home_notice")),
            "204");
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -X PUT --data '' " + control("/configuration?variant=nothing")),
            "404");
  const ordered_json noticed = ordered_json::parse(curl(https(signedTarget("/light/dispatch/v2?cmd=const", params))));
  EXPECT_EQ(noticed["data"]["const"]["kv"]["home_popup_link"], "https://www.example.org/maintenance");
  // The variant was laid over the earlier patch and the unknown one changed nothing, so both
  // values show together.
  EXPECT_EQ(noticed["data"]["const"]["kv"]["faq_link"], "x");
}

TEST_F(ProgramTest, ControlPortSetsThePlanEnd) {
  const auto post = [this](const std::string& path) {
    return curl("-o /dev/null -w '%{http_code}' -X POST --data '' " + control(path));
  };
  const auto end = [this] {
    return ordered_json::parse(curl(control("/ledger")))["users"][0]["plan"]["end"].get<std::string>();
  };
  const std::string before = end();
  // The count is 604800 + 18000 = 622800 seconds. It replaces the end and is not added to it: the
  // new end is earlier than the old one although the count is positive.
  EXPECT_EQ(post("/plans/end?uid=1001&seconds=" + std::to_string(7 * 86400 + 5 * 3600)), "204");
  const std::string soon = end();
  // The ends are compared as text, which follows time only while dates are written at fixed width
  // from the largest unit down.
  EXPECT_LT(soon, before);
  EXPECT_EQ(post("/plans/end?uid=1001&seconds=-60"), "204");
  EXPECT_LT(end(), soon);
  // Letters after the digits make the request malformed, 400, while a sound number for an unknown
  // user gives 404.
  EXPECT_EQ(post("/plans/end?uid=1001&seconds=7d"), "400");
  EXPECT_EQ(post("/plans/end?uid=4040&seconds=1"), "404");
}

TEST_F(ProgramTest, ControlPortSetsAgentsAndPointsAndListsCards) {
  const auto post = [this](const std::string& path) {
    return curl("-o /dev/null -w '%{http_code}' -X POST --data '' " + control(path));
  };
  EXPECT_EQ(post("/agents/state?uid=1001&state=active"), "204");
  EXPECT_EQ(post("/points?uid=1001&points=600"), "204");
  EXPECT_EQ(post("/points?uid=1001&points=many"), "400");
  EXPECT_EQ(post("/agents/state?uid=4040&state=active"), "404");
  const ordered_json ledger = ordered_json::parse(curl(control("/ledger")));
  // The refused "many" came after the accepted 600 and left the score alone.
  EXPECT_EQ(ledger["users"][0]["score"], 6000) << "600 points at ten to a point";
  EXPECT_EQ(ledger["users"][0]["agent"]["status"], "active");
  EXPECT_FALSE(ledger["users"][0]["agent"]["activated_at"].get<std::string>().empty());
  const ordered_json cards = ordered_json::parse(curl(control("/cards")));
  ASSERT_TRUE(cards.is_array());
  EXPECT_EQ(cards.back()["number"], "GIFT-0001");
}

TEST(ProgramArguments, RefusesNonLoopbackAndUnknownFlags) {
  const std::string program = BACKEND_PROGRAM;
  // Certificates are passed in the first two runs so that the refusal for missing ones, tested
  // last, cannot come before the one under test. The 2>&1 brings error output into the text that
  // is searched.
  const std::string certs = " --cert " + testCerts().cert().string() + " --key " + testCerts().key().string();
  EXPECT_NE(run(program + certs + " --bind 0.0.0.0 2>&1").find("not a loopback address"), std::string::npos);
  EXPECT_NE(run(program + certs + " --colour blue 2>&1").find("unknown flag --colour"), std::string::npos);
  EXPECT_NE(run(program + " 2>&1").find("--cert and --key are required"), std::string::npos);
}

}  // namespace
}  // namespace backend::test
