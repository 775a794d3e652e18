/*
 * Checks element ids, target lists and the web view against scripted DizIrire replies, with no
 * real browser behind them. The page tests share one pattern: Reply or ReplyError queues an answer
 * under a method name, a call on view_ uses it up, and Sent returns the recorded commands so that
 * their parameters can be compared. Replies for one method are served in the order they were
 * queued, so that order is part of each test. Clearing replies_ drops scripted answers but not the
 * record of sent commands, which is why loops compare counts or look at the last command. The
 * service worker tests build their own view and client instead.
 */
#include "webdriver/browser/web_view_impl.h"

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/element_reference.h"
#include "webdriver/browser/geolocation_pinner.h"
#include "webdriver/browser/network_conditions.h"
#include "webdriver/browser/target_info.h"
#include "webdriver/browser/web_view_page_test_fixture_for_testing.h"

namespace webdriver {
namespace web_view_test {
namespace {

// An id has six dot-separated parts, f, frame, d, loader, e, node, and MakeElementId must rebuild
// exactly the string that ParseElementId took apart, since ids handed out in results come back
// later as arguments.
TEST(ElementIdTest, ParsesAndRefusesMalformedIds) {
  std::string frame, loader;
  int32_t node = 0;
  // The code passed as second argument is the one the failures below are expected to carry, so a
  // caller decides how a malformed id is reported.
  ASSERT_TRUE(ParseElementId("f.A.d.B.e.12", kNoSuchFrame, &frame, &loader,
                             &node).IsOk());
  EXPECT_EQ("A", frame);
  EXPECT_EQ("B", loader);
  EXPECT_EQ(12, node);
  EXPECT_EQ(MakeElementId("A", "B", 12), "f.A.d.B.e.12");

  // The long number is made of digits but exceeds 2147483647, the largest int32_t, so it must be
  // refused instead of wrapping. The third id has seven parts where six are expected, because a
  // frame id containing a dot could not be told apart from its neighbours.
  struct Case {
    const char* id;
    const char* text;
  } cases[] = {
      {"f.A.d.B.e.x", "backendNodeId is not integer"},
      {"f.A.d.B.e.99999999999", "backendNodeId is not integer"},
      {"f.A.B.d.C.e.1", "too many components in element id"},
      {"abc", "the element id string is malformed"},
  };
  for (const Case& c : cases) {
    CommandStatus status = ParseElementId(c.id, kNoSuchFrame, &frame, &loader,
                                          &node);
    EXPECT_EQ(kNoSuchFrame, status.code()) << c.id;
    EXPECT_NE(std::string::npos, status.message().find(c.text)) << c.id;
  }
}

// Covers which keys identify a target, how type names map to TargetType, and what a bad entry does
// to the output list.
TEST(TargetRecordTest, ParsesTargetLists) {
  TargetRecordList list;
  ASSERT_TRUE(ParseTargetList(ParseList("[]"), &list).IsOk());
  EXPECT_EQ(0u, list.Count());

  // The second record carries both "id" and "targetId" to show that "id" wins, and spells its type
  // "Page" to show that the match is case sensitive. The first has just "targetId", which is then
  // used as the id.
  ASSERT_TRUE(ParseTargetList(
                  ParseList(R"([{"targetId":"A","type":"page","url":"about:blank"},
                   {"id":"B","targetId":"X","type":"Page","url":"u",
                    "webSocketDebuggerUrl":"ws://h/B"},
                   {"id":"C","type":"tab","url":"vellum-extension://e/p"}])"),
                  &list)
                  .IsOk());
  ASSERT_EQ(3u, list.Count());
  EXPECT_EQ("A", list.Get(0).id);
  // A record without "webSocketDebuggerUrl" is still accepted and gets an empty debugger_url.
  EXPECT_EQ("", list.Get(0).debugger_url);
  EXPECT_EQ(TargetType::kPage, list.Get(0).type);
  EXPECT_EQ("B", list.Get(1).id);
  EXPECT_EQ(TargetType::kOther, list.Get(1).type);
  EXPECT_EQ("ws://h/B", list.ForId("B")->debugger_url);
  // "X" was the "targetId" of record B, which lost to "id", so a lookup by it must find nothing.
  EXPECT_FALSE(list.ForId("X").has_value());
  EXPECT_EQ("C", list.FindType(TargetType::kTab)->id);
  EXPECT_TRUE(list.Get(2).IsExtensionTarget());
  // The url is the same as that of record C, but the type is kPage instead of kTab. The url alone
  // therefore does not make an extension target.
  TargetRecord page{"P", "", "vellum-extension://e/p", TargetType::kPage};
  EXPECT_FALSE(page.IsExtensionTarget());

  // One case for each refusal. The type must be present and also non-empty, and these two faults
  // have messages of their own.
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"[1]", "DizIrire contains non-dictionary item"},
      {R"([{"type":"page","url":"u"}])", "did not include 'id' or 'targetId'"},
      {R"([{"id":"a","url":"u"}])", "DizIrire did not include 'type'"},
      {R"([{"id":"a","type":"page"}])", "DizIrire did not include 'url'"},
      {R"([{"id":"a","type":"","url":"u"}])",
       "DizIrire returned empty string as a target type"},
  };
  // The list is deliberately not reset between cases: it still holds the three records parsed
  // above, so a parser that filled it before finishing its checks would show up in the count.
  for (const Case& c : cases) {
    CommandStatus status = ParseTargetList(ParseList(c.json), &list);
    EXPECT_EQ(kUnknownError, status.code()) << c.json;
    EXPECT_NE(std::string::npos, status.message().find(c.text)) << c.json;
    EXPECT_EQ(3u, list.Count()) << "a failed parse keeps the old list";
  }
}

// A service worker's view owns none of a page's helpers: the overrides a
// session keeps for its pages pass it by (switching to it after one used
// to crash the server), and it has no loads to wait for.
TEST(WebViewServiceWorkerTest, PageOverridesPassItBy) {
  BrowserInfo info;
  // No channel is attached to this client, so the OK results below cannot depend on an answer from
  // the worker.
  std::unique_ptr<WebViewImpl> view = WebViewImpl::CreateServiceWorkerView(
      "sw1", true, &info,
      std::make_unique<DizIrireClientImpl>("sw1", "", false));
  ASSERT_TRUE(view->IsServiceWorker());
  EXPECT_TRUE(view->PinGeolocation(Geoposition{1, 2, 3}).IsOk());
  NetworkConditions conditions;
  conditions.latency = 5;
  EXPECT_TRUE(view->ApplyNetworkThrottle(conditions).IsOk());
  EXPECT_TRUE(view->DoesNotWaitForLoads());
  std::unique_ptr<base::Value> snapshot;
  // Unlike the overrides, a snapshot has to deliver data, so a worker's view reports an error here
  // instead of quietly succeeding.
  EXPECT_EQ("unknown error: heap snapshots need a page",
            view->CollectHeapSnapshot(&snapshot).message());
}

// Window commands wait for navigations before they run, in a worker's
// window too: a worker has none, so the wait passes at once and asks the
// worker to stop nothing.
TEST(WebViewServiceWorkerTest, NavigationWaitsPassAtOnce) {
  BrowserInfo info;
  auto channel = std::make_unique<ScriptedSyncWebSocket>();
  // The channel's ownership moves to the client further down, so a raw pointer is kept to read the
  // recorded commands. It stays usable as long as the view, which owns the client, keeps the
  // channel.
  ScriptedSyncWebSocket* sent = channel.get();
  // Answers each command with an empty result under that command's own id, so a command sent while
  // attaching or waiting gets its matching reply and does not run into a deadline.
  channel->SetResponder([](ScriptedSyncWebSocket& c, const base::DictValue& cmd) {
    c.QueueReply(base::DictFindInt(cmd, "id").value_or(0), "{}", "");
  });
  auto client = std::make_unique<DizIrireClientImpl>("sw1", "", false);
  // Taken before the client moves into the view, because the channel is attached only after the
  // view exists.
  DizIrireClientImpl* raw = client.get();
  std::unique_ptr<WebViewImpl> view = WebViewImpl::CreateServiceWorkerView(
      "sw1", true, &info, std::move(client));
  ASSERT_TRUE(raw->AttachChannel(std::move(channel)).IsOk());
  // Starts as true so that the false checked below must have been written by the call.
  bool pending = true;
  ASSERT_TRUE(view->HasPendingNavigation(Deadline(), &pending).IsOk());
  EXPECT_FALSE(pending);
  EXPECT_TRUE(view->AwaitPendingNavigations(
                      "", Deadline(base::TimeDelta::FromSeconds(1)), true)
                  .IsOk());
  // Looks at the whole record, including what was sent while attaching. Dereferencing the result
  // requires each command to have a "method" string.
  for (size_t i = 0; i < sent->sent().size(); ++i) {
    EXPECT_NE("Page.stopLoading",
              *base::DictFindString(sent->SentCommand(i), "method"));
  }
}

// EvalScript turns the "result" of Runtime.evaluate into a value, and an "exceptionDetails" entry
// into an error even when a "result" comes with it.
TEST_F(WebViewPageTest, EvalScriptReadsValuesAndExceptions) {
  Reply("Runtime.evaluate", R"({"result":{"type":"number","value":7}})");
  Reply("Runtime.evaluate", R"({"result":{"type":"undefined"}})");
  std::unique_ptr<base::Value> value;
  ASSERT_TRUE(view_->EvalScript("", "3 + 4", true, &value).IsOk());
  EXPECT_EQ("7", ToJson(*value));
  std::vector<base::DictValue> evaluations = Sent("Runtime.evaluate");
  ASSERT_FALSE(evaluations.empty());
  // The last recorded evaluation is the one made by the call above, whatever was evaluated before
  // it.
  const base::DictValue& first = evaluations.back();
  // An empty frame name adds no "uniqueContextId" to an evaluation, whereas RunFunction with an
  // empty frame does send one, "ctx-main".
  EXPECT_FALSE(base::DictFind(ParamsOf(first), "uniqueContextId"));
  EXPECT_EQ(true, base::DictFindBool(ParamsOf(first), "awaitPromise"));
  ASSERT_TRUE(view_->EvalScript("", "undefined", false, &value).IsOk());
  // The type "undefined" comes without a "value" and must replace the earlier 7 with a none value,
  // not leave it in place.
  EXPECT_EQ(base::ValueKind::kNone, value->kind());

  // Drops the earlier replies so that the exception is the next answer served.
  replies_.clear();
  Reply("Runtime.evaluate",
        R"({"exceptionDetails":{},"result":{"description":"Error: boom"}})");
  CommandStatus status = view_->EvalScript("", "x", false, &value);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("Runtime.evaluate threw exception: Error: boom"));

  // Only a "description" inside "result" names the exception. Without it the message says
  // "unknown", even where "exceptionDetails" has a "text".
  struct Case {
    const char* reply;
    const char* text;
  } cases[] = {
      {R"({"exceptionDetails":{},"result":{"type":"object"}})",
       "Runtime.evaluate threw exception: unknown"},
      {R"({"exceptionDetails":{"text":"Uncaught"}})",
       "Runtime.evaluate threw exception: unknown"},
      {R"({"result":5})", "evaluate missing dictionary 'result'"},
  };
  for (const Case& c : cases) {
    replies_.clear();
    Reply("Runtime.evaluate", c.reply);
    status = view_->EvalScript("", "x", false, &value);
    EXPECT_EQ(kUnknownError, status.code()) << c.reply;
    EXPECT_EQ(std::string("unknown error: ") + c.text, status.message());
  }
}

// Follows references both ways. In arguments an element id becomes a remote object plus an index;
// in results an index into the returned node list becomes an element id again.
TEST_F(WebViewPageTest, ElementArgumentsAndResultsRoundTrip) {
  // The node comes back twice: fully once, then by weak reference only.
  Reply("Runtime.callFunctionOn",
        CallReply(
            R"({"status":0,"value":[{"element-6066-11e4-a52e-4f735466cecf":0},
                {"element-6066-11e4-a52e-4f735466cecf":1},
                {"shadow-6066-11e4-a52e-4f735466cecf":0}]})",
            R"([{"type":"node","weakLocalObjectReference":3,
                 "value":{"backendNodeId":12,"loaderId":"L1"}},
                {"type":"node","weakLocalObjectReference":3}])"));
  // The element sits inside a nested dictionary to show that references are found at depth, not
  // only at the top level of the argument list.
  base::ListValue args = ParseList(
      R"([{"a":{"element-6066-11e4-a52e-4f735466cecf":"f.page1.d.L1.e.12"}},
          {"window-fcc6-11e5-b4f8-330a88ab9d7f":"page1"}])");
  // The window argument names the view's own page, so its remote object is fetched by evaluating
  // an expression, not by DOM.resolveNode.
  Reply("Runtime.evaluate", R"({"result":{"objectId":"obj-window"}})");
  std::unique_ptr<base::Value> value;
  ASSERT_TRUE(view_->RunFunction("", "function(a, w) { return a; }", args,
                                 &value)
                  .IsOk());
  // All three results must carry the same id. Index 1 points to a node with no value of its own,
  // which takes its data from the earlier node with weakLocalObjectReference 3. Index 0 under the
  // shadow key keeps that key but names the same node.
  const std::string id = std::string("\"") + kElementId + "\"";
  EXPECT_EQ("[{\"element-6066-11e4-a52e-4f735466cecf\":" + id +
                "},{\"element-6066-11e4-a52e-4f735466cecf\":" + id +
                "},{\"shadow-6066-11e4-a52e-4f735466cecf\":" + id + "}]",
            ToJson(*value));

  std::vector<base::DictValue> calls = Sent("Runtime.callFunctionOn");
  ASSERT_EQ(1u, calls.size());
  const base::DictValue& params = ParamsOf(calls[0]);
  // The order here must match the indexes written into the declaration: 0 is the element, obj-12
  // from backend node 12, and 1 is the window. Swapping one side alone would hand the function the
  // wrong objects.
  EXPECT_EQ(R"([{"objectId":"obj-12"},{"objectId":"obj-window"}])",
            ToJson(*base::DictFind(params, "arguments")));
  EXPECT_EQ("ctx-main", *base::DictFindString(params, "uniqueContextId"));
  const std::string* declaration =
      base::DictFindString(params, "functionDeclaration");
  ASSERT_TRUE(declaration);
  EXPECT_NE(std::string::npos,
            declaration->find(R"([{"a":{"element-6066-11e4-a52e-4f735466cecf":0}},)"
                              R"({"window-fcc6-11e5-b4f8-330a88ab9d7f":1}])"));
  // One group name has to run through the resolving of the node, the call and the release. If they
  // differed, the release would leave remote objects alive in the page.
  const std::string* group = base::DictFindString(params, "objectGroup");
  ASSERT_TRUE(group);
  std::vector<base::DictValue> released = Sent("Runtime.releaseObjectGroup");
  ASSERT_EQ(1u, released.size());
  EXPECT_EQ(*group, *base::DictFindString(ParamsOf(released[0]), "objectGroup"));
  EXPECT_EQ(*group, *base::DictFindString(
                        ParamsOf(Sent("DOM.resolveNode")[0]), "objectGroup"));
}

// Without the W3C dialect elements come back under "ELEMENT". Window references in results are
// sorted by their context: "frameX", which has a known context, gets the frame key, while the page
// itself and the unknown "elsewhere" keep the window key.
TEST_F(WebViewPageTest, LegacyDialectAndWindowsAndFrames) {
  MakeView(false, "none");
  AddContext("frameX", "ctx-x");
  Reply("Runtime.callFunctionOn",
        CallReply(R"({"status":0,"value":{"e":{"ELEMENT":0},
                  "self":{"window-fcc6-11e5-b4f8-330a88ab9d7f":1},
                  "child":{"window-fcc6-11e5-b4f8-330a88ab9d7f":2},
                  "other":{"window-fcc6-11e5-b4f8-330a88ab9d7f":3}}})",
                  R"([{"value":{"backendNodeId":5,"loaderId":"L1"}},
                      {"value":{"context":"page1"}},
                      {"value":{"context":"frameX"}},
                      {"value":{"context":"elsewhere"}}])"));
  std::unique_ptr<base::Value> value;
  ASSERT_TRUE(view_->RunFunction("", "f", base::ListValue(), &value).IsOk());
  // ToJson writes keys in sorted order, so the expected text is ordered differently from the
  // scripted outcome.
  EXPECT_EQ(R"({"child":{"frame-075b-4da1-b6ba-e579c2d3230a":"frameX"},)"
            R"("e":{"ELEMENT":"f.page1.d.L1.e.5"},)"
            R"("other":{"window-fcc6-11e5-b4f8-330a88ab9d7f":"elsewhere"},)"
            R"("self":{"window-fcc6-11e5-b4f8-330a88ab9d7f":"page1"}})",
            ToJson(*value));
  // No node arguments: no group to release.
  EXPECT_FALSE(base::DictFind(ParamsOf(Sent("Runtime.callFunctionOn")[0]),
                              "objectGroup"));
  EXPECT_TRUE(Sent("Runtime.releaseObjectGroup").empty());
}

// Each case pairs an outcome with a node list. Index 1 with a single node is out of range because
// indexes start at 0 and the outcome string itself is not counted.
TEST_F(WebViewPageTest, MalformedResultReferencesFail) {
  struct Case {
    const char* outcome;
    const char* nodes;
    const char* text;
  } cases[] = {
      {R"({"status":0,"value":{"ELEMENT":0}})", "[]", ""},  // legacy key in w3c
      {R"({"status":0,"value":{"element-6066-11e4-a52e-4f735466cecf":"x"}})",
       "[]", "node index is missing"},
      {R"({"status":0,"value":{"element-6066-11e4-a52e-4f735466cecf":1}})",
       R"([{}])", "node index is out of range"},
      {R"({"status":0,"value":{"element-6066-11e4-a52e-4f735466cecf":0}})",
       R"([{"value":{"loaderId":"L1"}}])", "backendNodeId is missing in the node"},
      {R"({"status":0,"value":[{"window-fcc6-11e5-b4f8-330a88ab9d7f":0}]})",
       R"([{"value":{}}])", "context is missing in a node"},
      {R"({"status":0,"value":1})", R"([{"weakLocalObjectReference":9}])",
       "Unable to resolve weakLocalObjectReference=9"},
      {R"({"status":10,"value":"stale element not found in the current frame"})",
       "[]", "stale element not found in the current frame"},
  };
  // The case with weak reference 9 returns a plain 1 and uses no node at all, yet it must fail:
  // references in the node list are resolved regardless of whether the value needs them. Status 10
  // shows an error raised by the page passing through with its text.
  for (const Case& c : cases) {
    replies_.clear();
    Reply("Runtime.callFunctionOn", CallReply(c.outcome, c.nodes));
    std::unique_ptr<base::Value> value;
    CommandStatus status =
        view_->RunFunction("", "f", base::ListValue(), &value);
    if (*c.text == '\0') {
      // An "ELEMENT" entry is plain data in the W3C dialect.
      EXPECT_TRUE(status.IsOk()) << status.message();
      continue;
    }
    EXPECT_TRUE(status.IsError()) << c.outcome;
    EXPECT_NE(std::string::npos, status.message().find(c.text))
        << status.message();
  }
}

// The same node list is served in each success case, so the differences in the output come from
// the flag and the frame alone.
TEST_F(WebViewPageTest, ResultShadowRootsAreAddedOnlyWhenAsked) {
  const char* outcome =
      R"({"status":0,"value":{"element-6066-11e4-a52e-4f735466cecf":0}})";
  const char* nodes = R"([{"value":{"backendNodeId":5,"loaderId":"L1",
      "shadowRoot":{"value":{"backendNodeId":6,"loaderId":"L1"}}}}])";
  AddContext("frameX", "ctx-x");
  struct Case {
    const char* frame;
    bool include_shadow_root;
    const char* json;
  } cases[] = {
      {"", false, R"({"element-6066-11e4-a52e-4f735466cecf":"f.page1.d.L1.e.5"})"},
      {"", true,
       R"({"element-6066-11e4-a52e-4f735466cecf":"f.page1.d.L1.e.5",)"
       R"("shadowRoot":{"shadow-6066-11e4-a52e-4f735466cecf":"f.page1.d.L1.e.6"}})"},
      // Ids name the frame the call ran in.
      {"frameX", true,
       R"({"element-6066-11e4-a52e-4f735466cecf":"f.frameX.d.L1.e.5",)"
       R"("shadowRoot":{"shadow-6066-11e4-a52e-4f735466cecf":"f.frameX.d.L1.e.6"}})"},
  };
  for (const Case& c : cases) {
    replies_.clear();
    // Both frames report loader L1, which is the loader of the scripted nodes. The tree has to
    // list frameX for the call that runs there.
    Reply("Page.getFrameTree",
          R"({"frameTree":{"frame":{"id":"page1","loaderId":"L1"},
              "childFrames":[{"frame":{"id":"frameX","loaderId":"L1"}}]}})");
    Reply("Runtime.callFunctionOn", CallReply(outcome, nodes));
    std::unique_ptr<base::Value> value;
    CommandStatus status = view_->RunFunctionWithDeadline(
        c.frame, "f", base::ListValue(), base::TimeDelta::Max(),
        c.include_shadow_root, &value);
    ASSERT_TRUE(status.IsOk()) << c.frame << " " << status.message();
    EXPECT_EQ(c.json, ToJson(*value));
  }

  // These run with the shadow root requested. The nested node is checked for the same two fields
  // as its host, and the message tells which of the two lacks them.
  struct Failure {
    const char* nodes;
    const char* text;
  } failures[] = {
      {R"([{"value":{"backendNodeId":5}}])", "loaderId is missing in the node"},
      {R"([{"value":{"backendNodeId":5,"loaderId":"L1",
           "shadowRoot":{"value":{"loaderId":"L1"}}}}])",
       "backendNodeId is missing in the node's shadowRoot"},
      {R"([{"value":{"backendNodeId":5,"loaderId":"L1",
           "shadowRoot":{"value":{"backendNodeId":6}}}}])",
       "loaderId is missing in the node's shadowRoot"},
  };
  for (const Failure& f : failures) {
    replies_.clear();
    Reply("Runtime.callFunctionOn", CallReply(outcome, f.nodes));
    std::unique_ptr<base::Value> value;
    CommandStatus status = view_->RunFunctionWithDeadline(
        "", "f", base::ListValue(), base::TimeDelta::Max(), true, &value);
    EXPECT_EQ(kUnknownError, status.code()) << f.text;
    EXPECT_EQ(std::string("unknown error: ") + f.text, status.message());
  }
}

// Walks through the reply from the outside in: exception, serialized list, its first element, the
// JSON text inside that element, and the status in the parsed outcome. Each case is valid up to
// the layer it tests.
TEST_F(WebViewPageTest, MalformedScriptRepliesAndResults) {
  // Replies of "Runtime.callFunctionOn" that RunFunction refuses.
  struct Case {
    const char* reply;
    int32_t code;
    const char* message;
  } calls[] = {
      {R"({"exceptionDetails":{},"result":{"description":"SyntaxError: x"}})",
       kUnknownError,
       "unknown error: Runtime.callFunctionOn threw exception: SyntaxError: x"},
      {R"({"exceptionDetails":{}})", kUnknownError,
       "unknown error: Runtime.callFunctionOn threw exception: unknown"},
      {R"({"result":{"deepSerializedValue":{"value":[]}}})", kUnknownError,
       "unknown error: result.deepSerializedValue.value list is missing or "
       "empty in Runtime.callFunctionOn response"},
      {R"({"result":{"deepSerializedValue":{"value":[1]}}})", kUnknownError,
       "unknown error: first element in result.deepSerializedValue.value "
       "list must be a dictionary"},
      {R"({"result":{"deepSerializedValue":{"value":[{"value":1}]}}})",
       kUnknownError,
       "unknown error: first element in result.deepSerializedValue.value "
       "list must contain a string"},
      {R"({"result":{"deepSerializedValue":{"value":[{"value":"{"}]}}})",
       kUnknownError,
       "unknown error: cannot deserialize the result value received from "
       "Runtime.callFunctionOn"},
      {R"({"result":{"deepSerializedValue":{"value":[{"value":"[]"}]}}})",
       kUnknownError,
       "unknown error: deserialized Runtime.callFunctionOn result is not a "
       "dictionary"},
      {R"({"result":{"deepSerializedValue":{"value":[{"value":"{}"}]}}})",
       kUnknownError, "unknown error: call function result missing int 'status'"},
  };
  // The codes are compared along with the full messages, since several layers share kUnknownError
  // and differ only in their text.
  for (const Case& c : calls) {
    replies_.clear();
    Reply("Runtime.callFunctionOn", c.reply);
    std::unique_ptr<base::Value> value;
    CommandStatus status = view_->RunFunction("", "f", base::ListValue(), &value);
    EXPECT_EQ(c.code, status.code()) << c.reply;
    EXPECT_EQ(c.message, status.message());
  }

  // The page's own code and text; status 0 without a value leaves the out
  // value as it was.
  replies_.clear();
  // Two replies are queued: the first RunFunction below takes status 60, the second takes the one
  // without a value.
  Reply("Runtime.callFunctionOn",
        CallReply(R"({"status":60,"value":"element not interactable"})"));
  Reply("Runtime.callFunctionOn", CallReply(R"({"status":0})"));
  // Starts as 3 so that a value left alone can be told from one overwritten with none.
  std::unique_ptr<base::Value> value = base::ValueNewOnHeap(base::ValueFromInt(3));
  CommandStatus status = view_->RunFunction("", "f", base::ListValue(), &value);
  EXPECT_EQ(60, status.code());
  EXPECT_NE(std::string::npos, status.message().find("element not interactable"));
  ASSERT_TRUE(view_->RunFunction("", "f", base::ListValue(), &value).IsOk());
  EXPECT_EQ("3", ToJson(*value));

  // An async result has two layers: the outer status belongs to the call and the inner one to the
  // script. In the last case the outer 0 lets the inner 28 through as the returned code, with
  // "slow" as its text.
  struct Async {
    const char* outcome;
    int32_t code;
    const char* message;
  } asyncs[] = {
      {R"({"status":0,"value":5})", kUnknownError,
       "unknown error: async result info is not a dictionary"},
      {R"({"status":0,"value":{"value":5}})", kUnknownError,
       "unknown error: async result info has no int 'status'"},
      {R"({"status":0,"value":{"status":28,"value":"slow"}})", 28, "slow"},
  };
  for (const Async& a : asyncs) {
    replies_.clear();
    Reply("Runtime.callFunctionOn", CallReply(a.outcome));
    status = view_->RunAsyncFunction("", "f", base::ListValue(),
                                     base::TimeDelta::FromSeconds(30), &value);
    EXPECT_EQ(a.code, status.code()) << a.outcome;
    EXPECT_NE(std::string::npos, status.message().find(a.message))
        << status.message();
  }

  // A result without "type" is refused even though it has a value. For a type other than
  // "undefined", a missing "value" is an error as well.
  struct Eval {
    const char* result;
    const char* message;
  } evals[] = {
      {R"({"result":{"value":1}})",
       "unknown error: Runtime.evaluate missing string 'type'"},
      {R"({"result":{"type":"number"}})",
       "unknown error: Runtime.evaluate missing 'value'"},
  };
  for (const Eval& e : evals) {
    replies_.clear();
    Reply("Runtime.evaluate", e.result);
    EXPECT_EQ(e.message, view_->EvalScript("", "x", false, &value).message());
  }
}

// GetFrameByFunction works in two steps: it runs the function to get an element, then asks
// DOM.describeNode for the "frameId" of that element's node. The cases stop it at one step or the
// other.
TEST_F(WebViewPageTest, FrameByFunctionNeedsAFrameElement) {
  struct Case {
    std::string outcome;
    const char* described;
    int32_t code;
    const char* message;  // "" for the frame id "child" found
  } cases[] = {
      {R"({"status":0,"value":1})", "{}", kNoSuchFrame, "no such frame"},
      {R"({"status":0,"value":{"ELEMENT":"x"}})", "{}", kNoSuchFrame,
       "no such frame: invalid element id"},
      // A loader id with a dot cannot be taken apart again.
      {"dotted", "{}", kNoSuchFrame,
       "no such frame: too many components in element id"},
      {"", "{}", kUnknownError,
       "unknown error: DOM.describeNode missing dictionary 'node'"},
      {"", R"({"node":{"nodeName":"DIV"}})", kNoSuchFrame, "no such frame"},
      {"", R"({"node":{"frameId":"child"}})", kOk, ""},
  };
  for (const Case& c : cases) {
    replies_.clear();
    // An empty outcome stands for a well-formed element with node 12, and "dotted" for the same
    // with loader "a.b". That yields "f.page1.d.a.b.e.12", seven parts instead of six, so the id
    // cannot be parsed back. Other outcomes are sent as written.
    if (c.outcome.empty() || c.outcome == "dotted") {
      const bool dotted = !c.outcome.empty();
      Reply("Runtime.callFunctionOn",
            CallReply(R"({"status":0,"value":{"element-6066-11e4-a52e-4f735466cecf":0}})",
                      dotted ? R"([{"value":{"backendNodeId":12,"loaderId":"a.b"}}])"
                             : R"([{"value":{"backendNodeId":12,"loaderId":"L1"}}])"));
    } else {
      // These outcomes contain no node index, so the odd entry in the node list does not affect
      // them.
      Reply("Runtime.callFunctionOn",
            CallReply(c.outcome, R"([{"value":"not a node"}])"));
    }
    Reply("DOM.describeNode", c.described);
    std::string frame = "unchanged";
    CommandStatus status =
        view_->GetFrameByFunction("", "f", base::ListValue(), &frame);
    EXPECT_EQ(c.code, status.code()) << c.outcome << c.described;
    if (status.IsOk()) {
      EXPECT_EQ("child", frame);
      // Sent gathers commands across the cases, hence the last one. The 12 shows that the node
      // number was recovered from the element id.
      EXPECT_EQ(12, base::DictFindInt(ParamsOf(Sent("DOM.describeNode").back()),
                                      "backendNodeId"));
    } else {
      EXPECT_EQ(c.message, status.message());
    }
  }
}

// The ids are compared with the current frame and loader before anything is sent. A wrong frame
// gives "no such element", a wrong loader gives a stale element or, under the shadow key, a
// detached shadow root.
TEST_F(WebViewPageTest, ReferenceArgumentFailures) {
  struct Case {
    const char* args;
    int32_t code;
    const char* text;
  } cases[] = {
      {R"([{"element-6066-11e4-a52e-4f735466cecf":"f.other.d.L1.e.1"}])",
       kNoSuchElement, "element not found"},
      {R"([{"element-6066-11e4-a52e-4f735466cecf":"f.page1.d.OLD.e.1"}])",
       kStaleElementReference, "stale element not found"},
      {R"([{"shadow-6066-11e4-a52e-4f735466cecf":"f.page1.d.OLD.e.1"}])",
       kDetachedShadowRoot, "detached shadow root not found"},
      {R"([{"element-6066-11e4-a52e-4f735466cecf":5}])", kInvalidArgument,
       "invalid element id"},
      {R"([{"window-fcc6-11e5-b4f8-330a88ab9d7f":"another"}])", kNoSuchWindow,
       "Window with such id was not found"},
  };
  for (const Case& c : cases) {
    // Counting before and after proves that a refused argument keeps the function from running at
    // all.
    size_t before = Sent("Runtime.callFunctionOn").size();
    std::unique_ptr<base::Value> value;
    CommandStatus status = view_->RunFunction("", "f", ParseList(c.args), &value);
    EXPECT_EQ(c.code, status.code()) << c.args << " " << status.message();
    EXPECT_NE(std::string::npos, status.message().find(c.text))
        << status.message();
    EXPECT_EQ(before, Sent("Runtime.callFunctionOn").size());
  }
  EXPECT_TRUE(Sent("DOM.resolveNode").empty());

  // The node was removed from the document.
  ReplyError("DOM.resolveNode",
             R"({"code":-32000,"message":"No node with given id found"})");
  // Here the id matches the page, so the failure comes from the browser. One and the same protocol
  // error must map to a different code for each key.
  struct Removed {
    const char* key;
    int32_t code;
  } removed[] = {{kW3cElementKey, kStaleElementReference},
                 {kShadowRootKey, kDetachedShadowRoot}};
  for (const Removed& r : removed) {
    base::ListValue args;
    args.AppendDict(base::DictValue().SetCString(r.key, kElementId));
    std::unique_ptr<base::Value> value;
    EXPECT_EQ(r.code, view_->RunFunction("", "f", args, &value).code());
  }
}

// In arguments the "ELEMENT" key counts as a reference even though this view treats it as plain
// data in results. The frame reference takes the extra step through DOM.getFrameOwner.
TEST_F(WebViewPageTest, FrameAndWindowArguments) {
  // A frame reference becomes its owner element's remote object.
  Reply("DOM.getFrameOwner", R"({"backendNodeId":40})");
  Reply("Runtime.callFunctionOn", CallReply(R"({"status":0,"value":1})"));
  std::unique_ptr<base::Value> value;
  ASSERT_TRUE(view_->RunFunction(
                       "", "f",
                       ParseList(R"([{"frame-075b-4da1-b6ba-e579c2d3230a":"F9"},)"
                                 R"({"ELEMENT":"f.page1.d.L1.e.3",)"
                                 R"("shadow-6066-11e4-a52e-4f735466cecf":"x"}])"),
                       &value)
                  .IsOk());
  EXPECT_EQ("F9", *base::DictFindString(ParamsOf(Sent("DOM.getFrameOwner")[0]),
                                        "frameId"));
  std::vector<base::DictValue> sent = Sent("Runtime.callFunctionOn");
  ASSERT_EQ(1u, sent.size());
  const base::DictValue& call = ParamsOf(sent[0]);
  // Node 40 is the owner reported for F9, and node 3 comes from the end of the element id, so each
  // object can be traced to its argument.
  EXPECT_EQ(R"([{"objectId":"obj-40"},{"objectId":"obj-3"}])",
            ToJson(*base::DictFind(call, "arguments")));
  // A dictionary with both keys is an element.
  EXPECT_NE(std::string::npos,
            base::DictFindString(call, "functionDeclaration")
                ->find(R"({"ELEMENT":1,"shadow-6066-11e4-a52e-4f735466cecf":"x"})"));

  struct Case {
    const char* args;
    const char* method;  // the reply scripted for it
    const char* reply;
    bool is_error;
    int32_t code;
    const char* message;
  } cases[] = {
      {R"([{"frame-075b-4da1-b6ba-e579c2d3230a":1}])", "", "", false,
       kInvalidArgument, "invalid argument: invalid element id"},
      {R"([{"frame-075b-4da1-b6ba-e579c2d3230a":"F9"}])", "DOM.getFrameOwner",
       "{}", false, kUnknownError,
       "unknown error: Unable to find backendNodeId for the frame"},
      {R"([{"frame-075b-4da1-b6ba-e579c2d3230a":"F9"}])", "DOM.resolveNode",
       R"({"code":-32000,"message":"No node with given id found"})", true,
       kNoSuchFrame, "no such frame: frame was deleted while being dereferenced"},
      {R"([{"window-fcc6-11e5-b4f8-330a88ab9d7f":"page1"}])", "Runtime.evaluate",
       R"({"result":{}})", false, kUnknownError,
       "unknown error: object.objectId is missing in the response to "
       "Runtime.evaluate"},
      {R"([{"window-fcc6-11e5-b4f8-330a88ab9d7f":7}])", "", "", false,
       kNoSuchWindow, "no such window: Window with such id was not found"},
  };
  // In each case the function must not run. A node that vanished under a frame reference is
  // reported as a missing frame, not as a stale element.
  for (const Case& c : cases) {
    replies_.clear();
    Reply("DOM.getFrameOwner", R"({"backendNodeId":40})");
    if (*c.method) {
      // The default owner reply queued above must go first. Otherwise the case's own reply would
      // wait behind it and not be served.
      replies_.erase(c.method);
      if (c.is_error)
        ReplyError(c.method, c.reply);
      else
        Reply(c.method, c.reply);
    }
    size_t calls = Sent("Runtime.callFunctionOn").size();
    CommandStatus status = view_->RunFunction("", "f", ParseList(c.args), &value);
    EXPECT_EQ(c.code, status.code()) << c.args;
    EXPECT_EQ(c.message, status.message());
    EXPECT_EQ(calls, Sent("Runtime.callFunctionOn").size());
  }
}

// The frame tree is read twice: the first answer, L1, matches the element's loader and lets
// resolving begin; the second, L2, shows that the document was replaced meanwhile. Running the
// function then would use objects of the old document.
TEST_F(WebViewPageTest, LoaderChangeDuringTheCallAbortsIt) {
  Reply("Page.getFrameTree",
        R"({"frameTree":{"frame":{"id":"page1","loaderId":"L1"}}})");
  Reply("Page.getFrameTree",
        R"({"frameTree":{"frame":{"id":"page1","loaderId":"L2"}}})");
  std::unique_ptr<base::Value> value;
  CommandStatus status = view_->RunFunction(
      "", "f",
      ParseList(std::string(R"([{"element-6066-11e4-a52e-4f735466cecf":")") +
                kElementId + "\"}]"),
      &value);
  EXPECT_EQ(kAbortedByNavigation, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("loader has changed while resolving nodes"));
  EXPECT_TRUE(Sent("Runtime.callFunctionOn").empty());
  // The node argument was made: its group is released all the same.
  EXPECT_EQ(1u, Sent("Runtime.releaseObjectGroup").size());
}

// The release must not depend on success: an early return on the exception would leave the
// resolved node's object held in the page.
TEST_F(WebViewPageTest, GroupReleasedWhenTheFunctionThrows) {
  Reply("Runtime.callFunctionOn",
        R"({"exceptionDetails":{},"result":{"description":"SyntaxError"}})");
  std::unique_ptr<base::Value> value;
  CommandStatus status = view_->RunFunction(
      "", "f",
      ParseList(std::string(R"([{"element-6066-11e4-a52e-4f735466cecf":")") +
                kElementId + "\"}]"),
      &value);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("Runtime.callFunctionOn threw exception: "
                                  "SyntaxError"));
  EXPECT_EQ(1u, Sent("Runtime.releaseObjectGroup").size());
}

// Wraps an empty list in 250 further lists, deeper than the JSON writer accepts. The call has to
// stop there instead of sending a declaration with missing arguments.
TEST_F(WebViewPageTest, UnwritableArgumentsFailTheCall) {
  base::Value nested = base::ValueFromList(base::ListValue());
  for (int i = 0; i < 250; ++i) {
    base::ListValue outer;
    base::ListAppend(outer, std::move(nested));
    // The moved-from value is assigned anew in each round, so the next pass wraps the list that
    // was just built.
    nested = base::ValueFromList(std::move(outer));
  }
  base::ListValue args;
  base::ListAppend(args, std::move(nested));
  std::unique_ptr<base::Value> value;
  CommandStatus status = view_->RunFunction("", "f", args, &value);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("cannot serialize the script arguments"));
  EXPECT_TRUE(Sent("Runtime.callFunctionOn").empty());
}

// The timeout is written as a number into the function text, where an unlimited duration has no
// usable form. TimeDelta::Max() is therefore replaced by 2147483647, the largest int32_t.
TEST_F(WebViewPageTest, AsyncScriptGetsFiniteTimeoutWhenUnlimited) {
  Reply("Runtime.callFunctionOn",
        CallReply(R"({"status":0,"value":{"status":0,"value":"done"}})"));
  std::unique_ptr<base::Value> value;
  ASSERT_TRUE(view_->RunAsyncFunction("", "function(cb) { cb('done'); }",
                                      base::ListValue(), base::TimeDelta::Max(),
                                      &value)
                  .IsOk());
  EXPECT_EQ("\"done\"", ToJson(*value));
  std::vector<base::DictValue> calls = Sent("Runtime.callFunctionOn");
  ASSERT_EQ(1u, calls.size());
  const std::string* declaration =
      base::DictFindString(ParamsOf(calls[0]), "functionDeclaration");
  ASSERT_TRUE(declaration);
  EXPECT_NE(std::string::npos, declaration->find(",true,2147483647"))
      << *declaration;

  replies_.clear();
  // The inner status is 0 but has no value beside it. RunFunction accepts that and leaves its
  // output alone, while the async form must report a script error.
  Reply("Runtime.callFunctionOn",
        CallReply(R"({"status":0,"value":{"status":0}})"));
  CommandStatus status = view_->RunAsyncFunction(
      "", "f", base::ListValue(), base::TimeDelta::FromSeconds(30), &value);
  EXPECT_EQ(kJavaScriptError, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("no value field in Runtime.callFunctionOn"));
}

// The same generic error is queued for printing and for screenshots. Only printing turns it into
// an invalid argument, so the mapping must stay local to RenderPdf and not move into shared error
// handling.
TEST_F(WebViewPageTest, PrintToPdfMapsGenericErrorsToInvalidArgument) {
  const char* generic = R"({"code":-32000,"message":"invalid print parameters"})";
  ReplyError("Page.printToPDF", generic);
  ReplyError("Page.captureScreenshot", generic);
  std::string data;
  CommandStatus pdf = view_->RenderPdf(base::DictValue(), &data);
  EXPECT_EQ(kInvalidArgument, pdf.code());
  // The new status keeps the original error as its cause, so the browser's own wording remains in
  // the message.
  EXPECT_NE(std::string::npos, pdf.message().find("\nfrom "));
  EXPECT_NE(std::string::npos, pdf.message().find("invalid print parameters"));
  EXPECT_EQ(kUnknownError,
            view_->TakeScreenshot(base::DictValue(), &data).code());

  replies_.clear();
  Reply("Page.printToPDF", R"({"data":5})");
  CommandStatus missing = view_->RenderPdf(base::DictValue(), &data);
  EXPECT_EQ(kUnknownError, missing.code());
  EXPECT_NE(std::string::npos,
            missing.message().find("expected string 'data' in response"));
  Reply("Page.printToPDF", R"({"data":"JVBERi0="})");
  // The earlier reply with the number 5 is still at the front of the queue after its use, so it is
  // removed to let the valid one be served.
  replies_["Page.printToPDF"].erase(replies_["Page.printToPDF"].begin());
  ASSERT_TRUE(view_->RenderPdf(base::DictValue(), &data).IsOk());
  // The data is handed on exactly as received, still in base64; decoding is left to the caller.
  EXPECT_EQ("JVBERi0=", data);
}

}  // namespace
}  // namespace web_view_test
}  // namespace webdriver
