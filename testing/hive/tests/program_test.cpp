// The program `hive` as tests and the demo run it: flags, the ready line, the
// control socket, the log file, and SIGTERM.
#include <cstring>
#include <fstream>

#include <fcntl.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hive/event_log.h"
#include "test_support.h"

namespace hive {
namespace {

using namespace hive::test;

// The program with its standard output on a pipe; killed if a test forgets it.
class hive_process {
 public:
  // Forks and runs the program with its output on the pipe. Both pipe ends are close-on-exec, so
  // the program keeps just the copy made as its standard output. With the parent's write end
  // closed too, reading reaches end of file once the program has ended.
  explicit hive_process(const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv{const_cast<char*>(HIVE_PROGRAM)};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(HIVE_PROGRAM, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~hive_process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // The next line of standard output; empty when none came within 5 s.
  std::string line() {
    // Read byte by byte so that nothing after the newline is lost to the next call. The 5 s limit
    // starts anew for each byte, and a timeout or end of file returns the text so far.
    std::string text;
    char c;
    while (text.empty() || text.back() != '\n') {
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 5000) <= 0 || ::read(out_, &c, 1) != 1) return text;
      text += c;
    }
    text.pop_back();
    return text;
  }

  // Exit status after SIGTERM; -1 when it did not end within 5 s.
  int terminate() {
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the id may go to another process; -1 keeps the destructor from killing that
        // one.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  // Blocks with no time limit, so it suits runs that end by themselves; -1 means a signal ended
  // the program.
  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Sends the command, shuts the sending side so that the server sees the end of the input, then
// collects the reply until the server closes. The reply is empty when the connection fails.
std::string control(const std::string& path, const std::string& command) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is left alone, so the path stays terminated even
  // when cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, command.data(), command.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(program, serves_until_sigterm_with_faults_switched_through_the_control_socket) {
  temp_dir dir;
  tcp_echo echo;
  std::string socket_path = dir.file("control");
  hive_process hive({"--name", server_name, "--cert", certs().cert, "--key", certs().key, "--listen", "127.0.0.1:0",
                     "--log", dir.file("log.jsonl"), "--control", socket_path, "--ready-file", dir.file("ready.json"),
                     "--refuse"});
  // The ready line has to come first: the ready file is read right after it and must be complete
  // by then.
  std::string ready = hive.line();
  ASSERT_TRUE(ready.starts_with("hive ready tls=")) << ready;
  json written = json::parse(read_file(dir.file("ready.json")));
  auto port = written["tls_port"].get<std::uint16_t>();
  EXPECT_EQ(ready, "hive ready tls=" + std::to_string(port) + " dns=" + std::to_string(port));

  // The program was started with --refuse, so handshakes fail until the control socket switches it
  // off.
  tls_client refused(port);
  EXPECT_FALSE(refused.handshake());
  EXPECT_EQ(control(socket_path, "refuse off\n"), "ok\n");
  EXPECT_EQ(control(socket_path, "close-after 4\nstall maybe\n"), "ok\nerror: stall needs on or off\n");

  tls_client client(port);
  ASSERT_TRUE(client.handshake());
  client.write(
      "GET /api/net/tcp/v2 HTTP/1.1\r\nHost: hive.test\r\nQz-Token: very-secret-value\r\nQz-Remote: 127.0.0.1:" +
      std::to_string(echo.port()) + "\r\n\r\n");
  // The echo would send back all 8 bytes; with close-after at 4 the client gets the first 4 and
  // then the end.
  client.write("abcdefgh");
  EXPECT_EQ(client.read_all(), "abcd");

  EXPECT_EQ(hive.terminate(), 0);
  // Still readable after the exit, because the pipe keeps what was written while this side is
  // open.
  EXPECT_EQ(hive.line(), "hive stopped");
  EXPECT_FALSE(std::filesystem::exists(socket_path));
  std::string log = read_file(dir.file("log.jsonl"));
  EXPECT_NE(log.find("\"Qz-Token\":\"[redacted]\""), std::string::npos) << log;
  EXPECT_EQ(log.find("very-secret-value"), std::string::npos);
}

// Two exit codes are told apart: 1 for a full set of flags with a name that does not go with the
// certificate, 2 for flags left out.
TEST(program, reports_what_keeps_it_from_starting) {
  temp_dir dir;
  hive_process wrong_name(
      {"--name", "other.test", "--cert", certs().cert, "--key", certs().key, "--listen", "127.0.0.1:0"});
  EXPECT_EQ(wrong_name.wait_exit(), 1);
  hive_process missing({"--name", server_name});
  EXPECT_EQ(missing.wait_exit(), 2);
}

}  // namespace
}  // namespace hive
