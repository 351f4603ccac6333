// The listening socket that the helper and the packet-tunnel extension
// share, with raw clients: what start does with what already lies at the
// socket path, the peer credentials from the kernel, the refusal frame, the
// accepted peer's frames both ways, a stop that ends a connection that is
// still reading, and the bound on the threads that serve peers.
#include "xpc/frame.h"
#include "xpc/socket_listener.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A connected raw client; reads time out after five seconds so that a test
// that goes wrong fails instead of hanging.
int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Every frame the peer sends until it closes the connection.
std::vector<Json> framesUntilClosed(int fd) {
  std::vector<Json> frames;
  xpc::FrameReader reader;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    reader.append(buffer, static_cast<std::size_t>(n));
    bool tooLong = false;
    while (auto text = reader.next(tooLong)) frames.push_back(Json::parse(*text, nullptr, false));
  }
  return frames;
}

class SocketListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("socket-listener-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "test.sock").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
};

TEST_F(SocketListenerTest, StartReplacesOnlyAStaleSocketAndLeavesTheSocketOpenToEveryone) {
  enum class Before { nothing, staleSocket, regularFile, longPath };
  struct Case {
    const char* name;
    Before before;
    // The error text after the path's place, or empty when start succeeds.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nothing at the path", Before::nothing, ""},
      {"a stale socket", Before::staleSocket, ""},
      {"a regular file", Before::regularFile, " exists and is not a socket"},
      {"a path too long", Before::longPath, "socket path too long: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = path_;
    fs::remove(path);
    if (c.before == Before::staleSocket) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(fd);  // the file stays, with nobody listening on it
    } else if (c.before == Before::regularFile) {
      std::ofstream(path) << "keep me";
    } else if (c.before == Before::longPath) {
      path = (dir_ / std::string(sizeof(sockaddr_un::sun_path), 'x')).string();
    }
    xpc::SocketListener listener(
        "test listener", path, 4, [](const xpc::PeerCredentials&) { return std::nullopt; },
        [](const std::shared_ptr<xpc::SocketLink>&) {});
    const std::optional<std::string> error = listener.start();
    if (!c.error.empty()) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->rfind("test listener: ", 0), 0u) << *error;
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
      if (c.before == Before::regularFile) {
        std::ifstream kept(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
      }
      continue;
    }
    ASSERT_EQ(error, std::nullopt);
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    const int client = connectTo(path);
    EXPECT_GE(client, 0);
    ::close(client);
    listener.stop();
    EXPECT_FALSE(fs::exists(path)) << "stop removes the socket file";
  }
}

TEST_F(SocketListenerTest, RefusedPeerGetsOneFrameAndAcceptedPeerIsServedWithItsKernelCredentials) {
  std::mutex mutex;
  std::vector<xpc::PeerCredentials> seen;
  std::vector<Json> received;
  bool refuse = true;
  std::promise<void> lastArrived;
  xpc::SocketListener listener(
      "test listener", path_, 4,
      [&](const xpc::PeerCredentials&) -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        if (refuse) return "not you";
        return std::nullopt;
      },
      [&](const std::shared_ptr<xpc::SocketLink>& link) {
        link->write(Json{{"hello", 1}});
        link->readFrames([&](const Json& frame) {
          std::lock_guard lock(mutex);
          received.push_back(frame);
          if (frame == Json{{"last", true}}) lastArrived.set_value();
        });
      });
  listener.setPeerObserver([&](const xpc::PeerCredentials& peer, const std::optional<std::string>&) {
    std::lock_guard lock(mutex);
    seen.push_back(peer);
  });
  ASSERT_EQ(listener.start(), std::nullopt);

  // A refused peer's frames are never read.
  const int refused = connectTo(path_);
  ASSERT_GE(refused, 0);
  const std::string ignored = xpc::encodeFrame(R"({"op":"ignored"})");
  // The listener may have refused and closed before the frame goes out; the
  // send then fails with EPIPE, and the refusal is still there to read.
  const ssize_t sent = ::send(refused, ignored.data(), ignored.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(sent == static_cast<ssize_t>(ignored.size()) || (sent < 0 && (errno == EPIPE || errno == ECONNRESET)))
      << "send: " << sent << " " << std::strerror(errno);
  EXPECT_EQ(framesUntilClosed(refused), (std::vector<Json>{Json{{"refused", "not you"}}}));
  ::close(refused);
  {
    std::lock_guard lock(mutex);
    refuse = false;
  }

  // The accepted peer keeps its connection open: only stop ends it.
  const int accepted = connectTo(path_);
  ASSERT_GE(accepted, 0);
  const std::string frames = xpc::encodeFrame("not json") + xpc::encodeFrame(R"({"last":true})");
  ASSERT_EQ(::send(accepted, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
  ASSERT_EQ(lastArrived.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  listener.stop();
  EXPECT_EQ(framesUntilClosed(accepted), (std::vector<Json>{Json{{"hello", 1}}}));
  ::close(accepted);

  std::lock_guard lock(mutex);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[0].is_discarded());
  EXPECT_EQ(received[1], (Json{{"last", true}}));
  ASSERT_EQ(seen.size(), 2u);
  for (const xpc::PeerCredentials& peer : seen) {
    EXPECT_EQ(peer.pid, ::getpid());
    EXPECT_EQ(peer.uid, ::getuid());
    EXPECT_EQ(peer.gid, ::getgid());
    EXPECT_EQ(peer.executable, fs::read_symlink("/proc/self/exe").string());
  }
}

// The threads of this process, from /proc.
std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Refused peers cost no thread, however many hold their connections open;
// accepted ones get a thread each up to the bound, and one past it is
// refused until a place is free.
TEST_F(SocketListenerTest, RefusedPeersCostNoThreadAndServedPeersAreBounded) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlim_t wanted = 2300;
  if (files.rlim_cur < wanted) {
    if (files.rlim_max < wanted) GTEST_SKIP() << "needs " << wanted << " descriptors";
    rlimit raised{wanted, files.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  std::atomic<bool> refuse{true};
  std::atomic<int> served{0};
  xpc::SocketListener listener(
      "test listener", path_, 64,
      [&](const xpc::PeerCredentials&) -> std::optional<std::string> {
        if (refuse) return "not you";
        return std::nullopt;
      },
      [&](const std::shared_ptr<xpc::SocketLink>& link) {
        ++served;
        link->write(Json{{"hello", 1}});
        link->readFrames([](const Json&) {});
      },
      2);
  ASSERT_EQ(listener.start(), std::nullopt);
  const std::size_t before = threadCount();

  std::vector<int> hostile;
  for (int i = 0; i < 2000; ++i) {
    const int fd = connectTo(path_);
    ASSERT_GE(fd, 0) << "connection " << i;
    hostile.push_back(fd);
  }
  // Each got its refusal, while every connection is still open.
  for (int fd : hostile) {
    char buffer[64];
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
  }
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(served, 0);

  refuse = false;
  auto firstFrame = [](int fd) {
    xpc::FrameReader reader;
    char buffer[256];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      reader.append(buffer, static_cast<std::size_t>(n));
      bool tooLong = false;
      if (auto text = reader.next(tooLong)) return Json::parse(*text, nullptr, false);
    }
    return Json();
  };
  const int first = connectTo(path_), second = connectTo(path_);
  EXPECT_EQ(firstFrame(first), (Json{{"hello", 1}}));
  EXPECT_EQ(firstFrame(second), (Json{{"hello", 1}}));
  EXPECT_EQ(listener.connectionCount(), 2u);
  const int third = connectTo(path_);
  EXPECT_EQ(framesUntilClosed(third), (std::vector<Json>{Json{{"refused", "too many connections (2)"}}}));
  ::close(third);
  EXPECT_EQ(threadCount(), before + 2);

  ::close(first);
  for (int i = 0; i < 500 && listener.connectionCount() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int fourth = connectTo(path_);
  EXPECT_EQ(firstFrame(fourth), (Json{{"hello", 1}})) << "a freed place serves the next peer";
  for (int fd : hostile) ::close(fd);
  ::close(second);
  ::close(fourth);
  listener.stop();
}

}  // namespace
