#include "webdriver/browser/dizirire_client_impl.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/net/scripted_sync_websocket.h"
#include "webdriver/net/wait_clock.h"

namespace webdriver {
namespace {

int IdOf(const base::DictValue& command) {
  return base::DictFindInt(command, "id").value_or(0);
}

std::string MethodOf(const base::DictValue& command) {
  const std::string* method = base::DictFindString(command, "method");
  return method ? *method : std::string();
}

// Answers every command with an empty result in the command's session.
void ReplyToEverything(ScriptedSyncWebSocket& channel,
                       const base::DictValue& command) {
  const std::string* session = base::DictFindString(command, "sessionId");
  channel.QueueReply(IdOf(command), "{}", session ? *session : "");
}

// Records what it is told, as "<name>:<what>" lines in a shared journal.
class RecordingListener : public DizIrireEventListener {
 public:
  RecordingListener(std::string name, std::vector<std::string>* journal,
                    bool wants_connect = true)
      : name_(std::move(name)), journal_(journal),
        wants_connect_(wants_connect) {}

  bool WantsConnectNotice() const override { return wants_connect_; }
  CommandStatus OnClientReady(DizIrireClient*) override {
    journal_->push_back(name_ + ":ready");
    return ready_status;
  }
  CommandStatus OnProtocolEvent(DizIrireClient*, const std::string& method,
                                const base::DictValue&) override {
    journal_->push_back(name_ + ":" + method);
    return event_status;
  }
  CommandStatus OnCommandDone(DizIrireClient*, const std::string& method,
                              const base::DictValue* result,
                              const Deadline&) override {
    journal_->push_back(name_ + ":done " + method + (result ? "" : " (none)"));
    return CommandStatus();
  }

  CommandStatus ready_status;
  CommandStatus event_status;

 private:
  std::string name_;
  std::vector<std::string>* journal_;
  bool wants_connect_;
};

class DizIrireClientImplTest : public testing::Test {
 protected:
  // A browser-wide root, which sends nothing when connected.
  void AttachRoot() {
    auto channel = std::make_unique<ScriptedSyncWebSocket>();
    channel_ = channel.get();
    ASSERT_TRUE(root_.AttachChannel(std::move(channel)).IsOk());
    EXPECT_EQ("browser", channel_->owner_id());
    EXPECT_TRUE(channel_->sent().empty());
  }

  DizIrireClientImpl root_{"browser", "", false};
  ScriptedSyncWebSocket* channel_ = nullptr;
};

TEST_F(DizIrireClientImplTest, CommandIdsAndSessionIds) {
  AttachRoot();
  channel_->SetResponder(&ReplyToEverything);
  ASSERT_TRUE(root_.IssueCommand("Browser.getVersion", base::DictValue()).IsOk());
  base::DictValue first = channel_->SentCommand(0);
  EXPECT_EQ(1, IdOf(first));
  EXPECT_FALSE(base::DictContains(first, "sessionId"));

  DizIrireClientImpl page("T1", "S1", false);
  ASSERT_TRUE(page.AttachToParent(&root_).IsOk());
  // The page set-up goes out on the parent's channel under the page's session.
  ASSERT_EQ(4u, channel_->sent().size());
  EXPECT_EQ((std::vector<std::string>{"Browser.getVersion", "Page.enable",
                                      "Page.addScriptToEvaluateOnNewDocument",
                                      "Runtime.evaluate"}),
            channel_->SentMethods());
  base::DictValue script = channel_->SentCommand(2);
  EXPECT_EQ(*base::DictFindStringByPath(script, "params.source"),
            DizIrireClientImpl::kSavedGlobalsScript);
  EXPECT_EQ(413u, std::string(DizIrireClientImpl::kSavedGlobalsScript).size());

  base::DictValue result;
  channel_->SetResponder([](ScriptedSyncWebSocket& ch, const base::DictValue& c) {
    ch.QueueReply(IdOf(c), "{\"value\":42}", "S1");
  });
  ASSERT_TRUE(page.IssueCommandForResult("Runtime.evaluate", base::DictValue(),
                                         &result)
                  .IsOk());
  EXPECT_EQ(42, base::DictFindInt(result, "value").value_or(0));
  base::DictValue last = channel_->SentCommand(4);
  EXPECT_EQ(5, IdOf(last));
  EXPECT_EQ("S1", *base::DictFindString(last, "sessionId"));

  // A relayed command keeps its negative id and leaves the counter alone.
  channel_->SetResponder(nullptr);
  ASSERT_TRUE(page.IssueCommandForSocketClient("X.y", base::DictValue(), -5).IsOk());
  EXPECT_EQ(-5, IdOf(channel_->SentCommand(5)));
  EXPECT_EQ(6, root_.PeekCommandId());
  ASSERT_TRUE(page.IssueCommandForSocketClient("X.y", base::DictValue(), 0).IsOk());
  EXPECT_EQ(6, IdOf(channel_->SentCommand(6)));
}

TEST_F(DizIrireClientImplTest, CommandIdsWrapAfterTheLargestToOne) {
  AttachRoot();
  channel_->SetResponder(&ReplyToEverything);
  root_.SetNextCommandIdForTesting(std::numeric_limits<int32_t>::max());
  ASSERT_TRUE(root_.IssueCommand("A.b", base::DictValue()).IsOk());
  ASSERT_TRUE(root_.IssueCommand("A.c", base::DictValue()).IsOk());
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), IdOf(channel_->SentCommand(0)));
  EXPECT_EQ(1, IdOf(channel_->SentCommand(1)));
  EXPECT_EQ(2, root_.PeekCommandId());
}

// The text of a command is what the writer gives for the whole command
// dictionary, for any parameters, with and without a session; nesting the
// writer refuses fails the command without sending anything.
TEST_F(DizIrireClientImplTest, CommandTextIsTheWrittenCommand) {
  AttachRoot();
  DizIrireClientImpl page("T1", "S1", false);
  ASSERT_TRUE(page.AttachToParent(&root_).IsOk());
  auto nested = [](int levels) {
    base::DictValue params;
    for (int i = 0; i < levels; ++i) {
      base::DictValue outer;
      outer.SetDict("d", std::move(params));
      params = std::move(outer);
    }
    return params;
  };
  std::vector<base::DictValue> cases;
  cases.push_back(base::DictValue());
  cases.push_back(base::DictValue()
                      .SetString("expression", "\"<\u2028\\\n\x01")
                      .SetInt("b", -7)
                      .SetDouble("a", 2.0)
                      .SetBool("c", false));
  cases.push_back(base::DictValue().SetList(
      "filter", base::ListValue().AppendDictChained(base::DictValue().SetString("type", "tab"))));
  for (int levels : {196, 197, 198, 199}) cases.push_back(nested(levels));
  for (DizIrireClientImpl* client : {&root_, &page}) {
    for (const base::DictValue& params : cases) {
      base::DictValue command;
      command.SetInt("id", client->PeekCommandId());
      command.SetString("method", "X.y");
      command.SetDict("params", base::DictClone(params));
      if (client == &page) command.SetString("sessionId", "S1");
      std::optional<std::string> expected = base::JsonWriteToString(200, command);
      const size_t sent_before = channel_->sent().size();
      CommandStatus status = client->IssueCommandNoWait("X.y", params);
      SCOPED_TRACE(expected ? expected->substr(0, 80) : "(too deep)");
      ASSERT_EQ(expected.has_value(), status.IsOk()) << status.message();
      if (!expected) {
        EXPECT_EQ(sent_before, channel_->sent().size());
        continue;
      }
      ASSERT_EQ(sent_before + 1, channel_->sent().size());
      EXPECT_EQ(*expected, channel_->sent().back());
    }
  }
}

TEST_F(DizIrireClientImplTest, AttachRules) {
  DizIrireClientImpl lonely("T", "S", false);
  EXPECT_TRUE(lonely.IsNull());
  EXPECT_EQ("socket cannot be nullptr",
            lonely.AttachChannel(nullptr).message().substr(15));
  EXPECT_EQ("unknown error: socket must be connected",
            lonely.AttachChannel(std::make_unique<ScriptedSyncWebSocket>(false))
                .message());
  EXPECT_EQ("unknown error: cannot attach to a disconnected parent",
            lonely.AttachToParent(&root_).message());

  AttachRoot();
  channel_->SetResponder(&ReplyToEverything);
  DizIrireClientImpl child("T1", "S1", false);
  ASSERT_TRUE(child.AttachToParent(&root_).IsOk());
  EXPECT_EQ(
      "unknown error: attaching non-null DizIrireClient to a new parent is "
      "prohibited",
      child.AttachToParent(&root_).message());
  DizIrireClientImpl grandchild("T2", "S2", false);
  EXPECT_EQ(
      "unknown error: DizIrireClientImpl can be attached only to a root client",
      grandchild.AttachToParent(&child).message());
  EXPECT_FALSE(root_.RemoveChildSession("unknown"));

  // A tab root asks for flattened auto-attach and nothing else.
  size_t before = channel_->sent().size();
  DizIrireClientImpl tab("TAB", "S3", true);
  ASSERT_TRUE(tab.AttachToParent(&root_).IsOk());
  ASSERT_EQ(before + 1, channel_->sent().size());
  base::DictValue auto_attach = channel_->SentCommand(before);
  EXPECT_EQ("Target.setAutoAttach", MethodOf(auto_attach));
  EXPECT_EQ(true, base::DictFindBoolByPath(auto_attach, "params.autoAttach"));
  EXPECT_EQ(true, base::DictFindBoolByPath(auto_attach, "params.flatten"));
  EXPECT_EQ(false,
            base::DictFindBoolByPath(auto_attach, "params.waitForDebuggerOnStart"));
}

TEST(ProtocolErrorToStatusTest, Table) {
  struct Case {
    const char* error;
    int code;
    const char* message;
  } cases[] = {
      {R"({"code":-32001})", kNoSuchFrame, "no such frame: inspector detached"},
      {R"({"code":-32001,"message":"gone"})", kNoSuchFrame, "no such frame: gone"},
      {R"({"code":-32601})", kUnknownCommand, "unknown command: UnknownCommand"},
      {R"({"code":-32000,"message":"Cannot find context with specified id"})",
       kNoSuchExecutionContext, "no such execution context"},
      {R"({"code":-32000,"message":"No node with given id found"})",
       kNoSuchElement, "no such element: No node with given id found"},
      {R"({"code":-32000,"message":"Cannot navigate to invalid URL"})",
       kInvalidArgument, "invalid argument"},
      {R"({"message":"Execution context was destroyed."})", kAbortedByNavigation,
       "aborted by navigation: Execution context was destroyed."},
      {R"({"message":"Frame with the given id was not found."})", kNoSuchFrame,
       "no such frame: Frame with the given id was not found."},
      {R"({"message":"Permission can't be granted in current context."})",
       kInvalidArgument, "invalid argument: feature cannot be used in insecure context"},
      {R"({"code":-32602,"message":"No target with given id found"})",
       kNoSuchWindow, "no such window: No target with given id found"},
      {R"({"code":-32602,"message":"bad param"})", kInvalidArgument,
       "invalid argument: bad param"},
      {R"({"message":"mine"})", kUnknownError,
       R"(unknown error: unhandled inspector error: {"message":"mine"})"},
      {"not json", kUnknownError,
       "unknown error: inspector error with no error message"},
  };
  for (const Case& c : cases) {
    CommandStatus status = ProtocolErrorToStatus(c.error);
    EXPECT_EQ(c.code, status.code()) << c.error;
    EXPECT_EQ(c.message, status.message()) << c.error;
  }
}

TEST_F(DizIrireClientImplTest, RepliesTimeoutsAndBadMessages) {
  AttachRoot();
  // An error reply is mapped; a reply with neither result nor error is an
  // empty result.
  channel_->SetResponder([](ScriptedSyncWebSocket& ch, const base::DictValue& c) {
    if (IdOf(c) == 1)
      ch.QueueErrorReply(1, R"({"code":-32602,"message":"No target with given id found"})");
    else
      ch.QueueMessage("{\"id\":" + std::to_string(IdOf(c)) + "}");
  });
  EXPECT_EQ(kNoSuchWindow, root_.IssueCommand("A.a", base::DictValue()).code());
  base::DictValue result;
  result.SetInt("stale", 1);
  ASSERT_TRUE(root_.IssueCommandForResult("A.b", base::DictValue(), &result).IsOk());
  EXPECT_EQ(0u, base::DictSize(result));

  // Nothing arrives: the unlimited wait gives up after its 600 s renewal.
  channel_->SetResponder(nullptr);
  CommandStatus status = root_.IssueCommand("A.c", base::DictValue());
  EXPECT_EQ(kTimeout, status.code());
  EXPECT_EQ("timeout: Timed out receiving message from renderer: 600.000",
            status.message());

  // Unknown sessions are dropped; a stray -32001 error is dropped; a stray
  // result is not; a message with a text id is bad.
  channel_->SetResponder([](ScriptedSyncWebSocket& ch, const base::DictValue& c) {
    ch.QueueEvent("X.event", "{}", "nobody");
    ch.QueueErrorReply(999, R"({"code":-32001,"message":"detached"})");
    ch.QueueReply(IdOf(c), "{}");
  });
  EXPECT_TRUE(root_.IssueCommand("A.d", base::DictValue()).IsOk());
  channel_->SetResponder([](ScriptedSyncWebSocket& ch, const base::DictValue&) {
    ch.QueueReply(998, "{}");
  });
  EXPECT_EQ("unknown error: unexpected command response",
            root_.IssueCommand("A.e", base::DictValue()).message());
  channel_->SetResponder([](ScriptedSyncWebSocket& ch, const base::DictValue&) {
    ch.QueueMessage(R"({"id":"7","result":{}})");
  });
  EXPECT_EQ(R"(unknown error: bad inspector message: {"id":"7","result":{}})",
            root_.IssueCommand("A.f", base::DictValue()).message());
  channel_->SetResponder([](ScriptedSyncWebSocket& ch, const base::DictValue&) {
    ch.QueueMessage(R"({"params":{}})");
  });
  EXPECT_EQ(kUnknownError, root_.IssueCommand("A.g", base::DictValue()).code());

  // A closed channel ends the wait; a closed root cannot send at all.
  channel_->SetResponder([](ScriptedSyncWebSocket& ch, const base::DictValue&) {
    ch.QueueDisconnect();
  });
  EXPECT_EQ("disconnected: Unable to receive message from renderer",
            root_.IssueCommand("A.h", base::DictValue()).message());
  EXPECT_EQ("disconnected: not connected to DizIrire",
            root_.IssueCommand("A.i", base::DictValue()).message());
}

TEST_F(DizIrireClientImplTest, MatchedReplyReturnsWithoutReading) {
  AttachRoot();
  ASSERT_TRUE(root_.IssueCommandDiscardReply("A.a", base::DictValue()).IsOk());
  channel_->QueueReply(1, "{}");
  ASSERT_TRUE(root_.PumpPendingEvents().IsOk());
  int reads = channel_->receive_count();
  // Command 1 is no longer waiting: nothing is read for it.
  EXPECT_TRUE(root_.PumpOneMessage(1, true, Deadline(), &root_).IsOk());
  EXPECT_EQ(reads, channel_->receive_count());
}

TEST_F(DizIrireClientImplTest, ListenersInOrderAndFailuresStopDelivery) {
  std::vector<std::string> journal;
  RecordingListener a("A", &journal);
  RecordingListener b("B", &journal);
  RecordingListener quiet("Q", &journal, /*wants_connect=*/false);
  DizIrireClientImpl page("T1", "", false);
  page.AddListener(&a);
  page.AddListener(&b);
  page.AddListener(&quiet);
  auto channel = std::make_unique<ScriptedSyncWebSocket>();
  ScriptedSyncWebSocket* raw = channel.get();
  a.ready_status = CommandStatus::UnknownError("not yet");
  // A's failure stops the connect notices; B gets its notice at the next
  // pump, A none again.
  EXPECT_EQ("unknown error: not yet", page.AttachChannel(std::move(channel)).message());
  EXPECT_EQ(3u, raw->sent().size());
  EXPECT_EQ(std::vector<std::string>{"A:ready"}, journal);
  raw->QueueEvent("Page.loadEventFired", "{}");
  ASSERT_TRUE(page.PumpPendingEvents().IsOk());
  EXPECT_EQ((std::vector<std::string>{"A:ready", "B:ready",
                                      "A:Page.loadEventFired",
                                      "B:Page.loadEventFired",
                                      "Q:Page.loadEventFired"}),
            journal);

  // The three set-up replies reach all listeners with their method.
  journal.clear();
  raw->QueueReply(1, "{}");
  ASSERT_TRUE(page.PumpPendingEvents().IsOk());
  EXPECT_EQ((std::vector<std::string>{"A:done Page.enable", "B:done Page.enable",
                                      "Q:done Page.enable"}),
            journal);

  // A failing event listener hides the event from those after it.
  journal.clear();
  a.event_status = CommandStatus::UnknownError("listener failed");
  raw->QueueEvent("Page.frameNavigated", "{}");
  EXPECT_EQ("unknown error: listener failed", page.PumpPendingEvents().message());
  EXPECT_EQ(std::vector<std::string>{"A:Page.frameNavigated"}, journal);

  // Dropped listeners hear nothing more.
  journal.clear();
  a.event_status = CommandStatus();
  page.DropListener(&a);
  page.DropListener(&quiet);
  raw->QueueEvent("E.one", "{}");
  raw->QueueEvent("E.two", "{}");
  raw->QueueEvent("E.three", "{}");
  ASSERT_TRUE(page.PumpPendingEvents().IsOk());
  EXPECT_EQ((std::vector<std::string>{"B:E.one", "B:E.two", "B:E.three"}),
            journal);
  EXPECT_EQ(0u, raw->script_size());
}

TEST_F(DizIrireClientImplTest, DialogBlocksWaitingCommand) {
  AttachRoot();
  channel_->SetResponder([](ScriptedSyncWebSocket& ch, const base::DictValue& c) {
    if (MethodOf(c) == "Runtime.evaluate") {
      ch.QueueEvent("Page.javascriptDialogOpening",
                    R"({"message":"hello","type":"alert","defaultPrompt":""})");
    } else if (MethodOf(c) == "Inspector.enable") {
      EXPECT_EQ("detect if alert blocked any cmds",
                *base::DictFindStringByPath(c, "params.purpose"));
      ch.QueueReply(IdOf(c), "{}");
    }
  });
  CommandStatus status = root_.IssueCommand("Runtime.evaluate", base::DictValue());
  EXPECT_EQ(kUnexpectedAlertOpen, status.code());
  EXPECT_EQ("unexpected alert open: {Alert text : hello}", status.message());
  std::string text, type;
  ASSERT_TRUE(root_.OpenDialogText(&text).IsOk());
  ASSERT_TRUE(root_.OpenDialogType(&type).IsOk());
  EXPECT_EQ("hello", text);
  EXPECT_EQ("alert", type);

  // The first answer fails, the second goes through and closes the dialog.
  int attempts = 0;
  channel_->SetResponder([&](ScriptedSyncWebSocket& ch, const base::DictValue& c) {
    EXPECT_EQ("Page.handleJavaScriptDialog", MethodOf(c));
    EXPECT_EQ("typed", *base::DictFindStringByPath(c, "params.promptText"));
    if (++attempts == 1)
      ch.QueueErrorReply(IdOf(c), R"({"code":-32000,"message":"busy"})");
    else
      ch.QueueReply(IdOf(c), "{}");
  });
  ASSERT_TRUE(root_.AnswerDialog(true, std::string("typed")).IsOk());
  EXPECT_EQ(2, attempts);
  EXPECT_FALSE(root_.HasOpenDialog());
  EXPECT_EQ(kNoSuchAlert, root_.OpenDialogText(&text).code());
  EXPECT_EQ(kNoSuchAlert, root_.AnswerDialog(false, std::nullopt).code());

  // A dialog without a type records nothing.
  channel_->QueueEvent("Page.javascriptDialogOpening", R"({"message":"m"})");
  EXPECT_EQ("unknown error: dialog has invalid 'type'",
            root_.PumpPendingEvents().message());
  EXPECT_FALSE(root_.HasOpenDialog());
}

// A command sent while a dialog is open gets no reply and no event would
// tell of it: the check round trip that follows it finds it unanswered. A
// command the browser answers in spite of the dialog keeps its result, and
// the check is bounded by a few seconds and by the command's deadline.
TEST_F(DizIrireClientImplTest, CommandSentWhileDialogOpenIsChecked) {
  AttachRoot();
  channel_->QueueEvent("Page.javascriptDialogOpening",
                       R"({"message":"open","type":"alert","defaultPrompt":""})");
  channel_->SetResponder([](ScriptedSyncWebSocket& ch, const base::DictValue& c) {
    if (MethodOf(c) == "Inspector.enable") ch.QueueReply(IdOf(c), "{}");
  });
  ASSERT_TRUE(root_.PumpPendingEvents().IsOk());
  ASSERT_TRUE(root_.HasOpenDialog());

  struct Case {
    const char* method;
    // Whether the browser answers the command although the dialog is open.
    bool answered;
    // Whether the probe is answered (no answer: the receive times out).
    bool probe_answered;
    // The caller's deadline: none, or one of 3 s.
    bool short_deadline;
    int32_t code;
    // The message, or its start when `seconds_below` is set.
    const char* message;
    // The seconds the time-out reports are at most this and above 2.
    double seconds_below = 0;
  };
  const Case cases[] = {
      {"Runtime.evaluate", false, true, false, kUnexpectedAlertOpen,
       "unexpected alert open: {Alert text : open}"},
      {"Page.getFrameTree", true, true, false, kOk, "ok"},
      {"Runtime.evaluate", false, false, false, kTimeout,
       "timeout: Timed out receiving message from renderer: ", 10.0},
      {"Runtime.evaluate", false, false, true, kTimeout,
       "timeout: Timed out receiving message from renderer: ", 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.answered ? " answered" : "") +
                 (c.probe_answered ? "" : ", probe unanswered") +
                 (c.short_deadline ? ", short deadline" : ""));
    channel_->SetResponder([&](ScriptedSyncWebSocket& ch,
                               const base::DictValue& command) {
      const std::string method = MethodOf(command);
      if (method == "Inspector.enable") {
        EXPECT_EQ("detect if alert blocked any cmds",
                  *base::DictFindStringByPath(command, "params.purpose"));
        if (c.probe_answered) ch.QueueReply(IdOf(command), "{}");
        else ch.QueueTimeout();
      } else if (c.answered) {
        ch.QueueReply(IdOf(command), R"({"found":true})");
      }
    });
    const size_t sent_before = channel_->sent().size();
    const Deadline short_deadline{base::TimeDelta::FromSeconds(3)};
    base::DictValue result;
    CommandStatus status = root_.IssueCommandForResultWithDeadline(
        c.method, base::DictValue(), c.short_deadline ? &short_deadline : nullptr,
        &result);
    EXPECT_EQ(c.code, status.code());
    if (c.seconds_below == 0) {
      EXPECT_EQ(c.message, status.message());
    } else {
      const std::string prefix = c.message;
      ASSERT_TRUE(status.message().starts_with(prefix)) << status.message();
      const double seconds = std::stod(status.message().substr(prefix.size()));
      EXPECT_LE(seconds, c.seconds_below);
      EXPECT_GT(seconds, 2.0);
    }
    EXPECT_EQ(c.answered, base::DictFindBool(result, "found").value_or(false));
    const std::vector<std::string> methods = channel_->SentMethods();
    EXPECT_EQ((std::vector<std::string>{c.method, "Inspector.enable"}),
              std::vector<std::string>(methods.begin() + sent_before,
                                       methods.end()));
  }
}

TEST_F(DizIrireClientImplTest, BeforeunloadIsAcceptedBeforeListenersHear) {
  std::vector<std::string> journal;
  RecordingListener listener("L", &journal, /*wants_connect=*/false);
  root_.AddListener(&listener);
  root_.SetAutoAcceptBeforeunload(true);
  AttachRoot();
  channel_->SetResponder([&](ScriptedSyncWebSocket& ch, const base::DictValue& c) {
    journal.push_back("sent " + MethodOf(c));
    EXPECT_EQ(true, base::DictFindBoolByPath(c, "params.accept"));
    EXPECT_EQ("dflt", *base::DictFindStringByPath(c, "params.promptText"));
    ch.QueueReply(IdOf(c), "{}");
  });
  channel_->QueueEvent("Page.javascriptDialogOpening",
                       R"({"message":"leave?","type":"beforeunload","defaultPrompt":"dflt"})");
  ASSERT_TRUE(root_.PumpPendingEvents().IsOk());
  EXPECT_FALSE(root_.HasOpenDialog());
  EXPECT_EQ((std::vector<std::string>{"sent Page.handleJavaScriptDialog",
                                      "L:done Page.handleJavaScriptDialog",
                                      "L:Page.javascriptDialogOpening"}),
            journal);
}

TEST_F(DizIrireClientImplTest, CrashAndDetach) {
  AttachRoot();
  channel_->QueueEvent("Inspector.detached", "{}");
  EXPECT_EQ("target frame detached: received Inspector.detached event",
            root_.PumpPendingEvents().message());
  channel_->QueueEvent("Inspector.targetCrashed", "{}");
  EXPECT_EQ(kTabCrashed, root_.PumpPendingEvents().code());
  EXPECT_TRUE(root_.HasCrashed());
  // Commands are still written, but every wait now fails.
  EXPECT_EQ(kTabCrashed, root_.IssueCommand("A.a", base::DictValue()).code());
}

}  // namespace
}  // namespace webdriver

namespace webdriver {
namespace {

// A command without a deadline of its caller gives up 600 s after it was
// sent, however many events arrive meanwhile; one with a caller deadline
// keeps to that.
TEST_F(DizIrireClientImplTest, WaitWithoutCallerDeadlineIsBoundedWhileEventsFlow) {
  SteppingWaitClock clock;
  ScopedWaitClockForTesting use_clock(&clock);
  // Each event comes 250 s after the one before it.
  class SlowEvents : public DizIrireEventListener {
   public:
    bool WantsConnectNotice() const override { return false; }
    CommandStatus OnProtocolEvent(DizIrireClient*, const std::string&,
                                  const base::DictValue&) override {
      WaitClock::Sleep(base::TimeDelta::FromSeconds(250));
      ++events;
      return CommandStatus();
    }
    int events = 0;
  } slow;
  root_.AddListener(&slow);
  AttachRoot();
  channel_->SetResponder([](ScriptedSyncWebSocket& ch, const base::DictValue& c) {
    for (int i = 0; i < 4; ++i) ch.QueueEvent("Other.event", "{}", "");
    ch.QueueReply(IdOf(c), "{}");
  });
  CommandStatus status = root_.IssueCommand("A.a", base::DictValue());
  EXPECT_EQ(kTimeout, status.code());
  EXPECT_EQ("timeout: Timed out receiving message from renderer: 600.000",
            status.message());
  EXPECT_EQ(3, slow.events);

  // The rest of the script is read by a wait with a deadline of its caller.
  channel_->SetResponder(nullptr);
  const Deadline long_deadline(base::TimeDelta::FromSeconds(2000));
  channel_->QueueReply(2, "{}");
  EXPECT_TRUE(root_.IssueCommandWithDeadline("A.b", base::DictValue(),
                                             &long_deadline)
                  .IsOk());
  EXPECT_EQ(4, slow.events);
  root_.DropListener(&slow);
}

// The interlude runs while a command waits, as often as the wait's slices
// pass, so that what it does can end the wait; a wait of its own inside it
// does not run it again.
TEST_F(DizIrireClientImplTest, WaitInterludeRunsDuringTheWaitAndCanEndIt) {
  AttachRoot();
  int runs = 0;
  root_.SetWaitInterlude(base::BindReusable([&] {
    ++runs;
    EXPECT_TRUE(root_.PumpPendingEvents().IsOk());
    if (runs == 3) channel_->QueueReply(1, "{}");
  }));
  // Every empty slice times out at once here; without the interlude the
  // wait would fail on the first.
  EXPECT_TRUE(root_.IssueCommand("A.a", base::DictValue()).IsOk());
  EXPECT_EQ(3, runs);

  // The wait's own deadline and time-out are those of the command.
  const Deadline passed{base::TimeDelta()};
  CommandStatus status =
      root_.IssueCommandWithDeadline("A.b", base::DictValue(), &passed);
  EXPECT_EQ(kTimeout, status.code());
  EXPECT_EQ("timeout: Timed out receiving message from renderer: 0.000",
            status.message());
  EXPECT_EQ(4, runs);

  root_.SetWaitInterlude(base::ReusableClosure());
  channel_->QueueReply(3, "{}");
  EXPECT_TRUE(root_.IssueCommand("A.c", base::DictValue()).IsOk());
  EXPECT_EQ(4, runs);
}

}  // namespace
}  // namespace webdriver
