// The C interface as a host sees it: libcore.so loaded by path with dlopen.
// The library keeps process-wide state, so the cases of one process run in
// order in one test; other processes (the signature probe) are spawned.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core.h"

namespace {

constexpr const char* security_version_key = "9d04b7a1c58e2f6b3a90d7c41e8b5f2a";
constexpr const char* device_signature_key = "5f8c1a7d2b94e06c3f71a8d5b20e9c4d";

struct core_library {
  core_library()
  {
    handle = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
      return;
    version = get<decltype(&TunnelVersion)>("TunnelVersion");
    init = get<decltype(&TunnelInit)>("TunnelInit");
    option = get<decltype(&TunnelOption)>("TunnelOption");
    property = get<decltype(&TunnelProperty)>("TunnelProperty");
    status = get<decltype(&GetSystemStatus)>("GetSystemStatus");
    input = get<decltype(&TunnelInputAsync)>("TunnelInputAsync");
    input_complete = get<decltype(&TunnelInputAsyncComplete)>("TunnelInputAsyncComplete");
  }

  template <class F>
  F get(const char* name)
  {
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
};

bool is_md5_hex(const std::string& text)
{
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(core_c_interface, init_once_version_properties_and_status)
{
  core_library core;
  ASSERT_NE(core.handle, nullptr) << dlerror();
  ASSERT_TRUE(core.version && core.init && core.option && core.property && core.status &&
              core.input && core.input_complete);

  EXPECT_STREQ(core.version(), "10.0.14");
  EXPECT_EQ(core.status(), 0);
  EXPECT_STREQ(core.property(security_version_key), "1526");
  EXPECT_STREQ(core.property(device_signature_key), "") << "no signature before TunnelInit";

  // Options before TunnelInit survive it; a pattern that does not compile
  // and an unknown key are taken without harm.
  core.option("Hive", "hive.example");
  core.option("DomainRules", "(unclosed");
  core.option("NoSuchKey", "value");

  EXPECT_EQ(core.init("app", "Desk", "Brand", "Model", "12.1"), 0);
  const std::string signature = core.property(device_signature_key);
  EXPECT_TRUE(is_md5_hex(signature)) << signature;
  EXPECT_EQ(core.init("app", "Other", "Other", "Other", "Other"), 1);
  EXPECT_EQ(core.property(device_signature_key), signature) << "the first call's texts stay";
  EXPECT_EQ(core.status(), 0);

  EXPECT_STREQ(core.property("9D04B7A1C58E2F6B3A90D7C41E8B5F2A"), "") << "keys compare exactly";
  EXPECT_STREQ(core.property("unknown"), "");
  EXPECT_STREQ(core.property(""), "");

  // Packets wait on the input list; without a running loop nothing happens.
  const unsigned char packet[] = {0x45, 0, 0, 20};
  core.input(packet, sizeof packet);
  core.input_complete();
}

// Runs the signature probe under the program name `name` and returns what
// it prints.
std::string signature_as(const std::string& name)
{
  int out[2];
  if (pipe(out) != 0)
    return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string argv0 = name;
  std::string library = CORE_LIBRARY_PATH;
  char* argv[] = {argv0.data(), library.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, CORE_SIGNATURE_PROBE, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[128];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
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
  ASSERT_TRUE(is_md5_hex(alpha.substr(0, alpha.size() - 1))) << alpha;
  EXPECT_EQ(signature_as("probe-alpha"), alpha) << "same texts, same name: same signature";
  EXPECT_EQ(signature_as("Probe-ALPHA"), alpha) << "the name's case is ignored";
  EXPECT_NE(signature_as("probe-beta"), alpha);
}

}  // namespace
