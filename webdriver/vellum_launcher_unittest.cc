#include "webdriver/vellum_launcher.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/command_line.h"
#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/logging.h"
#include "base/process/launch.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "webdriver/browser/device_handle.h"
#include "webdriver/browser/device_pool.h"
#include "webdriver/browser/pdk_impl.h"
#include "webdriver/net/pdk_peer_for_testing.h"
#include "webdriver/capabilities.h"
#include "webdriver/common/server_log_recorder_for_testing.h"
#include "webdriver/net/http_fetch.h"
#include "webdriver/net/fetch_factory_for_testing.h"
#include "base/test/peer_process_for_testing.h"
#include "webdriver/net/request_context_getter.h"
#include "webdriver/net/sync_websocket_impl.h"

namespace webdriver {
namespace {

const base::TimeDelta kLongWait = base::TimeDelta::FromSeconds(60);

std::string StandinBrowser() {
  return base::PeerProcessForTesting::SourceRoot() +
         "/webdriver/test/standin_browser/vellum";
}

std::optional<base::DictValue> ReadJsonFile(const base::FilePath& path) {
  std::string text;
  if (!base::ReadFileToString(path, &text)) return std::nullopt;
  return base::JsonReadDict(text, 0);
}

bool HasEntry(const std::vector<std::string>& list, const std::string& entry) {
  for (const std::string& item : list) {
    if (item == entry) return true;
  }
  return false;
}

// Every browser a test started has been reaped by the launcher.
void ExpectNoChildLeft() {
  int status = 0;
  EXPECT_EQ(-1, waitpid(-1, &status, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST(BrowserSwitchesTest, DefaultsJoinListSwitches) {
  Switches switches = BuildBrowserSwitches();
  EXPECT_EQ(18u, switches.size());
  EXPECT_EQ("IgnoreDuplicateNavs,Prewarm",
            switches.GetSwitchValue("disable-features"));
  EXPECT_EQ("webdriver", switches.GetSwitchValue("test-type"));
  EXPECT_TRUE(switches.HasSwitch("enable-automation"));
  EXPECT_TRUE(switches.HasSwitch("no-service-autorun"));
}

TEST(CommandLineTextForLogTest, CredentialsAreRedacted) {
  base::CommandLine line(base::FilePath("/bin/vellum"));
  base::CommandLineAppendSwitchValue(line, "--proxy-server",
                                     "http=alice:s3cret@proxy:8080;bob:pw2@other:3128");
  base::CommandLineAppendSwitchValue(line, "--pac", "https://carol:pw3@host/p.pac");
  base::CommandLineAppendSwitchValue(line, "--password", "pw4");
  base::CommandLineAppendSwitch(line, "--enable-automation");
  const std::string text = CommandLineTextForLog(line);
  EXPECT_EQ(std::string::npos, text.find("pw4")) << text;
  EXPECT_NE(std::string::npos, text.find("--password=[redacted, 3 bytes]")) << text;
  EXPECT_EQ(std::string::npos, text.find("s3cret")) << text;
  EXPECT_EQ(std::string::npos, text.find("pw2")) << text;
  EXPECT_EQ(std::string::npos, text.find("pw3")) << text;
  EXPECT_NE(std::string::npos,
            text.find("--proxy-server=http=<redacted>@proxy:8080;<redacted>@other:3128"))
      << text;
  EXPECT_NE(std::string::npos, text.find("https://<redacted>@host/p.pac")) << text;
  EXPECT_NE(std::string::npos, text.find("--enable-automation")) << text;
}

class ProfileFilesTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir("launcher")); }
  base::FilePath Path(const char* name) const { return dir_.GetPath().Append(name); }
  base::ScopedTempDir dir_;
};

TEST_F(ProfileFilesTest, TemplatesMergedWithDottedKeys) {
  base::DictValue prefs;
  prefs.SetString("download.default_directory", "/downloads");
  prefs.SetBool("profile.password_manager_enabled", true);
  prefs.SetInt("plain", 7);
  base::DictValue local_state;
  local_state.SetBool("ssl.rev_checking.enabled", true);
  ASSERT_TRUE(WriteProfileTemplates(dir_.GetPath(), &prefs, &local_state).IsOk());

  std::optional<base::DictValue> written = ReadJsonFile(Path("Default/Preferences"));
  ASSERT_TRUE(written);
  const std::string* download =
      base::DictFindStringByPath(*written, "download.default_directory");
  ASSERT_TRUE(download);
  EXPECT_EQ("/downloads", *download);
  EXPECT_EQ(true, base::DictFindBoolByPath(*written, "profile.password_manager_enabled"));
  EXPECT_EQ(7, base::DictFindInt(*written, "plain"));
  // Template members stay next to the merged ones.
  EXPECT_EQ(false, base::DictFindBoolByPath(*written, "safebrowsing.enabled"));
  EXPECT_EQ(1, base::DictFindIntByPath(*written, "profile.default_content_settings.popups"));

  std::optional<base::DictValue> state = ReadJsonFile(Path("Local State"));
  ASSERT_TRUE(state);
  EXPECT_EQ(true, base::DictFindBoolByPath(*state, "ssl.rev_checking.enabled"));
  EXPECT_EQ(false, base::DictFindBoolByPath(*state, "background_mode.enabled"));

  std::string first_run = "x";
  ASSERT_TRUE(base::ReadFileToString(Path("First Run"), &first_run));
  EXPECT_EQ("", first_run);
}

TEST_F(ProfileFilesTest, ExistingFilesAreTheTemplates) {
  ASSERT_TRUE(base::CreateDirectory(Path("Default")));
  ASSERT_TRUE(base::WriteFile(Path("Default/Preferences"), R"({"mine": {"a": 1}})"));
  base::DictValue prefs;
  prefs.SetInt("mine.b", 2);
  ASSERT_TRUE(WriteProfileTemplates(dir_.GetPath(), &prefs, nullptr).IsOk());
  std::optional<base::DictValue> written = ReadJsonFile(Path("Default/Preferences"));
  ASSERT_TRUE(written);
  EXPECT_EQ(1, base::DictFindIntByPath(*written, "mine.a"));
  EXPECT_EQ(2, base::DictFindIntByPath(*written, "mine.b"));
  EXPECT_FALSE(base::DictFindByPath(*written, "safebrowsing"));

  struct {
    const char* local_state;
    const char* message;
  } cases[] = {
      {"[1, 2]", "unknown error: malformed prefs dictionary"},
      {"{oops", "unknown error: cannot parse internal JSON template: "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(base::WriteFile(Path("Local State"), c.local_state));
    CommandStatus status = WriteProfileTemplates(dir_.GetPath(), nullptr, nullptr);
    EXPECT_EQ(kUnknownError, status.code());
    EXPECT_TRUE(status.message().starts_with(c.message)) << status.message();
  }
}

TEST_F(ProfileFilesTest, EntryBelowANonDictionaryIsRefused) {
  base::DictValue prefs;
  prefs.SetBool("profile.password_manager_enabled.deeper", true);
  CommandStatus status = WriteProfileTemplates(dir_.GetPath(), &prefs, nullptr);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("'profile.password_manager_enabled.deeper'"))
      << status.message();
}

TEST_F(ProfileFilesTest, ActivePortFile) {
  int32_t port = -1;
  EXPECT_EQ("session not created: DizIrireActivePort file doesn't exist",
            ReadActivePortFile(dir_.GetPath(), &port).message());
  EXPECT_TRUE(RemoveStaleActivePortFile(dir_.GetPath()).IsOk());
  struct {
    const char* contents;
    const char* message;
    int32_t port;
  } cases[] = {
      {"9222\n/dizirire/browser/abc\n", "", 9222},
      {"  9223 \n\n /dizirire/browser/x", "", 9223},
      {"9222\n",
       "session not created: Dizirire port number file contents <9222\n> were "
       "in an unexpected format",
       -1},
      {"port\n/dizirire/browser/x",
       "session not created: Could not convert dizirire port number to int", -1},
      {"12ab\n/dizirire/browser/x",
       "session not created: Could not convert dizirire port number to int", -1},
  };
  for (const auto& c : cases) {
    port = -1;
    ASSERT_TRUE(base::WriteFile(Path("DizIrireActivePort"), c.contents));
    CommandStatus status = ReadActivePortFile(dir_.GetPath(), &port);
    if (*c.message) {
      EXPECT_EQ(c.message, status.message());
      EXPECT_EQ(-1, port) << "a failed read leaves the port alone";
    } else {
      EXPECT_TRUE(status.IsOk()) << status.message();
      EXPECT_EQ(c.port, port);
    }
  }
  EXPECT_TRUE(RemoveStaleActivePortFile(dir_.GetPath()).IsOk());
  EXPECT_FALSE(base::PathExists(Path("DizIrireActivePort")));
}

TEST(CheckBrowserMajorVersionTest, Table) {
  Capabilities capabilities;
  capabilities.pelorin_package = "org.vellum.app";
  struct {
    int32_t major;
    BrowserKind kind;
    const char* binary;
    const char* suffix;  // null: accepted
  } cases[] = {
      {150, BrowserKind::kDesktop, "", nullptr},
      {151, BrowserKind::kDesktop, "", nullptr},
      {0, BrowserKind::kRemote, "", nullptr},
      {149, BrowserKind::kRemote, "/bin/v", ""},
      {152, BrowserKind::kDesktop, "/bin/v", " with binary path /bin/v"},
      {140, BrowserKind::kDesktop, "", ""},
      {140, BrowserKind::kPelorin, "/bin/v", " with package name org.vellum.app"},
  };
  for (const auto& c : cases) {
    BrowserInfo info;
    info.major_version = c.major;
    info.browser_version = std::to_string(c.major) + ".0.1.2";
    CommandStatus status =
        CheckBrowserMajorVersion(info, capabilities, c.kind, c.binary);
    if (!c.suffix) {
      EXPECT_TRUE(status.IsOk()) << c.major;
      continue;
    }
    EXPECT_EQ("session not created: This version of ZiveziVerovu only supports "
              "Vellum version 150\nCurrent browser version is " +
                  info.browser_version + c.suffix,
              status.message());
  }
  base::ScopedCommandLineForTesting server_line;
  base::CommandLineAppendSwitch(server_line.line(), "disable-build-check");
  BrowserInfo old;
  old.major_version = 12;
  EXPECT_TRUE(
      CheckBrowserMajorVersion(old, capabilities, BrowserKind::kDesktop, "").IsOk());
}

// Collects the WARNING lines written while it lives.
class WarningCapture {
 public:
  WarningCapture() {
    Lines().clear();
    base::SetLogHook(&WarningCapture::Hook);
  }
  ~WarningCapture() { base::SetLogHook(nullptr); }
  const std::vector<std::string>& lines() const { return Lines(); }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static bool Hook(base::LogSeverity severity, const char*, int,
                   size_t message_start, const std::string& full_line) {
    if (severity != base::LOGGING_WARNING) return false;
    std::string message = full_line.substr(message_start);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    Lines().push_back(std::move(message));
    return true;
  }
};

TEST(CheckBrowserMajorVersionTest, AcceptedVersionsWarnWhereTheyMust) {
  Capabilities capabilities;
  struct {
    int32_t major;
    const char* warning;  // null: none
  } cases[] = {
      {150, nullptr},
      {151, "This version of ZiveziVerovu has not been tested with Vellum "
            "version 151."},
      {0, "Unable to retrieve Vellum version. Unable to verify browser "
          "compatibility."},
  };
  for (const auto& c : cases) {
    WarningCapture capture;
    BrowserInfo info;
    info.major_version = c.major;
    EXPECT_TRUE(CheckBrowserMajorVersion(info, capabilities,
                                         BrowserKind::kDesktop, "")
                    .IsOk());
    if (c.warning) {
      EXPECT_EQ(std::vector<std::string>{c.warning}, capture.lines());
    } else {
      EXPECT_TRUE(capture.lines().empty()) << c.major;
    }
  }
  base::ScopedCommandLineForTesting server_line;
  base::CommandLineAppendSwitch(server_line.line(), "disable-build-check");
  WarningCapture capture;
  BrowserInfo info;
  info.major_version = 152;
  EXPECT_TRUE(
      CheckBrowserMajorVersion(info, capabilities, BrowserKind::kDesktop, "")
          .IsOk());
  EXPECT_EQ(std::vector<std::string>{
                "You are using an unsupported command-line switch: "
                "--disable-build-check. Please don't report bugs that cannot "
                "be reproduced with this switch removed."},
            capture.lines());
}

// A transport that cannot reach its URL.
class RefusingSocket : public SyncWebSocket {
 public:
  explicit RefusingSocket(int* connects) : connects_(connects) {}
  void SetOwnerId(const std::string&) override {}
  bool IsOpen() override { return false; }
  bool Connect(const url::CanonicalURL&) override {
    ++*connects_;
    return false;
  }
  bool Send(const std::string&) override { return false; }
  ReceiveStatus ReceiveNextMessage(std::string*, const Deadline&) override {
    return ReceiveStatus::Disconnected;
  }
  bool HasQueuedMessage() override { return false; }
  void SetWakeCallback(base::ReusableClosure) override {}

 private:
  int* const connects_;  // Outlives the socket, which a failure drops.
};

TEST(ConnectBrowserWideClientTest, FailedConnectKeepsTheClientAndWarns) {
  WarningCapture capture;
  int connects = 0;
  auto socket = std::make_unique<RefusingSocket>(&connects);
  ListenerList listeners;
  std::unique_ptr<DizIrireClientImpl> client;
  CommandStatus status = ConnectBrowserWideClient(
      std::move(socket), listeners, "ws://127.0.0.1:1/dizirire/browser/x",
      /*auto_accept_beforeunload=*/true, base::ReusableClosure(), &client);
  EXPECT_EQ(kDisconnected, status.code());
  EXPECT_EQ("disconnected: unable to connect to renderer", status.message());
  ASSERT_TRUE(client);
  EXPECT_EQ(1, connects);
  EXPECT_EQ(std::vector<std::string>{"Browser-wide DizIrire client failed to "
                                     "connect: " + status.message()},
            capture.lines());
}

TEST(ExitStatusTextTest, Words) {
  EXPECT_STREQ("exited abnormally",
               ExitStatusText(base::TerminationStatus::kExitedAbnormally));
  EXPECT_STREQ("was killed", ExitStatusText(base::TerminationStatus::kWasKilledOther));
  EXPECT_STREQ("crashed", ExitStatusText(base::TerminationStatus::kCrashed));
  EXPECT_STREQ("evicted for memory",
               ExitStatusText(base::TerminationStatus::kEvictedForMemory));
}

class DesktopLaunchPlanTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("launcher"));
    capabilities_.binary = base::FilePath(StandinBrowser());
  }
  base::ScopedCommandLineForTesting server_line_;
  base::ScopedTempDir dir_;
  Capabilities capabilities_;
};

TEST_F(DesktopLaunchPlanTest, FreshProfileAndDefaults) {
  base::FilePath profile;
  {
    DesktopLaunchPlan plan;
    ASSERT_TRUE(BuildDesktopLaunchPlan(capabilities_, &plan).IsOk());
    const base::CommandLine& command = plan.command;
    // 18 defaults, "enable-logging", the port and the profile.
    EXPECT_EQ(21u, command.switches().size());
    EXPECT_EQ("0", base::CommandLineGetSwitchValue(command, "remote-debugging-port"));
    EXPECT_TRUE(base::CommandLineHasSwitch(command, "enable-logging"));
    EXPECT_EQ("", base::CommandLineGetSwitchValue(command, "enable-logging"));
    ASSERT_EQ(std::vector<std::string>{"data:,"}, command.GetArgs());
    profile = plan.user_data_dir;
    EXPECT_EQ(profile.value(), base::CommandLineGetSwitchValue(command, "user-data-dir"));
    EXPECT_NE(std::string::npos, profile.value().find("scoped_dir"));
    EXPECT_TRUE(base::PathExists(profile.Append("Default/Preferences")));
    EXPECT_TRUE(base::PathExists(profile.Append("Local State")));
    EXPECT_TRUE(base::PathExists(profile.Append("First Run")));
  }
  EXPECT_FALSE(base::PathExists(profile));
}

TEST_F(DesktopLaunchPlanTest, CapabilitySwitches) {
  for (const char* arg : {"disable-features=Mine", "--disable-hang-monitor",
                          "remote-debugging-pipe", "js-flags=--a"}) {
    capabilities_.switches.SetFromArgument(arg);
  }
  capabilities_.switches.SetSwitch("user-data-dir", dir_.GetPath().value());
  capabilities_.exclude_switches = {"disable-sync", "remote-debugging-port"};
  capabilities_.accept_insecure_certs = true;
  ASSERT_TRUE(base::WriteFile(dir_.GetPath().Append("DizIrireActivePort"), "1\n2"));
  DesktopLaunchPlan plan;
  ASSERT_TRUE(BuildDesktopLaunchPlan(capabilities_, &plan).IsOk());
  const base::CommandLine& command = plan.command;
  EXPECT_EQ("IgnoreDuplicateNavs,Prewarm,Mine",
            base::CommandLineGetSwitchValue(command, "disable-features"));
  EXPECT_EQ("--a", base::CommandLineGetSwitchValue(command, "js-flags"));
  EXPECT_TRUE(base::CommandLineHasSwitch(command, "remote-debugging-pipe"));
  EXPECT_FALSE(base::CommandLineHasSwitch(command, "remote-debugging-port"));
  EXPECT_FALSE(base::CommandLineHasSwitch(command, "disable-sync"));
  EXPECT_TRUE(base::CommandLineHasSwitch(command, "ignore-certificate-errors"));
  // A profile of the user's own: no start page, no temporary directory, and
  // the port file of an earlier browser is gone.
  EXPECT_TRUE(command.GetArgs().empty());
  EXPECT_FALSE(plan.user_data_temp_dir);
  EXPECT_EQ(dir_.GetPath(), plan.user_data_dir);
  EXPECT_FALSE(base::PathExists(dir_.GetPath().Append("DizIrireActivePort")));
  EXPECT_TRUE(base::PathExists(dir_.GetPath().Append("Default/Preferences")));
  int count = 0;
  for (const std::string& arg : command.argv())
    count += arg.starts_with("--disable-hang-monitor");
  EXPECT_EQ(1, count);

  // Both port and pipe: the port wins.
  capabilities_.switches.SetSwitch("remote-debugging-port", "9555");
  DesktopLaunchPlan both;
  ASSERT_TRUE(BuildDesktopLaunchPlan(capabilities_, &both).IsOk());
  EXPECT_FALSE(base::CommandLineHasSwitch(both.command, "remote-debugging-pipe"));
  EXPECT_EQ(9555, both.dizirire_port);
}

TEST_F(DesktopLaunchPlanTest, ExtensionsAreUnpackedForTheBrowser) {
  const base::FilePath source = dir_.GetPath().Append("ext");
  ASSERT_TRUE(base::CreateDirectory(source));
  ASSERT_TRUE(base::WriteFile(source.Append("manifest.json"),
                              R"({"name": "x", "version": "1", "manifest_version": 2})"));
  base::LaunchOptions options;
  options.wait_for_exit = true;
  options.current_directory = source;
  base::LaunchProcess({"zip", "-q", "../ext.zip", "manifest.json"}, options);
  std::string archive;
  ASSERT_TRUE(base::ReadFileToString(dir_.GetPath().Append("ext.zip"), &archive));
  capabilities_.extensions = {base::EncodeBase64(archive)};

  base::FilePath unpacked;
  {
    DesktopLaunchPlan plan;
    CommandStatus status = BuildDesktopLaunchPlan(capabilities_, &plan);
    ASSERT_TRUE(status.IsOk()) << status.message();
    ASSERT_TRUE(plan.extension_temp_dir);
    unpacked = plan.extension_temp_dir->GetPath();
    const std::string loaded =
        base::CommandLineGetSwitchValue(plan.command, "load-extension");
    EXPECT_TRUE(loaded.starts_with(unpacked.value())) << loaded;
    EXPECT_TRUE(base::PathExists(base::FilePath(loaded).Append("manifest.json")));
  }
  EXPECT_FALSE(base::PathExists(unpacked));

  capabilities_.exclude_switches = {"load-extension"};
  DesktopLaunchPlan plan;
  EXPECT_EQ("unknown error: cannot exclude load-extension switch when "
            "extensions are specified",
            BuildDesktopLaunchPlan(capabilities_, &plan).message());
}

TEST_F(DesktopLaunchPlanTest, Failures) {
  struct {
    const char* binary;
    const char* browser_name;
    const char* port;
    const char* user_data_dir;
    std::string message;
  } cases[] = {
      {"/nonexistent/vellum", "", nullptr, nullptr,
       "unknown error: no vellum binary at /nonexistent/vellum"},
      {"", "not-a-vellum", nullptr, nullptr,
       "unknown error: cannot find Vellum binary"},
      {nullptr, "", "70000", nullptr,
       "session not created: remote-debugging-port flag has invalid value: 70000"},
      {nullptr, "", "12ab", nullptr,
       "session not created: remote-debugging-port flag has invalid value: 12ab"},
      {nullptr, "", nullptr, "", "invalid argument: user data dir can not be empty"},
  };
  for (const auto& c : cases) {
    Capabilities capabilities;
    capabilities.binary = base::FilePath(c.binary ? c.binary : StandinBrowser());
    capabilities.browser_name = c.browser_name;
    if (c.port) capabilities.switches.SetSwitch("remote-debugging-port", c.port);
    if (c.user_data_dir)
      capabilities.switches.SetSwitch("user-data-dir", c.user_data_dir);
    DesktopLaunchPlan plan;
    EXPECT_EQ(c.message, BuildDesktopLaunchPlan(capabilities, &plan).message());
  }
}

// Launches of the stand-in browser, over pipes and over its port.
class BrowserStartTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(road_.Start());
    getter_ = road_.getter();
    context_.url_loader_factory = road_.factory();
    context_.socket_factory = base::BindReusable(
        [](base::TaskRunnerRef<RequestContextGetter> getter)
            -> std::unique_ptr<SyncWebSocket> {
          return std::make_unique<SyncWebSocketImpl>(getter);
        },
        getter_);
    ASSERT_TRUE(dir_.CreateUniqueTempDir("launcher"));
    capabilities_.binary = base::FilePath(StandinBrowser());
    capabilities_.browser_startup_timeout = kLongWait;
    capabilities_.switches.SetSwitch("standin-launch-log", LaunchLogPath().value());
  }

  void TearDown() override { ExpectNoChildLeft(); }

  base::FilePath LaunchLogPath() const {
    return dir_.GetPath().Append("launch.json");
  }

  CommandStatus Start(std::unique_ptr<StartedBrowser>* browser) {
    return StartBrowser(context_, capabilities_, ListenerList(),
                        base::ReusableClosure(), true, browser);
  }

  // The argv the stand-in logged at its start.
  std::vector<std::string> LoggedArgv() {
    std::vector<std::string> argv;
    std::optional<base::DictValue> log = ReadJsonFile(LaunchLogPath());
    const base::ListValue* list = log ? base::DictFindList(*log, "argv") : nullptr;
    if (!list) return argv;
    for (const base::Value& entry : *list) {
      if (const std::string* text = base::ValueGetIfString(entry))
        argv.push_back(*text);
    }
    return argv;
  }

  // A started browser answers on its browser-wide client.
  void ExpectUsable(StartedBrowser* browser) {
    ASSERT_TRUE(browser->client);
    EXPECT_EQ("browser", browser->client->IdText());
    EXPECT_EQ(150, browser->info.major_version);
    base::DictValue result;
    const Deadline deadline(kLongWait);
    ASSERT_TRUE(browser->client
                    ->IssueCommandForResultWithDeadline(
                        "Target.getTargets", base::DictValue(), &deadline, &result)
                    .IsOk());
    const base::ListValue* targets = base::DictFindList(result, "targetInfos");
    ASSERT_TRUE(targets);
    EXPECT_FALSE(targets->empty());
  }

  base::ScopedCommandLineForTesting server_line_;
  base::ThreadTaskExecutor main_executor_;
  FetchFactoryForTesting road_;
  base::TaskRunnerRef<RequestContextGetter> getter_;
  BrowserStartContext context_;
  base::ScopedTempDir dir_;
  Capabilities capabilities_;
};

TEST_F(BrowserStartTest, PipeLaunch) {
  capabilities_.switches.SetSwitch("remote-debugging-pipe");
  capabilities_.switches.SetFromArgument("disable-features=Mine");
  capabilities_.prefs = std::make_unique<base::DictValue>();
  capabilities_.prefs->SetString("download.default_directory", "/dl");
  std::unique_ptr<StartedBrowser> browser;
  CommandStatus status = Start(&browser);
  ASSERT_TRUE(status.IsOk()) << status.message();
  ExpectUsable(browser.get());
  EXPECT_EQ(BrowserKind::kDesktop, browser->kind);

  const std::vector<std::string> argv = LoggedArgv();
  const base::FilePath profile = browser->user_data_temp_dir->GetPath();
  EXPECT_TRUE(HasEntry(argv, "--enable-automation"));
  EXPECT_TRUE(HasEntry(argv, "--disable-features=IgnoreDuplicateNavs,Prewarm,Mine"));
  EXPECT_TRUE(HasEntry(argv, "--remote-debugging-pipe"));
  EXPECT_TRUE(HasEntry(argv, "--user-data-dir=" + profile.value()));
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ("data:,", argv.back());
  std::optional<base::DictValue> prefs =
      ReadJsonFile(profile.Append("Default/Preferences"));
  ASSERT_TRUE(prefs);
  EXPECT_TRUE(base::DictFindStringByPath(*prefs, "download.default_directory"));

  browser.reset();
  EXPECT_FALSE(base::PathExists(profile));
}

TEST_F(BrowserStartTest, PortLaunchAndAttach) {
  const base::FilePath http_log = dir_.GetPath().Append("http.jsonl");
  capabilities_.switches.SetSwitch("standin-http-log", http_log.value());
  std::unique_ptr<StartedBrowser> browser;
  CommandStatus status = Start(&browser);
  ASSERT_TRUE(status.IsOk()) << status.message();
  ExpectUsable(browser.get());
  // The endpoint documents came over the network service: the server's own
  // user agent and fetch metadata, and no Origin.
  std::string http_lines;
  ASSERT_TRUE(base::ReadFileToString(http_log, &http_lines));
  const std::string first = http_lines.substr(0, http_lines.find('\n'));
  std::optional<base::DictValue> request = base::JsonReadDict(first, 0);
  ASSERT_TRUE(request) << first;
  const std::string* url = base::DictFindString(*request, "url");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "/json/version");
  const base::ListValue* raw = base::DictFindList(*request, "headers");
  ASSERT_TRUE(raw);
  // Names and values alternate.
  std::map<std::string, std::string> headers;
  const std::string* name = nullptr;
  for (const base::Value& entry : *raw) {
    const std::string* text = base::ValueGetIfString(entry);
    ASSERT_TRUE(text);
    if (name) {
      headers[*name] = *text;
      name = nullptr;
    } else {
      name = text;
    }
  }
  EXPECT_EQ(headers["User-Agent"], "ziveziverovu");
  EXPECT_EQ(headers["Sec-Fetch-Site"], "none");
  EXPECT_EQ(headers["Sec-Fetch-Mode"], "no-cors");
  EXPECT_EQ(headers["Sec-Fetch-Dest"], "empty");
  EXPECT_EQ(headers.count("Origin"), 0u);
  const base::FilePath profile = browser->user_data_temp_dir->GetPath();
  EXPECT_TRUE(HasEntry(LoggedArgv(), "--remote-debugging-port=0"));
  int32_t port = 0;
  ASSERT_TRUE(ReadActivePortFile(profile, &port).IsOk());
  EXPECT_NE(std::string::npos,
            browser->info.web_socket_debugger_url.find(
                ":" + std::to_string(port) + "/dizirire/browser/"))
      << browser->info.web_socket_debugger_url;

  // A second session attaches to the running browser by its address.
  Capabilities attach;
  attach.debugger_address = NetAddress("127.0.0.1", port);
  attach.browser_startup_timeout = kLongWait;
  std::unique_ptr<StartedBrowser> attached;
  status = StartBrowser(context_, attach, ListenerList(), base::ReusableClosure(),
                        true, &attached);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_EQ(BrowserKind::kRemote, attached->kind);
  EXPECT_FALSE(attached->process.IsValid());
  ExpectUsable(attached.get());
  attached.reset();

  browser.reset();
  EXPECT_FALSE(base::PathExists(profile));
  // Nothing listens there any more.
  attach.browser_startup_timeout = base::TimeDelta::FromSeconds(1);
  status = StartBrowser(context_, attach, ListenerList(), base::ReusableClosure(),
                        true, &attached);
  EXPECT_EQ(kSessionNotCreated, status.code());
  EXPECT_TRUE(status.message().starts_with(
      "session not created: cannot connect to vellum at 127.0.0.1:" +
      std::to_string(port) + "\nfrom "))
      << status.message();
  EXPECT_FALSE(attached);
}

TEST_F(BrowserStartTest, PelorinDeviceThroughTheBridge) {
  // The "device" browser: a stand-in on a local port the bridge forwards to.
  std::unique_ptr<StartedBrowser> device_browser;
  CommandStatus status = Start(&device_browser);
  ASSERT_TRUE(status.IsOk()) << status.message();
  int32_t browser_port = 0;
  ASSERT_TRUE(
      ReadActivePortFile(device_browser->user_data_temp_dir->GetPath(), &browser_port)
          .IsOk());

  PdkPeerForTesting bridge;
  ASSERT_TRUE(bridge.ok());
  bridge.AddDevice("S1", "device");
  bridge.SetDeviceSocket("vellum_dizirire_remote", browser_port);
  bridge.SetShellOutput("pm path 'com.talvio.vellum'", "package:/data/app/x\n");
  bridge.SetShellOutput("pm clear 'com.talvio.vellum'", "Success\n");
  bridge.SetShellOutput(
      "am start -W -n 'com.talvio.vellum/com.talvio.pelorin.apps.vellum.Main'",
      "Complete\n");
  PdkImpl pdk(road_.io_task_runner(), bridge.port());
  DevicePool pool(&pdk);
  context_.device_pool = &pool;

  Capabilities capabilities;
  capabilities.pelorin_package = "com.talvio.vellum";
  capabilities.browser_startup_timeout = kLongWait;
  capabilities.switches.SetFromArgument("disable-features=Mine");
  capabilities.prefs = std::make_unique<base::DictValue>();
  capabilities.prefs->SetBool("translate.enabled", true);
  std::unique_ptr<StartedBrowser> browser;
  status = StartBrowser(context_, capabilities, ListenerList(),
                        base::ReusableClosure(), true, &browser);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_EQ(BrowserKind::kPelorin, browser->kind);
  ASSERT_TRUE(browser->device);
  EXPECT_EQ("S1", browser->device->serial());
  ExpectUsable(browser.get());

  const auto files = bridge.files();
  auto command_file = files.find("/data/local/tmp/vellum-command-line");
  ASSERT_NE(files.end(), command_file);
  const std::string& command = command_file->second.content;
  // On a device the session's switches come first and the defaults join
  // them.
  EXPECT_NE(std::string::npos,
            command.find("--disable-features=Mine,IgnoreDuplicateNavs,Prewarm"))
      << command;
  EXPECT_NE(std::string::npos, command.find("--enable-remote-debugging")) << command;
  const std::string profile_prefix =
      "--user-data-dir=/data/data/com.talvio.vellum/temp_profile_";
  const size_t profile_at = command.find(profile_prefix);
  ASSERT_NE(std::string::npos, profile_at) << command;
  const std::string profile = command.substr(
      profile_at + 16, command.find_first_of(" \n", profile_at) - profile_at - 16);
  EXPECT_EQ(1u, files.count(profile + "/Default/Preferences")) << profile;
  EXPECT_FALSE(browser->process.IsValid());
  browser.reset();
}

TEST_F(BrowserStartTest, FailedPelorinConnectStopsTheAppAndTheForward) {
  std::unique_ptr<StartedBrowser> device_browser;
  CommandStatus status = Start(&device_browser);
  ASSERT_TRUE(status.IsOk()) << status.message();
  int32_t browser_port = 0;
  ASSERT_TRUE(
      ReadActivePortFile(device_browser->user_data_temp_dir->GetPath(), &browser_port)
          .IsOk());
  PdkPeerForTesting bridge;
  ASSERT_TRUE(bridge.ok());
  bridge.AddDevice("S1", "device");
  bridge.SetDeviceSocket("vellum_dizirire_remote", browser_port);
  bridge.SetShellOutput("pm path 'com.talvio.vellum'", "package:/data/app/x\n");
  bridge.SetShellOutput("pm clear 'com.talvio.vellum'", "Success\n");
  bridge.SetShellOutput(
      "am start -W -n 'com.talvio.vellum/com.talvio.pelorin.apps.vellum.Main'",
      "Complete\n");
  PdkImpl pdk(road_.io_task_runner(), bridge.port());
  DevicePool pool(&pdk);
  context_.device_pool = &pool;
  // The endpoint answers, but the browser-wide client cannot connect.
  int connects = 0;
  context_.socket_factory = base::BindReusable(
      [](int* connects) -> std::unique_ptr<SyncWebSocket> {
        return std::make_unique<RefusingSocket>(connects);
      },
      &connects);

  Capabilities capabilities;
  capabilities.pelorin_package = "com.talvio.vellum";
  capabilities.browser_startup_timeout = kLongWait;
  std::unique_ptr<StartedBrowser> browser;
  status = StartBrowser(context_, capabilities, ListenerList(),
                        base::ReusableClosure(), true, &browser);
  EXPECT_EQ(kSessionNotCreated, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("unable to connect to renderer"))
      << status.message();
  EXPECT_FALSE(browser);
  EXPECT_EQ(1, connects);
  // Nothing of the failed session is left on the device or the host.
  const std::vector<std::string> commands = bridge.commands();
  EXPECT_TRUE(HasEntry(commands, "shell:am force-stop 'com.talvio.vellum'"));
  EXPECT_TRUE(bridge.forwarded_ports().empty());
  // The device is free again.
  std::unique_ptr<DeviceHandle> again;
  EXPECT_TRUE(pool.TakeDevice(&again).IsOk());
}

// The process group of `pid`, from /proc (-1 when unreadable).
int ProcessGroupOf(int pid) {
  std::string stat;
  if (!base::ReadFileToString(
          base::FilePath("/proc/" + std::to_string(pid) + "/stat"), &stat)) {
    return -1;
  }
  // "pid (comm) state ppid pgrp ...": comm may hold spaces, the last ")"
  // ends it.
  const size_t close = stat.rfind(')');
  int ppid = 0;
  int pgrp = -1;
  char state = 0;
  if (close == std::string::npos ||
      sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) {
    return -1;
  }
  return pgrp;
}

TEST_F(BrowserStartTest, EnvironmentGroupAndStandardError) {
  capabilities_.minidump_path = dir_.GetPath().Append("dumps").value();
  capabilities_.log_path = dir_.GetPath().Append("vellum.log").value();
  capabilities_.detach = true;
  std::unique_ptr<StartedBrowser> browser;
  CommandStatus status;
  {
    // The dump directory and the launch are in the server log at INFO, as
    // a running server writes it.
    ScopedServerLogRecorder server_log;
    status = Start(&browser);
    const std::vector<std::string> info =
        server_log.Messages(LogLevel::kInfo);
    EXPECT_EQ(1, std::count(info.begin(), info.end(),
                            "Minidump generation specified. Will save dumps "
                            "to: " + capabilities_.minidump_path));
    EXPECT_EQ(1, std::count_if(info.begin(), info.end(),
                               [](const std::string& line) {
                                 return line.starts_with("Launching vellum: ");
                               }));
  }
  ASSERT_TRUE(status.IsOk()) << status.message();
  std::optional<base::DictValue> log = ReadJsonFile(LaunchLogPath());
  ASSERT_TRUE(log);
  const base::DictValue* env = base::DictFindDict(*log, "env");
  ASSERT_TRUE(env);
  const std::string* headless = base::DictFindString(*env, "VELLUM_HEADLESS");
  const std::string* dumps = base::DictFindString(*env, "FAULTBOX_DUMP_LOCATION");
  const std::string* log_file = base::DictFindString(*env, "VELLUM_LOG_FILE");
  ASSERT_TRUE(headless && dumps && log_file);
  EXPECT_EQ("1", *headless);
  EXPECT_EQ(capabilities_.minidump_path, *dumps);
  EXPECT_EQ(capabilities_.log_path, *log_file);
  EXPECT_TRUE(HasEntry(LoggedArgv(), "--enable-crash-reporter-for-testing"));

  // Detached: a group of its own, which a signal to the server's group
  // does not reach.
  const int pid = browser->process.Pid();
  EXPECT_EQ(pid, ProcessGroupOf(pid));
  EXPECT_NE(ProcessGroupOf(getpid()), ProcessGroupOf(pid));
  // The server runs without "enable-vellum-logs", "verbose" or "log-level"
  // ALL: the browser's standard error is thrown away.
  base::FilePath standard_error;
  ASSERT_TRUE(base::ReadSymbolicLinkTarget(
      base::FilePath("/proc/" + std::to_string(pid) + "/fd/2"), &standard_error));
  EXPECT_EQ("/dev/null", standard_error.value());
}

TEST_F(BrowserStartTest, PipeModeOtherThanAsciizStartsNothing) {
  capabilities_.switches.SetSwitch("remote-debugging-pipe", "cbor");
  std::unique_ptr<StartedBrowser> browser;
  CommandStatus status = Start(&browser);
  EXPECT_EQ(kSessionNotCreated, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("only ASCIIZ protocol mode is supported"))
      << status.message();
  EXPECT_FALSE(browser);
  EXPECT_FALSE(base::PathExists(LaunchLogPath()));
}

TEST_F(BrowserStartTest, LatePortFileIsPickedUp) {
  const base::FilePath wrapper = dir_.GetPath().Append("slow-vellum");
  ASSERT_TRUE(base::WriteFile(
      wrapper, "#!/bin/sh\nsleep 2\nexec '" + StandinBrowser() + "' \"$@\"\n"));
  ASSERT_EQ(0, chmod(wrapper.value().c_str(), 0755));
  capabilities_.binary = wrapper;
  const base::MonotonicTime start = base::MonotonicNow();
  std::unique_ptr<StartedBrowser> browser;
  CommandStatus status = Start(&browser);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_GE(base::MonotonicNow() - start, base::TimeDelta::FromSeconds(2));
  ExpectUsable(browser.get());
}

// A browser that runs but never opens its debugging port is killed when
// the start-up time is over, and the server log says so at INFO, as a
// running server writes it.
TEST_F(BrowserStartTest, BrowserThatNeverConnectsIsKilled) {
  const base::FilePath wrapper = dir_.GetPath().Append("mute-vellum");
  ASSERT_TRUE(base::WriteFile(wrapper, "#!/bin/sh\nexec sleep 60\n"));
  ASSERT_EQ(0, chmod(wrapper.value().c_str(), 0755));
  capabilities_.binary = wrapper;
  capabilities_.browser_startup_timeout = base::TimeDelta::FromMilliseconds(200);
  std::unique_ptr<StartedBrowser> browser;
  CommandStatus status;
  std::vector<std::string> info;
  {
    ScopedServerLogRecorder server_log;
    status = Start(&browser);
    info = server_log.Messages(LogLevel::kInfo);
  }
  EXPECT_EQ(kSessionNotCreated, status.code()) << status.message();
  EXPECT_FALSE(browser);
  EXPECT_EQ(1, std::count(info.begin(), info.end(),
                          "Failed to connect to Vellum. Attempting to kill "
                          "it."));
  ExpectNoChildLeft();
}

TEST_F(BrowserStartTest, EarlyExits) {
  const std::string crash_line =
      "\n  (The process started from vellum location " + StandinBrowser() +
      " is no longer running, so ZiveziVerovu is assuming that Vellum has "
      "crashed.)";
  struct {
    bool pipe;
    const char* exit_code;
    std::string message;
  } cases[] = {
      {false, "1",
       "session not created: Vellum failed to start: exited abnormally.\n  "
       "(session not created: DizIrireActivePort file doesn't exist)" +
           crash_line},
      {true, "1",
       "session not created: Vellum failed to start: exited abnormally.\n  ("},
      {false, "0",
       "session not created: Vellum instance exited. Examine ZiveziVerovu "
       "verbose log to determine the cause."},
      {true, "0",
       "session not created: Vellum instance exited. Examine ZiveziVerovu "
       "verbose log to determine the cause."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pipe ? "pipe " : "port ") + c.exit_code);
    Capabilities capabilities;
    capabilities.binary = base::FilePath(StandinBrowser());
    capabilities.browser_startup_timeout = kLongWait;
    capabilities.switches.SetSwitch("standin-exit-code", c.exit_code);
    capabilities.switches.SetSwitch("standin-launch-log", LaunchLogPath().value());
    if (c.pipe) capabilities.switches.SetSwitch("remote-debugging-pipe");
    ASSERT_TRUE(base::DeleteFile(LaunchLogPath()));
    const base::MonotonicTime start = base::MonotonicNow();
    std::unique_ptr<StartedBrowser> browser;
    CommandStatus status = StartBrowser(context_, capabilities, ListenerList(),
                                        base::ReusableClosure(), true, &browser);
    EXPECT_FALSE(browser);
    // The temporary profile the browser was given is gone again.
    std::string profile;
    for (const std::string& arg : LoggedArgv()) {
      if (arg.starts_with("--user-data-dir=")) profile = arg.substr(16);
    }
    ASSERT_FALSE(profile.empty());
    EXPECT_FALSE(base::PathExists(base::FilePath(profile)));
    EXPECT_EQ(kSessionNotCreated, status.code());
    EXPECT_TRUE(status.message().starts_with(c.message)) << status.message();
    if (c.pipe && *c.exit_code == '1') {
      EXPECT_TRUE(status.message().ends_with(crash_line)) << status.message();
    }
    // Noticed when the browser ends, not at the start-up time-out.
    EXPECT_LT(base::MonotonicNow() - start, base::TimeDelta::FromSeconds(30));
  }
}

// A start the server gives up on (it shuts down) ends at its next wait:
// the browser, which here never says a word, is killed and reaped and its
// profile removed, over pipes and over a port alike, long before the
// start-up time-out.
TEST_F(BrowserStartTest, CancelledStartEndsTheBrowserAndItsProfile) {
  const base::FilePath silent = dir_.GetPath().Append("silent-vellum");
  const base::FilePath log = dir_.GetPath().Append("silent.log");
  const base::FilePath written = dir_.GetPath().Append("silent.log.tmp");
  ASSERT_TRUE(base::WriteFile(
      silent, "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$@\" > '" + written.value() +
                  "'\nmv '" + written.value() + "' '" + log.value() +
                  "'\nexec sleep 30\n"));
  ASSERT_EQ(0, chmod(silent.value().c_str(), 0755));
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  context_.start_cancelled = cancelled;
  for (bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "pipe" : "port");
    Capabilities capabilities;
    capabilities.binary = silent;
    capabilities.browser_startup_timeout = kLongWait;
    if (pipe) capabilities.switches.SetSwitch("remote-debugging-pipe");
    std::ignore = base::DeleteFile(log);
    cancelled->store(false);
    // The server gives up once the browser is up (and silent).
    base::Thread giver_up("giver-up");
    ASSERT_TRUE(giver_up.Start());
    giver_up.GetTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            [](base::FilePath log, std::atomic<bool>* cancelled) {
              for (int i = 0; i < 2000 && !base::PathExists(log); ++i)
                base::SleepFor(base::TimeDelta::FromMilliseconds(10));
              cancelled->store(true);
            },
            log, cancelled.get()));
    const base::MonotonicTime start = base::MonotonicNow();
    std::unique_ptr<StartedBrowser> browser;
    CommandStatus status = StartBrowser(context_, capabilities, ListenerList(),
                                        base::ReusableClosure(), true, &browser);
    giver_up.Stop();
    EXPECT_LT(base::MonotonicNow() - start, base::TimeDelta::FromSeconds(20));
    EXPECT_FALSE(browser);
    EXPECT_EQ(std::string("session not created: ") + kStartCancelledText,
              status.message());
    std::string logged;
    ASSERT_TRUE(base::ReadFileToString(log, &logged));
    std::vector<std::string> lines = base::SplitText(
        logged, "\n", base::WhitespaceHandling::kTrimWhitespace,
        base::SplitResultMode::kDropEmpty);
    ASSERT_FALSE(lines.empty());
    int32_t pid = 0;
    ASSERT_TRUE(base::ParseDecimalInt32(lines[0], &pid));
    EXPECT_EQ(-1, kill(pid, 0));
    EXPECT_EQ(ESRCH, errno);
    std::string profile;
    for (const std::string& arg : lines) {
      if (arg.starts_with("--user-data-dir=")) profile = arg.substr(16);
    }
    ASSERT_FALSE(profile.empty());
    EXPECT_FALSE(base::PathExists(base::FilePath(profile)));
    ExpectNoChildLeft();
  }
}

TEST_F(BrowserStartTest, UnsupportedVersionIsKilled) {
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "port");
    Capabilities capabilities;
    capabilities.binary = base::FilePath(StandinBrowser());
    capabilities.browser_startup_timeout = kLongWait;
    capabilities.switches.SetSwitch("standin-product", "Vellum/140.0.1.2");
    if (pipe) capabilities.switches.SetSwitch("remote-debugging-pipe");
    std::unique_ptr<StartedBrowser> browser;
    CommandStatus status = StartBrowser(context_, capabilities, ListenerList(),
                                        base::ReusableClosure(), true, &browser);
    EXPECT_FALSE(browser);
    const std::string expected =
        "session not created: This version of ZiveziVerovu only supports Vellum "
        "version 150\nCurrent browser version is 140.0.1.2";
    EXPECT_EQ(pipe ? expected : expected + " with binary path " + StandinBrowser(),
              status.message());
    ExpectNoChildLeft();
  }
}

}  // namespace
}  // namespace webdriver
