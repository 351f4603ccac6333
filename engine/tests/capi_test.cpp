// The C interface as a host sees it: libcore.so loaded by path with dlopen.
// The library keeps process-wide state, so the cases of one process run in
// order in one test; other processes (the signature probe) are spawned.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "tls_peer.h"

namespace {

constexpr const char* security_version_key = "9d04b7a1c58e2f6b3a90d7c41e8b5f2a";
constexpr const char* device_signature_key = "5f8c1a7d2b94e06c3f71a8d5b20e9c4d";

// Opens the library and looks up its entry points by name. The header supplies only the function
// types: decltype does not evaluate its operand, so the test program needs no link to these
// functions. There is no dlclose, because the direct loop's thread keeps running code of the
// library after the test body ends.
struct core_library {
  core_library()
  {
    handle = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // Leaves every pointer null when loading fails; the test asserts on handle first, so that
    // dlerror() is the message shown.
    if (!handle)
      return;
    version = get<decltype(&TunnelVersion)>("TunnelVersion");
    init = get<decltype(&TunnelInit)>("TunnelInit");
    option = get<decltype(&TunnelOption)>("TunnelOption");
    property = get<decltype(&TunnelProperty)>("TunnelProperty");
    status = get<decltype(&GetSystemStatus)>("GetSystemStatus");
    input = get<decltype(&TunnelInputAsync)>("TunnelInputAsync");
    input_complete = get<decltype(&TunnelInputAsyncComplete)>("TunnelInputAsyncComplete");
    direct_loop = get<decltype(&TunnelDirectLoop)>("TunnelDirectLoop");
  }

  template <class F>
  F get(const char* name)
  {
    // dlsym gives null for a name that is not exported, which the test checks for all members
    // before it calls one.
    return reinterpret_cast<F>(dlsym(handle, name));
  }

  void* handle = nullptr;
  decltype(&TunnelVersion) version = nullptr;
  decltype(&TunnelInit) init = nullptr;
  decltype(&TunnelOption) option = nullptr;
  decltype(&TunnelProperty) property = nullptr;
  decltype(&GetSystemStatus) status = nullptr;
  decltype(&TunnelInputAsync) input = nullptr;
  decltype(&TunnelInputAsyncComplete) input_complete = nullptr;
  decltype(&TunnelDirectLoop) direct_loop = nullptr;
};

// The packets the engine hands to the host in direct mode.
struct output_log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> packets;

  // Waits until a packet satisfies `want`, at most `limit`.
  template <class F>
  bool wait_for(F want, std::chrono::milliseconds limit)
  {
    // The predicate runs with the mutex held and looks at the whole list each time, so a packet
    // logged before the wait began still counts. The result is false only if no packet matches by
    // the time limit.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      for (const std::string& p : packets)
        if (want(p))
          return true;
      return false;
    });
  }
};

output_log& output()
{
  // Allocated once and never destroyed: the engine's detached loop thread can still call on_output
  // while the process runs its static destructors.
  static output_log& log = *new output_log;
  return log;
}

void on_output(const void* packet, int length)
{
  // Runs on the engine's loop thread. The bytes are copied, so the log does not depend on how long
  // the engine keeps its buffer.
  std::lock_guard lock(output().mutex);
  output().packets.emplace_back(static_cast<const char*>(packet), static_cast<size_t>(length));
  output().changed.notify_all();
}

// The Internet checksum: big-endian 16-bit words are added, an odd last byte counts as the high
// half of a word, carries are folded back in, and the complement is returned. The checksum field
// itself must be zero while summing. For the IP header in tcp_segment the words add up to 0xe243,
// so the result is 0x1dbc.
uint16_t checksum(const std::string& bytes, uint32_t sum = 0)
{
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    sum += static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) << 8 |
                                 static_cast<uint8_t>(bytes[i + 1]));
  if (bytes.size() % 2)
    sum += static_cast<uint32_t>(static_cast<uint8_t>(bytes.back()) << 8);
  // One fold can produce a new carry, hence a loop: 0x1ffff becomes 0x10000, then 0x0001.
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Overwrites two bytes in network order; the string must already reach to at + 1.
void put16(std::string& bytes, size_t at, uint16_t value)
{
  bytes[at] = static_cast<char>(value >> 8);
  bytes[at + 1] = static_cast<char>(value & 0xff);
}

void put32(std::string& bytes, size_t at, uint32_t value)
{
  put16(bytes, at, static_cast<uint16_t>(value >> 16));
  put16(bytes, at + 2, static_cast<uint16_t>(value & 0xffff));
}

constexpr uint8_t flag_syn = 0x02;
constexpr uint8_t flag_ack = 0x10;

// An IPv4 TCP segment without data from 10.0.0.2:40000 to 10.9.9.9:80,
// checksums included.
std::string tcp_segment(uint32_t seq, uint32_t ack, uint8_t flags)
{
  // The explicit length of 20 is needed because the literal contains zero bytes, at which a plain
  // C string would end. Bytes 10 and 11, the header checksum, start as zero.
  std::string ip(
      "\x45\x00\x00\x28\x00\x01\x40\x00\x40\x06\x00\x00"
      "\x0a\x00\x00\x02\x0a\x09\x09\x09",
      20);
  put16(ip, 10, checksum(ip));
  std::string tcp(
      "\x9c\x40\x00\x50\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x50\x00\xff\xff\x00\x00\x00\x00",
      20);
  put32(tcp, 4, seq);
  put32(tcp, 8, ack);
  tcp[13] = static_cast<char>(flags);
  // TCP's checksum also covers a pseudo header: both addresses (bytes 12 to 19 of the IP header),
  // a zero byte, protocol 6 and the TCP length, 0x0014 for 20 bytes. It is summed but not sent.
  const std::string pseudo = ip.substr(12, 8) + std::string("\x00\x06\x00\x14", 4);
  // Must come after the sequence numbers and flags are written, since the sum covers them.
  put16(tcp, 16, checksum(pseudo + tcp));
  return ip + tcp;
}

uint32_t be32(const std::string& bytes, size_t at)
{
  uint32_t value = 0;
  // The cast to uint8_t matters: a plain char of 0x80 or more could be sign-extended and overwrite
  // the higher bytes.
  for (size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The stack's answer to the SYN: a SYN-ACK from 10.9.9.9:80 to 10.0.0.2:40000.
bool is_syn_ack_to_the_syn(const std::string& p)
{
  // Rejects anything shorter than the two minimal headers, 20 + 20 bytes, before fields are read,
  // then anything but IPv4 carrying TCP.
  if (p.size() < 40 || static_cast<uint8_t>(p[0]) >> 4 != 4 || p[9] != 6)
    return false;
  // The low half of the first byte counts 32-bit words: 0x45 gives 5 * 4 = 20, the offset of the
  // TCP header.
  const size_t tcp = (static_cast<uint8_t>(p[0]) & 0x0f) * 4u;
  return p.compare(12, 8, std::string("\x0a\x09\x09\x09\x0a\x00\x00\x02", 8)) == 0 &&
         p.compare(tcp, 4, std::string("\x00\x50\x9c\x40", 4)) == 0 &&
         (static_cast<uint8_t>(p[tcp + 13]) & 0x12) == 0x12;
}

bool is_md5_hex(const std::string& text)
{
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(core_c_interface, init_once_options_properties_status_and_direct_mode_input)
{
  // The tunnel server: a TLS peer that keeps the head the engine sends.
  test_tls::pki keys("capi");
  ASSERT_TRUE(keys.ok);
  // OpenSSL's default certificate paths honour this variable, so the test's own authority is set
  // before the library is loaded and connects.
  setenv("SSL_CERT_FILE", keys.ca().c_str(), 1);
  std::string head;
  test_tls::server hive(keys, [&](test_tls::server& peer) {
    char buffer[4096];
    int n;
    // Searches all the text so far on each turn, because the blank line that ends the head may be
    // split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos && (n = peer.read(buffer, sizeof buffer)) > 0)
      head.append(buffer, static_cast<size_t>(n));
  });

  core_library core;
  ASSERT_NE(core.handle, nullptr) << dlerror();
  ASSERT_TRUE(core.version && core.init && core.option && core.property && core.status &&
              core.input && core.input_complete && core.direct_loop);

  EXPECT_STREQ(core.version(), "10.0.14");
  EXPECT_EQ(core.status(), 0);
  EXPECT_STREQ(core.property(security_version_key), "1526");
  EXPECT_STREQ(core.property(device_signature_key), "") << "no signature before TunnelInit";

  // Options before TunnelInit survive it (the head below carries them); a
  // pattern that does not compile and an unknown key are taken without harm.
  const std::string hive_port = std::to_string(hive.port);
  core.option("Hive", "hive.test");
  core.option("HiveIP", "127.0.0.1");
  core.option("HivePort", hive_port.c_str());
  core.option("Token", "token-before-init");
  core.option("UID", "uid-before-init");
  core.option("DomainRules", "(unclosed");
  core.option("NoSuchKey", "value");

  EXPECT_EQ(core.init("app", "Desk", "Brand", "Model", "12.1"), 0);
  // Copied into a string so that the check after the second TunnelInit compares with the text as
  // it was now.
  const std::string signature = core.property(device_signature_key);
  EXPECT_TRUE(is_md5_hex(signature)) << signature;
  EXPECT_EQ(core.init("app", "Other", "Other", "Other", "Other"), 1);
  EXPECT_EQ(core.property(device_signature_key), signature) << "the first call's texts stay";
  EXPECT_EQ(core.status(), 0);

  EXPECT_STREQ(core.property("9D04B7A1C58E2F6B3A90D7C41E8B5F2A"), "") << "keys compare exactly";
  EXPECT_STREQ(core.property("unknown"), "");
  EXPECT_STREQ(core.property(""), "");

  // Direct mode on a thread of the host's; the loop runs until the process
  // ends. A packet waits on the input list until the batch is closed.
  std::thread([direct_loop = core.direct_loop] { direct_loop(&on_output); }).detach();
  constexpr uint32_t isn = 1000;
  const std::string syn = tcp_segment(isn, 0, flag_syn);
  core.input(syn.data(), static_cast<int>(syn.size()));
  // The wait is meant to run out: 300 ms without an answer shows that the packet is still held
  // back.
  EXPECT_FALSE(output().wait_for(is_syn_ack_to_the_syn, std::chrono::milliseconds(300)))
      << "a packet was taken before TunnelInputAsyncComplete";
  core.input_complete();
  ASSERT_TRUE(output().wait_for(is_syn_ack_to_the_syn, std::chrono::seconds(10)))
      << "the stack did not answer the SYN";
  // The handshake's last step hands the connection to the relay.
  uint32_t their_isn = 0;
  {
    // The loop thread may append at any moment, so the list is read under its mutex. The sequence
    // number sits 4 bytes into the TCP header, at offset 24 behind a 20-byte IP header.
    std::lock_guard lock(output().mutex);
    for (const std::string& p : output().packets)
      if (is_syn_ack_to_the_syn(p))
        their_isn = be32(p, (static_cast<uint8_t>(p[0]) & 0x0f) * 4u + 4);
  }
  // A SYN uses up one sequence number on each side, so the handshake ends with 1001 as our number
  // and their initial number plus one as the acknowledgement.
  const std::string ack = tcp_segment(isn + 1, their_isn + 1, flag_ack);
  core.input(ack.data(), static_cast<int>(ack.size()));
  core.input_complete();

  // The flow goes through the tunnel server set before TunnelInit.
  hive.join();
  // `head` and the server's results are filled in by the peer, so they are examined only after the
  // join.
  EXPECT_TRUE(hive.handshake_ok);
  EXPECT_EQ(hive.sni, "hive.test");
  for (const char* line :
       {"GET /api/net/tcp/v2 HTTP/1.1\r\n", "Host: hive.test\r\n", "Qz-UID: uid-before-init\r\n",
        "Qz-Token: token-before-init\r\n", "Qz-Remote: 10.9.9.9:80\r\n"})
    EXPECT_NE(head.find(line), std::string::npos) << line << " not in:\n" << head;
}

// Runs the signature probe under the program name `name` and returns what
// it prints.
std::string signature_as(const std::string& name)
{
  // out[0] is the end read here, out[1] the end that becomes the probe's standard output.
  int out[2];
  if (pipe(out) != 0)
    return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string argv0 = name;
  std::string library = CORE_LIBRARY_PATH;
  // argv[0] carries the chosen name while posix_spawn gets the real path, so one binary can run
  // under different program names.
  char* argv[] = {argv0.data(), library.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, CORE_SIGNATURE_PROBE, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed first; otherwise the read loop would never
  // see the end of the output.
  close(out[1]);
  std::string text;
  char buffer[128];
  ssize_t n;
  // Reading to the end before waitpid keeps a probe with much output from blocking on a full pipe
  // while the parent waits for it.
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  // Tested only here so that a failed spawn also closes both pipe ends.
  if (spawned != 0)
    return "spawn failed";
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "probe failed";
  return text;
}

TEST(core_c_interface, signature_follows_the_program_name_ignoring_case)
{
  const std::string alpha = signature_as("probe-alpha");
  // The last character, the line end after the signature, is cut off before the check. An error
  // text such as "probe failed" does not pass it.
  ASSERT_TRUE(is_md5_hex(alpha.substr(0, alpha.size() - 1))) << alpha;
  EXPECT_EQ(signature_as("probe-alpha"), alpha) << "same texts, same name: same signature";
  EXPECT_EQ(signature_as("Probe-ALPHA"), alpha) << "the name's case is ignored";
  EXPECT_NE(signature_as("probe-beta"), alpha);
}

}  // namespace
