#include "webdriver/browser/pdk_impl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json_reader.h"
#include "base/message_loop/message_pump.h"
#include "base/scoped_environment_variable_for_testing.h"
#include "base/threading/thread.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/device_pool.h"
#include "webdriver/net/pdk_peer_for_testing.h"

namespace webdriver {
namespace {

using RawReply = PdkPeerForTesting::RawReply;

// A loopback listener standing for a browser's debugging socket: answers
// each connection's first message with "echo:" + the message.
class EchoListener {
 public:
  EchoListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoListener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd entry = {fd_, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      char buffer[256];
      for (int tries = 0; tries < 200 && !stop_; ++tries) {
        pollfd in = {client, POLLIN, 0};
        if (poll(&in, 1, 50) <= 0) continue;
        ssize_t count = recv(client, buffer, sizeof(buffer), 0);
        if (count > 0) {
          std::string reply = "echo:" + std::string(buffer, count);
          send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        break;
      }
      close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends `message` to 127.0.0.1:port and returns the first answer (bounded).
std::string Exchange(int port, const std::string& message) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      send(fd, message.data(), message.size(), MSG_NOSIGNAL) > 0) {
    pollfd in = {fd, POLLIN, 0};
    char buffer[256];
    if (poll(&in, 1, 10000) > 0) {
      ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
      if (count > 0) answer.assign(buffer, count);
    }
  }
  close(fd);
  return answer;
}

class PdkImplTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok());
    ASSERT_TRUE(
        io_thread_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    pdk_ = std::make_unique<PdkImpl>(io_thread_.GetTaskRunner(), peer_.port());
  }

  bool Sent(const std::string& command) const {
    std::vector<std::string> commands = peer_.commands();
    return std::find(commands.begin(), commands.end(), command) !=
           commands.end();
  }

  PdkPeerForTesting peer_;
  base::Thread io_thread_{"pdk io"};
  std::unique_ptr<PdkImpl> pdk_;
};

TEST_F(PdkImplTest, ListDevicesPutsPreferredSerialFirst) {
  peer_.AddDevice("A", "device");
  peer_.AddDevice("B", "offline");
  peer_.AddDevice("C", "device");
  struct Case {
    const char* serial;  // PELORIN_SERIAL, null for unset
    std::vector<std::string> expected;
  } cases[] = {
      {"C", {"C", "A"}},
      {"Z", {"A", "C"}},
      {nullptr, {"A", "C"}},
  };
  for (const Case& c : cases) {
    base::ScopedEnvironmentVariable serial("PELORIN_SERIAL", c.serial);
    std::vector<std::string> devices;
    ASSERT_TRUE(pdk_->ListDevices(&devices).IsOk());
    EXPECT_EQ(c.expected, devices);
  }
}

TEST_F(PdkImplTest, ForwardedPortReachesDeviceSocket) {
  EchoListener browser;
  peer_.AddDevice("S1", "device");
  peer_.SetDeviceSocket("vellum_dizirire_remote", browser.port());
  int port = 0;
  CommandStatus status =
      pdk_->OpenPortForward("S1", "vellum_dizirire_remote", &port);
  ASSERT_TRUE(status.IsOk()) << status.message();
  ASSERT_NE(0, port);
  EXPECT_EQ("echo:hello", Exchange(port, "hello"));
  EXPECT_TRUE(pdk_->ClosePortForward("S1", port).IsOk());
  EXPECT_TRUE(peer_.forwarded_ports().empty());
}

TEST_F(PdkImplTest, ForwardReplyChecks) {
  struct Case {
    const char* reply;
    int requested;
    std::string error;  // "" for success
  } cases[] = {
      {"OKAYOKAY000545678", 0, ""},
      {"OKAYOKAY000545678", 45678, ""},
      {"OKAYOKAY000545678", 9222,
       "Failed to forward ports to device S1 with thespecified port: 9222."},
      {"OKAYOKAY0003abc", 0, "Failed to forward ports to device S1. No port "
                             "chosen: abc. Perhaps your pdk version"},
      {"FAIL0006denied", 0,
       "Failed to forward ports to device S1: . unknown error: The pdk "
       "command failed. Extra response: <denied>."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const std::string reply = c.reply;
    peer_.SetScript([reply](const std::string&) {
      return std::optional<RawReply>(RawReply{{reply}, false});
    });
    int port = c.requested;
    CommandStatus status = pdk_->OpenPortForward("S1", "sock", &port);
    if (c.error.empty()) {
      EXPECT_TRUE(status.IsOk()) << status.message();
      EXPECT_EQ(45678, port);
    } else {
      EXPECT_EQ(kUnknownError, status.code());
      EXPECT_NE(std::string::npos, status.message().find(c.error))
          << status.message();
    }
  }
}

TEST_F(PdkImplTest, CommandLineFileArrivesWhole) {
  peer_.AddDevice("S1", "device");
  const std::string args(70000 - 8, 'a');  // "vellum " + args + "\n"
  ASSERT_TRUE(
      pdk_->SetCommandLineFile("S1", "/data/local/tmp/vellum-command-line",
                               "vellum", args)
          .IsOk());
  auto files = peer_.files();
  ASSERT_EQ(1u, files.count("/data/local/tmp/vellum-command-line"));
  const std::string& content =
      files["/data/local/tmp/vellum-command-line"].content;
  EXPECT_EQ(70000u, content.size());
  EXPECT_TRUE(content == "vellum " + args + "\n");
}

TEST_F(PdkImplTest, ShellValuesAreQuotedAndSeparatorsRefused) {
  peer_.AddDevice("S1", "device");
  peer_.SetShellOutput("pm clear 'a'\\''b; reboot'", "Success\n");
  EXPECT_TRUE(pdk_->WipeAppData("S1", "a'b; reboot").IsOk());
  EXPECT_TRUE(Sent("shell:pm clear 'a'\\''b; reboot'"));

  const size_t before = peer_.commands().size();
  EXPECT_EQ(kUnknownError, pdk_->StopApp("S1", "a|shell:reboot").code());
  EXPECT_EQ(kUnknownError, pdk_->StopApp("S1|x", "pkg").code());
  int port = 0;
  EXPECT_EQ(kUnknownError, pdk_->OpenPortForward("S1", "s|x", &port).code());
  EXPECT_EQ(before, peer_.commands().size());
}

TEST_F(PdkImplTest, ReleaseNumberSelectsCommands) {
  peer_.AddDevice("S1", "device");
  peer_.SetShellOutput("am start -W -n 'p/.A'", "Status: ok\nComplete\n");
  peer_.SetShellOutput("pm path --user cur 'p'", "package:/data/app/p\n");
  peer_.SetShellOutput("pm path 'p'", "package:/data/app/p\n");
  struct Case {
    const char* release;
    bool grants;
    const char* pm_path;
  } cases[] = {
      {"13\n", true, "shell:pm path --user cur 'p'"},
      {" 12.1\n", false, "shell:pm path --user cur 'p'"},
      {"10\n", false, "shell:pm path 'p'"},
      {"", false, "shell:pm path 'p'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    peer_.SetShellOutput("getprop ro.build.version.release", c.release);
    const size_t before = peer_.commands().size();
    ASSERT_TRUE(pdk_->StartActivity("S1", "p", ".A").IsOk());
    ASSERT_TRUE(pdk_->FindInstalledPackage("S1", "p").IsOk());
    std::vector<std::string> commands = peer_.commands();
    commands.erase(commands.begin(), commands.begin() + before);
    const bool granted =
        std::find(commands.begin(), commands.end(),
                  "shell:pm grant 'p' pelorin.permission.POST_NOTIFICATIONS") !=
        commands.end();
    EXPECT_EQ(c.grants, granted);
    EXPECT_EQ(c.pm_path, commands.back());
  }
  peer_.SetShellOutput("am start -W -n 'q/.A'", "Error: no activity\n");
  CommandStatus status = pdk_->StartActivity("S1", "q", ".A");
  EXPECT_EQ("unknown error: Failed to start q on device S1: Error: no activity\n",
            status.message());
}

TEST_F(PdkImplTest, FindProcessIdAndSocket) {
  peer_.AddDevice("S1", "device");
  peer_.SetShellOutput(
      "ps && ps -A",
      "USER PID PPID VSZ RSS WCHAN com.app\n"                    // 7 fields
      "u0 1 2 3 4 5 6 S 7 8 com.app\n"                             // 11 fields
      "  u0_a1  4242  1 100 200 SyS_epoll 0 S com.app  \n"         // 9 fields
      "u0 x 1 2 3 4 5 S bad.app\n");
  int pid = 0;
  ASSERT_TRUE(pdk_->FindProcessId("S1", "com.app", &pid).IsOk());
  EXPECT_EQ(4242, pid);
  EXPECT_EQ("unknown error: Failed to get PID for the following process: bad.app",
            pdk_->FindProcessId("S1", "bad.app", &pid).message());
  EXPECT_EQ(kUnknownError, pdk_->FindProcessId("S1", "none", &pid).code());

  peer_.SetShellOutput(
      "grep -a '@webview_dizirire_remote_.*4242' /proc/net/unix",
      "0: 1 2 3 4 5 6\n"
      "00000000: 00000002 00000000 00010000 0001 01 1234 "
      "@webview_dizirire_remote_4242\n");
  std::string name;
  ASSERT_TRUE(
      pdk_->FindUnixSocket("S1", "@webview_dizirire_remote_.*4242", &name)
          .IsOk());
  EXPECT_EQ("@webview_dizirire_remote_4242", name);
}

TEST_F(PdkImplTest, PushPreferencesMergesDottedKeys) {
  peer_.AddDevice("S1", "device");
  base::DictValue custom;
  custom.SetBool("profile.password_manager_enabled", true);
  custom.SetInt("new.entry", 5);
  ASSERT_TRUE(
      pdk_->PushPreferences("S1", "/data/local/tmp/p dir/Preferences", &custom)
          .IsOk());
  auto files = peer_.files();
  ASSERT_EQ(1u, files.count("/data/local/tmp/p dir/Preferences"));
  std::optional<base::DictValue> written = base::JsonReadDict(
      files["/data/local/tmp/p dir/Preferences"].content, 0);
  ASSERT_TRUE(written);
  EXPECT_EQ(true, base::DictFindBoolByPath(*written,
                                            "profile.password_manager_enabled"));
  EXPECT_EQ(5, base::DictFindIntByPath(*written, "new.entry"));
  EXPECT_EQ(false, base::DictFindBoolByPath(*written, "translate.enabled"));
  EXPECT_TRUE(Sent("shell:chmod +w '/data/local/tmp/p dir'"));

  base::DictValue bad;
  bad.SetInt("background_mode.enabled.deeper", 1);
  EXPECT_EQ("unknown error: Invalid key - background_mode.enabled.deeper",
            pdk_->PushLocalState("S1", "/x/Local State", &bad).message());
  ASSERT_TRUE(pdk_->PushLocalState("S1", "/x/Local State", nullptr).IsOk());
  EXPECT_EQ("unknown error: Failed to get directory name from path: LocalState",
            pdk_->PushLocalState("S1", "LocalState", nullptr).message());
  EXPECT_EQ(1u, peer_.files().count("LocalState"));
}

TEST(PdkImplNoServerTest, RefusedConnectionNamesTheError) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  base::Thread io_thread("pdk io");
  ASSERT_TRUE(io_thread.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  PdkImpl pdk(io_thread.GetTaskRunner(), ntohs(address.sin_port));
  std::vector<std::string> devices;
  EXPECT_EQ(
      "unknown error: Failed to run pdk command with networking error: "
      "net::ERR_CONNECTION_REFUSED. Is the pdk server running? Extra "
      "response: <>.",
      pdk.ListDevices(&devices).message());
  close(fd);
}

class DevicePoolTest : public PdkImplTest {
 protected:
  void SetUp() override {
    PdkImplTest::SetUp();
    pool_ = std::make_unique<DevicePool>(pdk_.get());
  }
  std::unique_ptr<DevicePool> pool_;
};

TEST_F(DevicePoolTest, HandsOutEachDeviceOnce) {
  std::unique_ptr<DeviceHandle> none;
  EXPECT_EQ("unknown error: There are no devices online",
            pool_->TakeDevice(&none).message());
  peer_.AddDevice("A", "device");
  peer_.AddDevice("B", "device");
  base::ScopedEnvironmentVariable serial("PELORIN_SERIAL", "B");
  std::unique_ptr<DeviceHandle> first, second, third;
  ASSERT_TRUE(pool_->TakeDevice(&first).IsOk());
  EXPECT_EQ("B", first->serial());
  ASSERT_TRUE(pool_->TakeDevice(&second).IsOk());
  EXPECT_EQ("A", second->serial());
  EXPECT_EQ("unknown error: All devices are in use (2 online)",
            pool_->TakeDevice(&third).message());
  EXPECT_EQ("unknown error: Device A is already in use",
            pool_->TakeDeviceBySerial("A", &third).message());
  EXPECT_EQ("unknown error: Device Q is not online",
            pool_->TakeDeviceBySerial("Q", &third).message());
  second.reset();
  ASSERT_TRUE(pool_->TakeDeviceBySerial("A", &third).IsOk());
  EXPECT_EQ("A", third->serial());
}

TEST_F(DevicePoolTest, LaunchesForwardsAndCleansUp) {
  EchoListener browser;
  peer_.AddDevice("S1", "device");
  peer_.SetDeviceSocket("vellum_dizirire_remote", browser.port());
  peer_.SetShellOutput("pm path 'com.talvio.vellum'", "package:/data/app/x\n");
  peer_.SetShellOutput("pm clear 'com.talvio.vellum'", "Success\n");
  peer_.SetShellOutput(
      "am start -W -n 'com.talvio.vellum/com.talvio.pelorin.apps.vellum.Main'",
      "Complete\n");
  std::unique_ptr<DeviceHandle> device;
  ASSERT_TRUE(pool_->TakeDevice(&device).IsOk());
  base::DictValue prefs;
  prefs.SetBool("translate.enabled", true);
  int port = 0;
  CommandStatus status = device->LaunchApp(
      "com.talvio.vellum", "", "", "", "", "--flag", false, false, &port,
      "/data/local/tmp/prefs/Preferences", &prefs, "", nullptr);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_EQ("echo:ping", Exchange(port, "ping"));
  EXPECT_TRUE(Sent("shell:am set-debug-app --persistent 'com.talvio.vellum'"));
  auto files = peer_.files();
  EXPECT_EQ("vellum --flag\n",
            files["/data/local/tmp/vellum-command-line"].content);
  EXPECT_EQ(1u, files.count("/data/local/tmp/prefs/Preferences"));

  EXPECT_EQ(
      "unknown error: com.talvio.vellum was launched and has not been quit",
      device
          ->LaunchApp("com.talvio.vellum", "", "", "", "", "", false, false,
                      &port, "", nullptr, "", nullptr)
          .message());
  ASSERT_TRUE(device->CleanUp().IsOk());
  EXPECT_TRUE(Sent("shell:am force-stop 'com.talvio.vellum'"));
  EXPECT_TRUE(Sent("host-serial:S1:killforward:tcp:" + std::to_string(port)));
  EXPECT_TRUE(peer_.forwarded_ports().empty());
  EXPECT_EQ(0, device->forwarded_port());
}

TEST_F(DevicePoolTest, BadNamesRefusedBeforeAppDataIsWiped) {
  peer_.AddDevice("S1", "device");
  peer_.SetShellOutput("pm path 'com.talvio.vellum'", "package:/data/app/x\n");
  peer_.SetShellOutput("pm path 'org.some.webview.app'", "package:/x\n");
  std::unique_ptr<DeviceHandle> device;
  ASSERT_TRUE(pool_->TakeDevice(&device).IsOk());
  int port = 0;
  EXPECT_EQ(
      "unknown error: known package com.talvio.vellum does not accept "
      "activity/process",
      device
          ->LaunchApp("com.talvio.vellum", ".Other", "", "", "", "", false,
                      false, &port, "", nullptr, "", nullptr)
          .message());
  EXPECT_EQ("unknown error: WebView apps require activity name",
            device
                ->LaunchApp("org.some.webview.app", "", "", "", "", "", false,
                            false, &port, "", nullptr, "", nullptr)
                .message());
  for (const std::string& command : peer_.commands())
    EXPECT_EQ(std::string::npos, command.find("pm clear")) << command;
}

TEST_F(DevicePoolTest, RunningWebViewNeedsItsProcess) {
  peer_.AddDevice("S1", "device");
  peer_.SetShellOutput("pm path 'org.some.webview.app'", "package:/x\n");
  std::unique_ptr<DeviceHandle> device;
  ASSERT_TRUE(pool_->TakeDevice(&device).IsOk());
  int port = 0;
  EXPECT_EQ(
      "unknown error: Failed to get PID for the following process: "
      "org.some.webview.app\n  (process name must be specified if not equal "
      "to package name)",
      device
          ->LaunchApp("org.some.webview.app", "", "", "", "", "", true, false,
                      &port, "", nullptr, "", nullptr)
          .message());
  EXPECT_TRUE(device->active_package().empty());
}

}  // namespace
}  // namespace webdriver
