#include <memory>
#include <string>

#include "base/at_exit.h"
#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/json/json_reader.h"
#include "base/logging.h"
#include "base/vlog.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/protocol_log.h"
#include "webdriver/common/logging.h"
#include "webdriver/log_replay/channel_factory.h"
#include "webdriver/log_replay/dizirire_log_reader.h"
#include "webdriver/log_replay/dizirire_log_replay_socket.h"
#include "webdriver/log_replay/replay_http_client.h"
#include "webdriver/net/request_context_getter.h"
#include "webdriver/net/scripted_sync_websocket.h"

namespace webdriver {
namespace {

// A debug-level server log of a short session, in both timestamp forms,
// with the lines a replay must skip.
constexpr char kRecordedLog[] =
    "[1734567890.123][INFO]: Starting ZiveziVerovu on port 9515\n"
    "[1734567890.200][DEBUG]: DizIrire HTTP Request: http://localhost:9222/json/version\n"
    "[1734567890.201][DEBUG]: DizIrire HTTP Request failed\n"
    "[1734567890.250][DEBUG]: DizIrire HTTP Request: http://localhost:9222/json/version\n"
    "[1734567890.251][DEBUG]: DizIrire HTTP Response: {\n"
    "   \"Browser\": \"Vellum/131.0.6778.0\",\n"
    "   \"WebKit-Version\": \"537.36 (@1)\",\n"
    "   \"webSocketDebuggerUrl\": \"ws://localhost:9222/dizirire/browser/b\"\n"
    "}\n"
    "[1734567890.300][DEBUG]: DizIrire WebSocket Event: Target.targetCreated (session_id=) browser {\n"
    "   \"targetInfo\": {\n"
    "      \"title\": \"a } brace \\\" and quote\",\n"
    "      \"targetId\": \"T1\"\n"
    "   }\n"
    "}\n"
    "[1734567890.301][INFO]: DizIrire WebSocket Event: Not.debug (session_id=) browser {}\n"
    "[1734567890.302][DEBUG]: DizIrire WebSocket Oops: header that cannot be read\n"
    "[1734567890.310][DEBUG]: DizIrire WebSocket Command: Target.getTargets (id=1) (session_id=) browser {\n"
    "}\n"
    "[1734567890.320][DEBUG]: DizIrire WebSocket Response: Target.getTargets (id=1) (session_id=) browser {\n"
    "   \"targetInfos\": [ ]\n"
    "}\n"
    "[12-21-2026 10:00:00.123456][DEBUG]: DizIrire WebSocket Command: Runtime.evaluate (id=5) (session_id=S1) T1 {\n"
    "   \"expression\": \"1\"\n"
    "}\n"
    "[12-21-2026 10:00:00.223456][DEBUG]: DizIrire WebSocket Response: Runtime.evaluate (id=5) (session_id=S1) T1 {\"code\":-32000,\"message\":\"Cannot find context with specified id\"}\n"
    "[1734567890.400][DEBUG]: DizIrire WebSocket Event: Page.loadEventFired (session_id=S1) T1 {\n"
    "   \"timestamp\": 5.5\n"
    "}\n"
    "[1734567890.500][DEBUG]: DizIrire HTTP Request: http://localhost:9222/json/list\n"
    "[1734567890.501][DEBUG]: DizIrire HTTP Response: [ {\n"
    "   \"id\": \"T1\", \"type\": \"page\", \"url\": \"about:blank\"\n"
    "} ]\n"
    "[1734567890.600][DEBUG]: DizIrire WebSocket Event: Cut.off (session_id=) browser {\n"
    "   \"never\": \"closed\"\n";

class LogReplayTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir("replay"));
    log_path_ = temp_dir_.GetPath().Append("server.log");
    ASSERT_TRUE(base::WriteFile(log_path_, std::string(kRecordedLog)));
  }

  base::ScopedTempDir temp_dir_;
  base::FilePath log_path_;
};

TEST_F(LogReplayTest, ReaderHandsOutEntriesOfOneProtocol) {
  DizIrireLogReader reader(log_path_);
  std::unique_ptr<LogEntry> event = reader.GetNext(LogEntry::kWebSocket);
  ASSERT_TRUE(event);
  EXPECT_EQ(LogEntry::kEvent, event->kind);
  EXPECT_EQ("Target.targetCreated", event->command_name);
  EXPECT_EQ("browser", event->socket_id);
  EXPECT_EQ(
      "{\n   \"targetInfo\": {\n      \"title\": \"a } brace \\\" and quote\",\n"
      "      \"targetId\": \"T1\"\n   }\n}\n",
      event->payload);
  // The INFO line and the unreadable header are skipped.
  std::unique_ptr<LogEntry> command = reader.GetNext(LogEntry::kWebSocket);
  ASSERT_TRUE(command);
  EXPECT_EQ(LogEntry::kRequest, command->kind);
  EXPECT_EQ(1, command->id);
  reader.PutBack(std::move(command));
  EXPECT_EQ(1, reader.GetNext(LogEntry::kWebSocket)->id);

  std::unique_ptr<LogEntry> reply = reader.GetNext(LogEntry::kWebSocket);
  reader.GetNext(LogEntry::kWebSocket);  // the readable-timestamp command
  std::unique_ptr<LogEntry> error_reply = reader.GetNext(LogEntry::kWebSocket);
  ASSERT_TRUE(error_reply);
  EXPECT_EQ(5, error_reply->id);
  EXPECT_EQ("S1", error_reply->session_id);
  EXPECT_EQ("T1", error_reply->socket_id);
  EXPECT_EQ("{\"id\":5,\"sessionId\":\"S1\",\"error\":{\"code\":-32000,"
            "\"message\":\"Cannot find context with specified id\"}\n}",
            RebuildReplayMessage(*error_reply));
  EXPECT_EQ("{\"id\":1,\"result\":{\n   \"targetInfos\": [ ]\n}\n}",
            RebuildReplayMessage(*reply));
  // The HTTP lines in between are not WebSocket entries; the payload cut
  // off by the end of the file ends the log.
  ASSERT_TRUE(reader.GetNext(LogEntry::kWebSocket));
  EXPECT_FALSE(reader.GetNext(LogEntry::kWebSocket));
  EXPECT_FALSE(reader.GetNext(LogEntry::kWebSocket));

  DizIrireLogReader missing(temp_dir_.GetPath().Append("absent.log"));
  EXPECT_FALSE(missing.GetNext(LogEntry::kHttp));
}

TEST_F(LogReplayTest, ProtocolClientReplaysTheSession) {
  auto socket = std::make_unique<DizIrireLogReplaySocket>(log_path_);
  DizIrireLogReplaySocket* raw = socket.get();
  std::string message;
  EXPECT_EQ(ReceiveStatus::Disconnected,
            raw->ReceiveNextMessage(&message, Deadline()));
  ASSERT_TRUE(raw->Connect(url::CanonicalURL("ws://anywhere/")));
  // An event at the head of the log is available before any command.
  EXPECT_TRUE(raw->HasQueuedMessage());

  DizIrireClientImpl browser("browser", "", false);
  ASSERT_TRUE(browser.AttachChannel(std::move(socket)).IsOk());
  base::DictValue result;
  ASSERT_TRUE(browser.IssueCommandForResult("Target.getTargets", base::DictValue(),
                                            &result)
                  .IsOk());
  EXPECT_TRUE(base::DictFindList(result, "targetInfos"));

  DizIrireClientImpl page("T1", "S1", false);
  // The page set-up takes ids 2 to 4; the recorded reply 5 is an error.
  ASSERT_TRUE(page.AttachToParent(&browser).IsOk());
  EXPECT_EQ(kNoSuchExecutionContext,
            page.IssueCommand("Runtime.evaluate", base::DictValue()).code());
  // The log ends with a cut-off payload: the connection is lost.
  EXPECT_EQ(kDisconnected,
            page.IssueCommand("Runtime.evaluate", base::DictValue()).code());
}

TEST_F(LogReplayTest, HttpClientAnswersFromTheLogOnAnyPort) {
  ReplayHttpClient client(DebuggerEndpoint(12345), nullptr, log_path_);
  // The recorded failure is retried like a live one.
  ASSERT_TRUE(client.Init(base::TimeDelta::FromSeconds(30)).IsOk());
  EXPECT_EQ("vellum", client.BrowserInformation().browser_name);
  TargetList targets;
  ASSERT_TRUE(client.GetTargetList(&targets).IsOk());
  ASSERT_EQ(1u, targets.size());
  EXPECT_EQ("T1", targets[0].id);
  EXPECT_EQ(kVellumNotReachable, client.GetTargetList(&targets).code());
}

TEST_F(LogReplayTest, FactoryMakesReplayChannelsWithTheSwitch) {
  base::CommandLine line;
  base::CommandLineInitFromArgv(line, {"server", "--dizirire-replay=" + log_path_.value()});
  ChannelFactory factory = MakeChannelFactory(line, nullptr);
  std::unique_ptr<SyncWebSocket> channel = factory.Run();
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->Connect(url::CanonicalURL("ws://x/")));
  channel->SetOwnerId("browser");
  std::string message;
  ASSERT_EQ(ReceiveStatus::Ok, channel->ReceiveNextMessage(&message, Deadline()));
  EXPECT_EQ(0u, message.find("{\"method\":\"Target.targetCreated\",\"params\":"));
  // Each run reads the log from its start.
  std::unique_ptr<SyncWebSocket> second = factory.Run();
  second->SetOwnerId("browser");
  ASSERT_EQ(ReceiveStatus::Ok, second->ReceiveNextMessage(&message, Deadline()));
  EXPECT_EQ(0u, message.find("{\"method\":\"Target.targetCreated\""));
}

// The protocol lines of a live session, as the server log would hold them.
std::string* g_captured = nullptr;

bool CaptureDebugLine(base::LogSeverity severity, const char*, int,
                      size_t message_start, const std::string& full_line) {
  if (severity < 0 && g_captured)
    *g_captured += "[1734567890.123][DEBUG]: " + full_line.substr(message_start);
  return true;
}

// Collects the verbose level-1 lines written while it lives.
class ScopedDebugLogCapture {
 public:
  explicit ScopedDebugLogCapture(std::string* captured) {
    g_captured = captured;
    base::SetLogHook(&CaptureDebugLine);
    base::SetMinimumSeverity(-1);
    base::InstallVerboseLevels(true, "1", false, "");
    SetVLogQuery([](int) { return true; });
  }
  ~ScopedDebugLogCapture() {
    SetVLogQuery(nullptr);
    base::ResetVerboseLevelsForTesting();
    base::SetMinimumSeverity(0);
    base::SetLogHook(nullptr);
    g_captured = nullptr;
  }

 private:
  // With verbose logging on, the first histogram of the process registers
  // a dump at exit (run once the hooks are gone); this is its stack.
  base::AtExitStack at_exit_;
};

TEST_F(LogReplayTest, ReplayedHttpBodiesAreLoggedWithoutUrlCredentials) {
  const base::FilePath path = temp_dir_.GetPath().Append("targets.log");
  ASSERT_TRUE(base::WriteFile(
      path,
      "[1734567890.500][DEBUG]: DizIrire HTTP Request: http://localhost:9222/json/list\n"
      "[1734567890.501][DEBUG]: DizIrire HTTP Response: [ {\n"
      "   \"id\": \"T1\", \"type\": \"page\", \"url\": \"http://u:s3cr@a.test/\"\n"
      "} ]\n"));
  ReplayHttpClient client(DebuggerEndpoint(12345), nullptr, path);
  std::string captured;
  TargetList targets;
  {
    ScopedDebugLogCapture capture(&captured);
    ASSERT_TRUE(client.GetTargetList(&targets).IsOk());
  }
  EXPECT_EQ(std::string::npos, captured.find("s3cr")) << captured;
  EXPECT_NE(std::string::npos, captured.find("http://***:***@a.test/"))
      << captured;
}

TEST_F(LogReplayTest, RepliesReplayAsRecordedWhateverTheirShape) {
  // Both replies look alike; only the lines tell the result from the error.
  const std::string shaped = R"({"code":1,"message":"x"})";
  const base::DictValue result = *base::JsonReadDict(shaped, 0);
  const base::FilePath path = temp_dir_.GetPath().Append("shaped.log");
  ASSERT_TRUE(base::WriteFile(
      path, "[1734567890.123][DEBUG]: " +
                ResponseLogLine("A.result", 1, "", "browser", &result, "") +
                "\n[1734567890.124][DEBUG]: " +
                ResponseLogLine("A.error", 2, "", "browser", nullptr, shaped) +
                "\n"));
  DizIrireClientImpl replayed("browser", "", false);
  auto socket = std::make_unique<DizIrireLogReplaySocket>(path);
  ASSERT_TRUE(socket->Connect(url::CanonicalURL("ws://x/")));
  ASSERT_TRUE(replayed.AttachChannel(std::move(socket)).IsOk());
  base::DictValue replayed_result;
  CommandStatus status = replayed.IssueCommandForResult(
      "A.result", base::DictValue(), &replayed_result);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_EQ(1, base::DictFindInt(replayed_result, "code"));
  EXPECT_EQ("x", *base::DictFindString(replayed_result, "message"));
  EXPECT_TRUE(replayed.IssueCommand("A.error", base::DictValue()).IsError());
}

TEST_F(LogReplayTest, LinesTheClientWritesReplayTheSession) {
  std::string captured;
  {
    ScopedDebugLogCapture capture(&captured);
    DizIrireClientImpl live("browser", "", false);
    auto channel = std::make_unique<ScriptedSyncWebSocket>();
    ScriptedSyncWebSocket* raw = channel.get();
    ASSERT_TRUE(live.AttachChannel(std::move(channel)).IsOk());
    raw->QueueEvent("Target.attachedToTarget", R"({"sessionId":"S9","n":[1,2]})");
    raw->QueueReply(1, R"({"value":{"text":"tab\tthere"}})");
    raw->QueueErrorReply(2, R"({"code":-32601,"message":"'X.y' wasn't found"})");
    CommandStatus first = live.IssueCommand("A.first", base::DictValue().SetInt("p", 1));
    EXPECT_TRUE(first.IsOk()) << first.message();
    EXPECT_EQ(kUnknownCommand, live.IssueCommand("X.y", base::DictValue()).code());
  }

  EXPECT_NE(std::string::npos,
            captured.find("DizIrire WebSocket Command: A.first (id=1) (session_id=) "
                          "browser {\n   \"p\": 1\n}"))
      << captured;
  const base::FilePath path = temp_dir_.GetPath().Append("live.log");
  ASSERT_TRUE(base::WriteFile(path, captured));

  // Played back, the same commands get the same answers.
  DizIrireClientImpl replayed("browser", "", false);
  auto socket = std::make_unique<DizIrireLogReplaySocket>(path);
  ASSERT_TRUE(socket->Connect(url::CanonicalURL("ws://x/")));
  ASSERT_TRUE(replayed.AttachChannel(std::move(socket)).IsOk());
  base::DictValue result;
  ASSERT_TRUE(replayed.IssueCommandForResult("A.first", base::DictValue(), &result)
                  .IsOk());
  EXPECT_EQ("tab\tthere", *base::DictFindStringByPath(result, "value.text"));
  CommandStatus status = replayed.IssueCommand("X.y", base::DictValue());
  EXPECT_EQ(kUnknownCommand, status.code());
  EXPECT_EQ("unknown command: 'X.y' wasn't found", status.message());
}

}  // namespace
}  // namespace webdriver
